#pragma once

// The JSON event channel of the exported interface: TICManager::jsonEventCallback.
//
// Guarantees: an event is built and sent only while the channel is set; the text is the styled
// JSON of an object whose "Action" member is the event's name, handed over as a malloc'd copy
// that the receiver frees. Threads: any; the channel is read once per event.

#include <json/value.h>

namespace TICEventChannel {

// True while TICManager::jsonEventCallback is set.
bool open();

// An object with "Action" = action, to which the caller adds the event's members.
Json::Value event(const char* action);

// Sends the event's styled text; does nothing while the channel is not set.
void send(const Json::Value& event);

}  // namespace TICEventChannel
