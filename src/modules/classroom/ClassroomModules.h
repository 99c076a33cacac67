#pragma once

// The classroom module family's entry in the module factory: adds the creators of "IcManager" and
// "ImManager" to ostrel_lumio::RegisterFactory (replacing earlier ones) and installs the window
// player's frame pusher, which hands each pushed frame to the classroom adapter's video push
// (dropped, and logged, while the SDK type has no adapter). Start-up calls it before the first
// page can ask for a module; calling it again is harmless. GUI thread only.
void registerClassroomModules();
