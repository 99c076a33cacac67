#include "ImSDK.h"

// Placeholder until the service lands: every request is refused as uninitialised.

int TIMInit(uint64_t sdkAppId, const char* jsonSdkConfig)
{
    (void)sdkAppId;
    (void)jsonSdkConfig;
    return 9001;
}

int TIMUninit(void)
{
    return 9001;
}

int TIMSetConfig(const char* jsonConfig, TIMCommCallback callback, void* userData)
{
    (void)jsonConfig;
    (void)callback;
    (void)userData;
    return 9001;
}

const char* TIMGetSDKVersion(void)
{
    return "0.0";
}

int TIMLogin(const char* userId, const char* userSig, TIMCommCallback callback, void* userData)
{
    (void)userId;
    (void)userSig;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMLogout(TIMCommCallback callback, void* userData)
{
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupCreate(const char* jsonGroupCreateParam, TIMCommCallback callback, void* userData)
{
    (void)jsonGroupCreateParam;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupDelete(const char* groupId, TIMCommCallback callback, void* userData)
{
    (void)groupId;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupJoin(const char* groupId, const char* helloMessage, TIMCommCallback callback, void* userData)
{
    (void)groupId;
    (void)helloMessage;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupQuit(const char* groupId, TIMCommCallback callback, void* userData)
{
    (void)groupId;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupGetMemberInfoList(const char* jsonParam, TIMCommCallback callback, void* userData)
{
    (void)jsonParam;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMGroupModifyMemberInfo(const char* jsonParam, TIMCommCallback callback, void* userData)
{
    (void)jsonParam;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMMsgSendNewMsg(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)jsonMessage;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMMsgGetMsgList(const char* convId, int convType, const char* jsonGetMsgParam, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)jsonGetMsgParam;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMMsgRevoke(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)jsonMessage;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMMsgReportReaded(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)jsonMessage;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMConvGetConvList(TIMCommCallback callback, void* userData)
{
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMConvCreate(const char* convId, int convType, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)callback;
    (void)userData;
    return 9001;
}

int TIMConvDelete(const char* convId, int convType, TIMCommCallback callback, void* userData)
{
    (void)convId;
    (void)convType;
    (void)callback;
    (void)userData;
    return 9001;
}

void TIMAddRecvNewMsgCallback(TIMRecvNewMsgCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMRemoveRecvNewMsgCallback(TIMRecvNewMsgCallback callback)
{
    (void)callback;

}

void TIMSetKickedOfflineCallback(TIMKickedOfflineCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMSetUserSigExpiredCallback(TIMUserSigExpiredCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMSetNetworkStatusListenerCallback(TIMNetworkStatusListenerCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMSetGroupTipsEventCallback(TIMGroupTipsEventCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMSetMsgRevokeCallback(TIMMsgRevokeCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}

void TIMSetConvEventCallback(TIMConvEventCallback callback, void* userData)
{
    (void)callback;
    (void)userData;

}
