/*
 * Simulates background-music playback. startPlayMusic reads the duration from a WAV header and
 * posts onStart, three onPlayProgress calls at the quarter points and onComplete to TrtcDelivery,
 * each with a matching delay. Every start of an id records a fresh generation in `playbacks`, and
 * each queued item checks it when it runs, so stopPlayMusic, reset or a newer start of the same id
 * silences the items already queued. The observer is looked up per id when an item runs, not when
 * it is posted. Pause, resume, seek, volume and the duration query are only journaled.
 */
#include "TrtcMusic.h"

#include "SdkJournal.h"
#include "TrtcJson.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

using namespace liteav;

namespace {

constexpr const char* kLib = "liteav";

using TrtcJson::object;

// The arguments are built even when the journal is off; only the write is skipped.
void journal(const char* fn, Json::Value args, const Json::Value& ret = Json::Value())
{
    if (SdkJournal::enabled())
        SdkJournal::call(kLib, fn, args, ret);
}

std::uint32_t littleEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Assembles the value byte by byte, so host byte order does not matter: bytes 44 AC 00 00 give
    // 44100.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

} // namespace

TrtcMusic::TrtcMusic(TrtcDelivery& delivery) : delivery(delivery)
{
}

std::int64_t TrtcMusic::wavDurationMs(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char header[12];
    // Needs the 12-byte RIFF header: "RIFF", a 4-byte size that is not checked, then "WAVE".
    if (!file.read(header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return -1;
    std::uint32_t byteRate = 0;
    bool haveFormat = false;
    char chunk[8];
    while (file.read(chunk, sizeof chunk)) {
        // Each chunk header is a 4-byte tag followed by a 4-byte little-endian size.
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            char format[16];
            if (size < sizeof format || !file.read(format, sizeof format))
                return -1;
            // In the fmt chunk the byte rate follows the 2-byte format tag, the 2-byte channel
            // count and the 4-byte sample rate.
            byteRate = littleEndian32(format + 8);
            haveFormat = true;
            // Skips the rest of the fmt chunk plus its pad byte: a size of 18 skips 2 bytes, a
            // size of 16 skips none.
            file.seekg(std::streamoff(size - sizeof format + (size & 1)), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat || byteRate == 0)
                return -1;
            // The data size is widened before multiplying by 1000, so it cannot overflow: 176400
            // bytes at 176400 bytes per second give 1000 ms.
            return std::int64_t(size) * 1000 / byteRate;
        } else {
            // Chunks are padded to an even size.
            file.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
        }
    }
    // Reached when the file ends before a data chunk.
    return -1;
}

void TrtcMusic::setMusicObserver(int musicId, ITXMusicPlayObserver* observer)
{
    int number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (observer) {
            // emplace keeps the number an observer got first. Numbers run 1, 2, 3 in first-seen
            // order, so the journal shows shared observers without recording pointers.
            auto seen = observerNumbers.emplace(observer, static_cast<int>(observerNumbers.size()) + 1);
            number = seen.first->second;
        }
    }
    journal("setMusicObserver", object({{"musicId", musicId}, {"observer", observer != nullptr}, {"observerNumber", number}}));
    std::lock_guard<std::mutex> lock(mutex);
    if (observer)
        observers[musicId] = observer;
    else
        observers.erase(musicId);
}

void TrtcMusic::startPlayMusic(AudioMusicParam musicParam)
{
    journal("startPlayMusic", object({{"musicParam", TrtcJson::record(musicParam)}}));
    const int id = musicParam.id;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Generations are unique across all ids, and replacing one makes every earlier queued item
        // for this id stale.
        generation = nextGeneration++;
        playbacks[id] = generation;
    }
    // A null path is read as "", which cannot be opened and gives -1.
    const std::int64_t duration = wavDurationMs(musicParam.path ? musicParam.path : "");
    auto start = [](ITXMusicPlayObserver* o, const Json::Value& a) { o->onStart(a["id"].asInt(), a["errCode"].asInt()); };
    if (duration < 0) {
        // On an unreadable file only onStart is posted, carrying kUnreadableMusic, with no
        // progress or onComplete.
        post(0, id, generation, "onStart", object({{"id", id}, {"errCode", kUnreadableMusic}}), start);
        return;
    }
    // The duration is clamped so that it fits in an int.
    const int total = static_cast<int>(std::min<std::int64_t>(duration, INT32_MAX));
    post(0, id, generation, "onStart", object({{"id", id}, {"errCode", 0}}), start);
    for (int quarter = 1; quarter <= 3; ++quarter) {
        // Computed in 64 bits before dividing: a total of 1000 ms gives progress at 250, 500 and
        // 750 ms.
        const int at = static_cast<int>(std::int64_t(total) * quarter / 4);
        post(at, id, generation, "onPlayProgress", object({{"id", id}, {"curPtsMS", at}, {"durationMS", total}}),
             [](ITXMusicPlayObserver* o, const Json::Value& a) {
                 o->onPlayProgress(a["id"].asInt(), a["curPtsMS"].asInt(), a["durationMS"].asInt());
             });
    }
    post(total, id, generation, "onComplete", object({{"id", id}, {"errCode", 0}}),
         [](ITXMusicPlayObserver* o, const Json::Value& a) { o->onComplete(a["id"].asInt(), a["errCode"].asInt()); });
}

void TrtcMusic::post(int delayMs, int id, std::uint64_t generation, const char* name, Json::Value args,
                     void (*call)(ITXMusicPlayObserver*, const Json::Value&))
{
    // The producer captures `this`, so this object must outlive its queued items. It returns no
    // events and calls the observer itself, writing the journal entry here.
    delivery.post(delayMs, [this, id, generation, name, args, call]() -> std::vector<TrtcDelivery::Event> {
        ITXMusicPlayObserver* observer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto playback = playbacks.find(id);
            // A stale item does nothing, not even a journal entry.
            if (playback == playbacks.end() || playback->second != generation)
                return {};
            auto found = observers.find(id);
            // The observer is read under the lock but called after the lock is released.
            observer = found == observers.end() ? nullptr : found->second;
        }
        SdkJournal::callback(kLib, name, args);
        if (observer)
            call(observer, args);
        return {};
    });
}

void TrtcMusic::stopPlayMusic(int id)
{
    journal("stopPlayMusic", object({{"id", id}}));
    std::lock_guard<std::mutex> lock(mutex);
    // Erasing the entry is enough: the items stay queued, but none of them finds its generation
    // any more.
    playbacks.erase(id);
}

void TrtcMusic::pausePlayMusic(int id)
{
    journal("pausePlayMusic", object({{"id", id}}));
}

void TrtcMusic::resumePlayMusic(int id)
{
    journal("resumePlayMusic", object({{"id", id}}));
}

void TrtcMusic::seekMusicToPosInMS(int id, int pts)
{
    journal("seekMusicToPosInMS", object({{"id", id}, {"pts", pts}}));
}

void TrtcMusic::setAllMusicVolume(int volume)
{
    journal("setAllMusicVolume", object({{"volume", volume}}));
}

long TrtcMusic::getMusicDurationInMS(const char* path)
{
    journal("getMusicDurationInMS", object({{"path", TrtcJson::text(path)}}), 0);
    // Journals a return of 0 and answers 0 for any path, without calling wavDurationMs.
    return 0;
}

void TrtcMusic::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Stops every playback but keeps the observers and their numbers.
    playbacks.clear();
}
