#include "TrtcCloud.h"
#include "TrtcControl.h"

extern "C" {

liteav::ITRTCCloud* getTRTCShareInstance()
{
    return nullptr;
}

void destroyTRTCShareInstance() {}

int tarnTrtcNextEnterRoom(int, int, int)
{
    return -1;
}

int tarnTrtcInject(const char*, const char*)
{
    return -1;
}

int tarnTrtcSetDevices(int, const char*)
{
    return -1;
}

int tarnTrtcDrain(int)
{
    return 0;
}

void tarnTrtcReset() {}
}
