#pragma once

// The video push of the page windows' players into the classroom: installs, as the process-wide
// frame pusher of QCustomVideoWidget, a function that hands each pushed frame to the classroom
// SDK adapter (SdkManager::pushVideoFrame), which sends it on the TRTC sub stream only while a
// push is started there. Without an adapter (SDK type other than "TIC") frames are dropped; the
// first dropped frame after a delivered one (or after installing) is logged, not every one.
// Installing again replaces the pusher. GUI thread (where the push timer runs).
void installClassroomFramePusher();
