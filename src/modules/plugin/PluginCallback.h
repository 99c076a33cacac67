#pragma once

// What a plugin function receives when a page asks for a callback: the function to call with a
// UTF-8 message, and the context to hand back with it. A plugin may call it from any thread and
// after its own call has returned, for as long as the process runs; a call that comes after the
// page's module is gone reaches nobody. Plugins include this header for the type name, which Qt
// plugin methods must spell "PluginCallback" in their signature.
extern "C" {
typedef void (*PluginCallback)(const char* message, void* context);
}
