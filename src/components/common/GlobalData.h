#pragma once

#include <mutex>
#include <string>

struct LoginInfo
{
    std::string userId;
    std::string zozaAppId;
    std::string roomId;
    std::string role;
    std::string userName;
};

struct OssConfig
{
    std::string securityToken;
    std::string accessKeySecret;
    std::string accessKeyId;
    std::string expiration;
    std::string bucket;
    std::string path;
    std::string endPoint;
};

// The process-wide record of the classroom's credentials and settings.
//
// Safe to use from any thread (the GUI thread and HTTP workers share it): every
// accessor copies a whole value in or out under one lock, so a reader never sees
// a half-written text or record. Consecutive calls are not atomic together.
// instance() is the shared record; a default-constructed object is an
// independent, empty one.
class GlobalData
{
public:
    GlobalData() = default;
    GlobalData(const GlobalData&) = delete;
    GlobalData& operator=(const GlobalData&) = delete;

    static GlobalData& instance();

    LoginInfo getLoginInfo();

    OssConfig getOssConfig();
    void setOssConfig(OssConfig config);

    std::string getToken();
    void setToken(std::string value);

    std::string getRefreshToken();

    std::string getSdkName();
    void setSdkName(std::string value);

    bool isRelease();
    void setRelease(bool value);

private:
    LoginInfo loginInfo;
    OssConfig ossConfig;
    std::string token;
    std::string refreshToken;
    std::string sdkName;
    bool release = false;

    std::mutex mutex;  // guards every field above
};
