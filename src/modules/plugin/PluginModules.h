#pragma once

// The plugin module family's entry in the module factory: adds the creator of "PluginUtil" to
// ostrel_lumio::RegisterFactory (replacing any earlier one). Start-up calls it before the first
// page can ask for a module; calling it again is harmless. GUI thread only.
void registerPluginModules();
