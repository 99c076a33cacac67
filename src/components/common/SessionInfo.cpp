/*
 * Keeps the session record in one function-local store guarded by a mutex. Every single-field
 * accessor goes through the read and write templates, which pick a field by member pointer and
 * copy it under the lock. parseJoinParam builds a complete record outside the lock and swaps it in
 * whole, so readers see either the old record or the new one, never a mix.
 */
#include "common/SessionInfo.h"

#include "common/GlobalData.h"
#include "common/JsonObject.h"

#include <mutex>
#include <utility>

namespace {

struct Store {
    std::mutex mutex;
    SessionInfo::Values values;
};

Store& store()
{
    // Built on first use; the language runs this initialisation once, even when threads race to
    // it.
    static Store s;
    return s;
}

// Returns a copy, so the caller holds no reference into the store once the lock is released.
template <typename T>
T read(T SessionInfo::Values::*field)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.values.*field;
}

template <typename T>
void write(T SessionInfo::Values::*field, T value)
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.values.*field = std::move(value);
}

} // namespace

bool SessionInfo::parseJoinParam(const std::string& joinJson)
{
    JsonObject json = JsonObject::fromString(joinJson);
    if (json.isNull()) {
        return false;
    }
    Values parsed;
    parsed.sdkAppId = json.getInt("sdkAppId");
    parsed.accountType = json.getInt("accountType");
    parsed.userSig = json.getString("userSig");
    parsed.privMapEncrypt = json.getString("privMapEncrypt");
    parsed.imRole = json.getString("imRole");
    parsed.roomId = json.getString("roomId");
    parsed.isOpenMic = json.getBool("isOpenMic");
    // Pages send the room either as a text or as a number.
    if (parsed.roomId.empty()) {
        parsed.roomId = std::to_string(json.getInt64("roomId"));
    }
    parsed.token = json.getString("token");
    const std::string sdkName = json.getString("sdkName");
    const std::string userId = json.getString("userId");

    // This is called before the store's lock is taken, so that lock is not held during the call.
    GlobalData::instance().setToken(parsed.token);

    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An empty sdkName or userId keeps what the launch link or an earlier join set.
    parsed.sdkName = sdkName.empty() ? s.values.sdkName : sdkName;
    parsed.userId = userId.empty() ? s.values.userId : userId;
    s.values = std::move(parsed);
    return true;
}

SessionInfo::Values SessionInfo::values()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.values;
}

int32_t SessionInfo::sdkAppId()
{
    return read(&Values::sdkAppId);
}

int32_t SessionInfo::accountType()
{
    return read(&Values::accountType);
}

std::string SessionInfo::userSig()
{
    return read(&Values::userSig);
}

std::string SessionInfo::privMapEncrypt()
{
    return read(&Values::privMapEncrypt);
}

std::string SessionInfo::imRole()
{
    return read(&Values::imRole);
}

std::string SessionInfo::roomId()
{
    return read(&Values::roomId);
}

bool SessionInfo::isOpenMic()
{
    return read(&Values::isOpenMic);
}

std::string SessionInfo::token()
{
    return read(&Values::token);
}

std::string SessionInfo::sdkName()
{
    return read(&Values::sdkName);
}

std::string SessionInfo::userId()
{
    return read(&Values::userId);
}

void SessionInfo::setImRole(std::string value)
{
    write(&Values::imRole, std::move(value));
}

void SessionInfo::setUserId(std::string value)
{
    write(&Values::userId, std::move(value));
}
