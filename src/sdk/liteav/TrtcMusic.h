#pragma once

#include "TrtcCloud.h"
#include "TrtcDelivery.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The audio-effect manager of the stand-in. Music does not sound: a WAV file is "played" on timers
// of the delivery thread from the duration its header gives: onStart(id, 0) at once, onPlayProgress
// at a quarter, half and three quarters of the duration, onComplete(id, 0) at its end. A file that
// cannot be read as WAV gives onStart(id, kUnreadableMusic) and nothing more. Each goes to the
// observer set for that id when it is due (none set: nothing), and into the journal as a callback.
//
// stopPlayMusic drops what is still due for that id; a new startPlayMusic of an id replaces its
// earlier playback. Pause, resume, seek and volume are only journalled. Any function from any
// thread; no lock is held while an observer runs.
class TrtcMusic final : public liteav::ITrtcAudioEffectManager
{
public:
    static constexpr int kUnreadableMusic = -4001;

    explicit TrtcMusic(TrtcDelivery& delivery);

    void setMusicObserver(int musicId, liteav::ITXMusicPlayObserver* observer) override;
    void startPlayMusic(liteav::AudioMusicParam musicParam) override;
    void stopPlayMusic(int id) override;
    void pausePlayMusic(int id) override;
    void resumePlayMusic(int id) override;
    void seekMusicToPosInMS(int id, int pts) override;
    void setAllMusicVolume(int volume) override;
    long getMusicDurationInMS(const char* path) override;

    // Drops every playback; observers stay set.
    void reset();

    // The duration in milliseconds of a PCM WAV file from its header; -1 when it is not one.
    static std::int64_t wavDurationMs(const std::string& path);

private:
    // Posts one observer call, due after delayMs, for the playback `generation` of id.
    void post(int delayMs, int id, std::uint64_t generation, const char* name, Json::Value args,
              void (*call)(liteav::ITXMusicPlayObserver*, const Json::Value&));

    TrtcDelivery& delivery;
    std::mutex mutex;
    std::map<int, liteav::ITXMusicPlayObserver*> observers;
    // The journal numbers observer objects in the order first seen (1, 2, ...), so that a test
    // can tell one object from several.
    std::map<const liteav::ITXMusicPlayObserver*, int> observerNumbers;
    // The current playback of each id; events of an earlier one are dropped.
    std::map<int, std::uint64_t> playbacks;
    std::uint64_t nextGeneration = 1;
};
