/*
 * Exposes the shared cloud through C entry points, with destruction only recorded in the journal.
 */
#include "TrtcCloud.h"

#include "SdkJournal.h"
#include "TrtcCloudImpl.h"

extern "C" {

liteav::ITRTCCloud* getTRTCShareInstance()
{
    return &TrtcCloudImpl::instance();
}

void destroyTRTCShareInstance()
{
    // The cloud is left untouched, so later getTRTCShareInstance calls still reach it.
    SdkJournal::call("liteav", "destroyTRTCShareInstance", Json::Value(Json::objectValue), Json::Value());
}
}
