/*
 * One process-wide record, created on first use. Every accessor takes the same mutex and copies a
 * whole field in or out, so callers never hold references into the shared state.
 */
#include "common/GlobalData.h"

#include <utility>

GlobalData& GlobalData::instance()
{
    // A function-local static is constructed once, thread-safely, on the first call.
    static GlobalData data;
    return data;
}

LoginInfo GlobalData::getLoginInfo()
{
    std::lock_guard<std::mutex> lock(mutex);
    return loginInfo;
}

OssConfig GlobalData::getOssConfig()
{
    std::lock_guard<std::mutex> lock(mutex);
    return ossConfig;
}

void GlobalData::setOssConfig(OssConfig config)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The parameter is taken by value, so the caller's copy is made before the lock and only a
    // move happens while it is held.
    ossConfig = std::move(config);
}

std::string GlobalData::getToken()
{
    std::lock_guard<std::mutex> lock(mutex);
    return token;
}

void GlobalData::setToken(std::string value)
{
    std::lock_guard<std::mutex> lock(mutex);
    token = std::move(value);
}

std::string GlobalData::getRefreshToken()
{
    std::lock_guard<std::mutex> lock(mutex);
    return refreshToken;
}

std::string GlobalData::getSdkName()
{
    std::lock_guard<std::mutex> lock(mutex);
    return sdkName;
}

void GlobalData::setSdkName(std::string value)
{
    std::lock_guard<std::mutex> lock(mutex);
    sdkName = std::move(value);
}

bool GlobalData::isRelease()
{
    std::lock_guard<std::mutex> lock(mutex);
    return release;
}

void GlobalData::setRelease(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    release = value;
}
