/*
 * Supplies the one TICManager object and the copy and move members of its shared fields.
 * GetInstance builds a TICManagerImpl as a function-local static on its first call, so every
 * caller gets the same object until the process ends. Copies read each atomic with load and copy
 * the two device-id pointers as they are, so both objects then point at the same heap texts; moves
 * are copies and leave the source unchanged.
 */
#include "TICManager.h"

#include "TICManagerImpl.h"

// Same-size atomics keep the members' layout that of the plain types.
static_assert(sizeof(std::atomic<bool>) == sizeof(bool) && std::atomic<bool>::is_always_lock_free);
// The build fails wherever an atomic function pointer is larger than the plain pointer or needs a
// lock.
static_assert(sizeof(std::atomic<TICManager::JsonEventCallback>) == sizeof(TICManager::JsonEventCallback) &&
              std::atomic<TICManager::JsonEventCallback>::is_always_lock_free);
static_assert(sizeof(std::atomic<TICManager::MessageCallback>) == sizeof(TICManager::MessageCallback) &&
              std::atomic<TICManager::MessageCallback>::is_always_lock_free);

TICManager& TICManager::GetInstance() {
    // Built on the first call, with thread-safe initialisation since C++11, and destroyed at
    // process exit, which runs ~TICManagerImpl.
    static TICManagerImpl instance;
    return instance;
}

TICManager::TICManager()
    : jsonEventCallback(nullptr),
      messageCallback(nullptr),
      trtcEnabled(false),
      cameraId(nullptr),
      micId(nullptr),
      systemAudioLoopbackOn(false),
      customSystemAudioLoopbackOn(false),
      screenCapturing(false),
      boardMessagesSuppressed(false) {}

// std::atomic cannot be copied, so each atomic member is initialised from a load of the other's.
TICManager::TICManager(const TICManager& other)
    : jsonEventCallback(other.jsonEventCallback.load()),
      messageCallback(other.messageCallback.load()),
      trtcEnabled(other.trtcEnabled.load()),
      cameraId(other.cameraId),
      micId(other.micId),
      systemAudioLoopbackOn(other.systemAudioLoopbackOn.load()),
      customSystemAudioLoopbackOn(other.customSystemAudioLoopbackOn.load()),
      screenCapturing(other.screenCapturing.load()),
      boardMessagesSuppressed(other.boardMessagesSuppressed.load()) {}

// Delegates to the copy constructor, so nothing is taken from or cleared in other.
TICManager::TICManager(TICManager&& other) : TICManager(static_cast<const TICManager&>(other)) {}

TICManager& TICManager::operator=(const TICManager& other) {
    jsonEventCallback = other.jsonEventCallback.load();
    messageCallback = other.messageCallback.load();
    trtcEnabled = other.trtcEnabled.load();
    cameraId = other.cameraId;
    micId = other.micId;
    systemAudioLoopbackOn = other.systemAudioLoopbackOn.load();
    customSystemAudioLoopbackOn = other.customSystemAudioLoopbackOn.load();
    screenCapturing = other.screenCapturing.load();
    boardMessagesSuppressed = other.boardMessagesSuppressed.load();
    return *this;
}

// Forwards to copy assignment; self-assignment just stores each field's own loaded value back.
TICManager& TICManager::operator=(TICManager&& other) { return *this = static_cast<const TICManager&>(other); }
