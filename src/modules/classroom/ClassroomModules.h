#pragma once

// The classroom module family's entry in the module factory: adds the creators of "IcManager",
// "ImManager" and "RtcManager" to ostrel_lumio::RegisterFactory (replacing earlier ones) and
// installs the window players' frame pusher into the classroom (ClassroomVideoPush.h). Start-up
// calls it before the first page can ask for a module; calling it again is harmless. GUI thread
// only.
void registerClassroomModules();
