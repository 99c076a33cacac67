#pragma once

// The steps of the home start-up that stand on their own: those before the application object
// exists (preInit) and those that ostrel_lumio::QApp::init runs in its order.
//
// Guarantees: nothing here throws; a step that fails says so in its answer and in the log, never
// by ending the process (the caller decides). The render-rules fetch is bounded in time by the
// deployment settings ([Render] ConnectTimeoutSeconds, TimeoutSeconds) and replaces the public
// root's Setting.ini only with a complete download.
// Does not: release the global lock (lockApplication does), or show anything but the message
// boxes named below.
// Threads: the main (GUI) thread only, in start-up order.

// Global lock, logging in the public log folder, DPI setting, widget attributes, the online
// render rules and the web engine's environment. False when the global lock was not obtained
// within 2000 ms; nothing else is done then.
bool preInit();

// Starts logging in the public log folder and logs "日志初始化成功".
void initGlobalLog();

// Fetches [Render] RulesUrl into the public root's Setting.ini and logs "在线配置下载成功" or
// "在线配置下载失败"; without an address it only logs that it skips. False when nothing was
// downloaded; the file stays as it was then.
bool fetchOnlineRenderRules();

// Stores the executable's path for restarts, prepares the data root, points the cache database
// at it and moves logging into the app's log folder. False (with the message box shown and the
// failure line on standard error) when the data root cannot be prepared; nothing after the data
// root is done then.
bool prepareDataDirectories();

// Starts the executable again, detached, as the getSystemInfo probe.
void startSystemInfoProbe();

// Serves the web engine's developer tools on port 5566 when [Config] EnableDevtools of the
// shared configuration file is exactly "1". Must run before the first web view exists.
void enableDevTools();

// Asks the desktop to keep the display on while the client runs; a refusal is logged as a
// warning. Needs the application object.
void keepDisplayOn();
