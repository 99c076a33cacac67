#pragma once

// What the exported device and media functions share with the exported classroom functions.
// Threads: any.

#include "TrtcCloud.h"

namespace TICMediaSlots {

// Releases the live-frame buffer (nothing fills it yet); the classroom's end calls it.
void releaseLiveFrame();

// The render part of the TRTC adapter kept by the listener functions, or null.
liteav::ITRTCVideoRenderCallback* trtcAdapter();

}  // namespace TICMediaSlots
