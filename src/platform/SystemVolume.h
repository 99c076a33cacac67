#pragma once

#include <optional>

// The master volume of the default playback device, standing in for IAudioEndpointVolume: the
// default sink of the PulseAudio server (PULSE_SERVER or the user's own), in percent.
//
// Guarantees: each call opens its own connection and closes it before returning, keeps no state,
// never starts a server, and returns within VolumeCallBoundMs (connecting and every request share
// that bound). No server, no default sink, a refused request or a time-out all count as "no
// device". A level written reads back as itself (also in pactl's percentages); setting keeps the
// balance between the channels and leaves the mute switch alone.
// Does not: log (the caller decides); follow the device when the default sink changes later.
// Threads: any thread; the page slots call it on the GUI thread, which it blocks for the call.
namespace platform {

constexpr int VolumeCallBoundMs = 2000;

// Sets the loudest channel of the default sink to `level` percent, after limiting `level` to
// 0..100; the other channels keep their proportion to it. False: no device.
bool setSystemVolume(int level);

// The loudest channel of the default sink in percent, truncated, at most 100. Empty: no device.
std::optional<int> systemVolume();

} // namespace platform
