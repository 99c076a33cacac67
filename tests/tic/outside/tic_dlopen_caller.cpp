// An outside program that does not link libtic: it loads the library given as its argument,
// reaches the interface by exported names only and prints what it got, one fact a line.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using TextFunction = const char* (*)();
using TextOfTextFunction = const char* (*)(const char*);
using JsonEventReceiver = void (*)(const char*);
using InitWrapperFunction = void (*)(JsonEventReceiver);
using EnterRoomFunction = void (*)(int, const char*, const char*, int);
using CopyFunction = void (*)(const char*);

// Never destroyed: a TRTC thread may still deliver while the process ends.
std::mutex& eventsLock = *new std::mutex;
std::vector<std::string>& events = *new std::vector<std::string>;

// Handed to InitWrapper as the event receiver. Each text is copied under the lock, with null
// stored as an empty string, and then freed, since the receiver owns it.
void receive(const char* text) {
    {
        const std::lock_guard<std::mutex> guard(eventsLock);
        events.push_back(text != nullptr ? text : "");
    }
    std::free(const_cast<char*>(text));
}

// A plain substring search for "\"Action\" : \"" plus the action, so it matches only that exact
// spacing around the colon, e.g. received("OnEnterRoom").
bool received(const char* action) {
    const std::lock_guard<std::mutex> guard(eventsLock);
    for (const std::string& event : events) {
        if (event.find(std::string("\"Action\" : \"") + action + "\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Looks a symbol up by its exported mangled name. A missing one prints "missing: " and the name,
// then exits with 2, the same code as a failed load.
template <typename Function>
Function resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::printf("missing: %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps them out of the global
    // namespace, so only dlsym reaches them.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("dlopen: %s\n", dlerror());
        return 2;
    }
    const auto getScreenList = resolve<TextFunction>(library, "_ZN3TIC13GetScreenListEv");
    const auto getVodFileInfo = resolve<TextOfTextFunction>(library, "_ZN3TIC14GetVodFileInfoEPKc");
    const auto initWrapper = resolve<InitWrapperFunction>(library, "_ZN3TIC11InitWrapperEPFvPKcE");
    const auto enterRoom = resolve<EnterRoomFunction>(library, "_ZN3TIC13TRTCEnterRoomEiPKcS1_i");
    const auto updateCameraList = resolve<TextFunction>(library, "_ZN3TIC16UpdateCameraListEv");
    const auto strcpyLogPath = resolve<CopyFunction>(library, "_ZN11LogFilePath13StrcpyLogPathEPKc");
    // A data symbol: the address dlsym returns is printed below as the characters stored there.
    const auto* logFileLocation = resolve<const char*>(library, "_ZN11LogFilePath15logFileLocationE");

    // The two constants are not the caller's to free.
    std::printf("screens: %s|\n", getScreenList());
    std::printf("vod: %s|\n", getVodFileInfo("ignored"));

    // Unlike the two constants above, the camera list is heap text that this caller frees.
    char* cameras = const_cast<char*>(updateCameraList());
    std::printf("cameras: %s|\n", cameras);
    std::free(cameras);

    // Copies a path into the library's log location, which is read back through the data symbol on
    // the next line.
    strcpyLogPath("/tmp/\xE6\x97\xA5\xE5\xBF\x97");
    std::printf("log: %s|\n", logFileLocation);

    // Installs receive, enters a TRTC room, then polls every 10 ms for up to ten seconds for an
    // OnEnterRoom event.
    initWrapper(&receive);
    enterRoom(1400000001, "outside", "outside-signature", 99);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!received("OnEnterRoom") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    initWrapper(nullptr);
    // Prints yes or no and exits 0 either way; success is judged by whoever reads the output.
    std::printf("entered: %s\n", received("OnEnterRoom") ? "yes" : "no");
    std::fflush(stdout);
    return 0;
}
