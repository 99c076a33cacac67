#pragma once

#include <cstdint>
#include <string>

// The classroom join parameters a page hands over when it joins a classroom, plus the user id and
// role a launch link may bring earlier. One process-wide record; texts are UTF-8.
//
// Guarantees: every accessor copies a value in or out under one lock, so the GUI thread can write
// while upload workers read; values() gives all fields from one moment. Consecutive calls are not
// atomic together. Nothing here logs: userSig and token are secrets.
// Any thread.
class SessionInfo
{
public:
    struct Values {
        int32_t sdkAppId = 0;
        int32_t accountType = 0;
        std::string userSig;
        std::string privMapEncrypt;
        std::string imRole;
        std::string roomId;
        bool isOpenMic = false;
        std::string token;
        std::string sdkName;
        std::string userId;
    };

    SessionInfo() = delete;

    // Takes the join JSON text. False, changing nothing, when the text is not JSON or is null.
    // Members missing or of another type read as 0, "" or false and overwrite the field, except
    // sdkName and userId, which change only to a non-empty text. A numeric roomId is kept as its
    // decimal text. The token is also handed to GlobalData.
    static bool parseJoinParam(const std::string& joinJson);

    static Values values();

    static int32_t sdkAppId();
    static int32_t accountType();
    static std::string userSig();
    static std::string privMapEncrypt();
    static std::string imRole();
    static std::string roomId();
    static bool isOpenMic();
    static std::string token();
    static std::string sdkName();
    static std::string userId();

    // The launch link's role and user id.
    static void setImRole(std::string value);
    static void setUserId(std::string value);
};
