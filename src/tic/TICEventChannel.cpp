/*
 * Sends JSON events through TICManager::jsonEventCallback; callers test open, fill the object from
 * event and then call send.
 */
#include "TICEventChannel.h"

#include "TICManager.h"
#include "TICText.h"
#include "common/StyledJson.h"

namespace TICEventChannel {

bool open() { return TICManager::GetInstance().jsonEventCallback.load() != nullptr; }

Json::Value event(const char* action) {
    Json::Value value(Json::objectValue);
    value["Action"] = action;
    return value;
}

void send(const Json::Value& event) {
    // The channel is loaded again here, so an event that was built while the channel was set is
    // dropped if the channel was cleared in the meantime.
    const TICManager::JsonEventCallback channel = TICManager::GetInstance().jsonEventCallback.load();
    if (channel == nullptr) {
        return;
    }
    channel(DuplicateText(styledJson(event)));
}

}  // namespace TICEventChannel
