/*
 * Drives music playback through the audio effect manager of the shared TRTC instance, and the
 * scripted screen source list, then checks which observer callbacks arrived and what the journal
 * file recorded. SetUp points TARN_SDK_JOURNAL at a file in a fresh temporary folder and resets
 * the SDK state. Each test then waits on tarnTrtcDrain before it reads the recorders. TearDown
 * detaches the observers for ids 1 and 2 before resetting again.
 */
#include "TrtcCloud.h"
#include "TrtcControl.h"
#include "support/SdkJournalReader.h"
#include "support/WavFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace liteav;

namespace {

// Records what reaches one music observer as "name(id, a, b)".
class MusicRecorder : public ITXMusicPlayObserver
{
public:
    // Every callback goes through add, so all three kinds land in one ordered list, and a call
    // from another thread is appended under the same mutex.
    void onStart(int id, int errCode) override { add("onStart(" + std::to_string(id) + ", " + std::to_string(errCode) + ")"); }
    void onPlayProgress(int id, int32_t pts, int32_t duration) override
    {
        add("onPlayProgress(" + std::to_string(id) + ", " + std::to_string(pts) + ", " + std::to_string(duration) + ")");
    }
    void onComplete(int id, int errCode) override
    {
        add("onComplete(" + std::to_string(id) + ", " + std::to_string(errCode) + ")");
    }
    // Returns a copy taken under the lock, so a test compares a fixed snapshot even if a late
    // callback appends afterwards.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

private:
    void add(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(text));
    }
    // Mutable so that the const calls() can still lock it.
    mutable std::mutex mutex;
    std::vector<std::string> records;
};

class TrtcMusicTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Overwrite flag 1 replaces any value left by an earlier test, and the variable is in
        // place before tarnTrtcReset runs.
        setenv("TARN_SDK_JOURNAL", journalPath.c_str(), 1);
        tarnTrtcReset();
    }
    void TearDown() override
    {
        // The recorders are locals of each test, so clearing ids 1 and 2 here keeps the manager
        // from holding pointers to them once the test body has returned.
        effects()->setMusicObserver(1, nullptr);
        effects()->setMusicObserver(2, nullptr);
        tarnTrtcReset();
        unsetenv("TARN_SDK_JOURNAL");
    }
    static ITrtcAudioEffectManager* effects() { return getTRTCShareInstance()->getAudioEffectManager(); }
    static void play(int id, const std::string& path)
    {
        AudioMusicParam param(id, path.c_str());
        effects()->startPlayMusic(param);
    }

    QTemporaryDir folder;
    // Members are built in declaration order, so folder exists before filePath is asked of it
    // here.
    std::string journalPath = folder.filePath("journal.jsonl").toStdString();
};

TEST_F(TrtcMusicTest, AWavFilePlaysOnTimersFromItsDuration)
{
    // A name with non-ASCII characters and a space, passed on as the UTF-8 text that toStdString
    // gives.
    const std::string path = folder.filePath("音乐 ♪.wav").toStdString();
    // The 400 written here comes back as the duration in each expected onPlayProgress. Progress is
    // expected only at 100, 200 and 300, followed by onComplete with code 0.
    ASSERT_TRUE(writeSilentWav(path, 400));
    MusicRecorder observer;
    effects()->setMusicObserver(1, &observer);
    play(1, path);
    // A return of 0 is what the test takes as everything due having been delivered, and the
    // recorder is read only after it.
    ASSERT_EQ(tarnTrtcDrain(10000), 0);
    EXPECT_EQ(observer.calls(), (std::vector<std::string>{"onStart(1, 0)", "onPlayProgress(1, 100, 400)",
                                                          "onPlayProgress(1, 200, 400)", "onPlayProgress(1, 300, 400)",
                                                          "onComplete(1, 0)"}));
    std::vector<std::string> names = SdkJournalReader(journalPath).names("liteav");
    // effects() calls getAudioEffectManager on every use, so those entries depend on how often the
    // helper ran; they are dropped before the order is compared.
    names.erase(std::remove(names.begin(), names.end(), "getAudioEffectManager"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"setMusicObserver", "startPlayMusic", "onStart", "onPlayProgress",
                                        "onPlayProgress", "onPlayProgress", "onComplete"}));
}

TEST_F(TrtcMusicTest, AFileThatIsNoWavOnlyStartsWithANegativeCode)
{
    const std::string text = folder.filePath("notes.txt").toStdString();
    std::FILE* file = std::fopen(text.c_str(), "w");
    // The text starts with RIFF but carries no wave header, so the player has to look past the
    // first four bytes to refuse it.
    std::fputs("RIFF but not a wave", file);
    std::fclose(file);
    MusicRecorder observer;
    effects()->setMusicObserver(2, &observer);
    play(2, text);
    ASSERT_EQ(tarnTrtcDrain(10000), 0);
    // This path does not exist. Together with the text file above, exactly two records are
    // expected, each an onStart with a negative code and no progress or completion.
    play(2, folder.filePath("missing.wav").toStdString());
    ASSERT_EQ(tarnTrtcDrain(10000), 0);
    ASSERT_EQ(observer.calls().size(), 2u);
    for (const std::string& call : observer.calls()) {
        // rfind with position 0 can only match at the start, which makes this a prefix test.
        EXPECT_EQ(call.rfind("onStart(2, -", 0), 0u) << call;
    }
}

TEST_F(TrtcMusicTest, StoppingDropsWhatIsStillDueAndOnlyTheSetObserverHears)
{
    const std::string path = folder.filePath("long.wav").toStdString();
    ASSERT_TRUE(writeSilentWav(path, 2000));
    MusicRecorder first;
    MusicRecorder second;
    effects()->setMusicObserver(1, &first);
    effects()->setMusicObserver(2, &second);
    play(1, path);
    // A drain with a zero wait must report something still due, so the stop below arrives while
    // callbacks are pending.
    ASSERT_EQ(tarnTrtcDrain(0) == 0, false);
    effects()->stopPlayMusic(1);
    ASSERT_EQ(tarnTrtcDrain(10000), 0);
    // At most one record is allowed, which leaves room for an onStart delivered before the stop.
    EXPECT_LE(first.calls().size(), 1u);
    EXPECT_TRUE(second.calls().empty());
    const std::vector<Json::Value> observers = SdkJournalReader(journalPath).calls("liteav", "setMusicObserver");
    ASSERT_EQ(observers.size(), 2u);
    // The journal gives each registered observer a number, and distinct numbers show that the two
    // registrations reached the SDK as different objects.
    EXPECT_NE(observers[0]["args"]["observerNumber"], observers[1]["args"]["observerNumber"]);
}

TEST_F(TrtcMusicTest, ScriptedScreenSourcesAreListedUntilReset)
{
    // Going by the checks below, type 1 lists as a screen and type 0 as a window, and an entry
    // without a name is accepted.
    ASSERT_EQ(tarnTrtcSetScreenSources(R"([{"type":1,"id":65537,"name":"屏幕 1"},{"type":0,"id":42}])"), 0);
    // An object in place of an array is refused with -1, and the two-entry list from the line
    // above stays in place.
    EXPECT_EQ(tarnTrtcSetScreenSources("{}"), -1);
    TRTCSize size;
    ITrtcScreenSourceList* list = getTRTCShareInstance()->getScreenCaptureSources(size, size);
    ASSERT_EQ(list->getCount(), 2u);
    EXPECT_EQ(list->getSourceInfo(0).type, TRTCScreenCaptureSourceTypeScreen);
    EXPECT_EQ(list->getSourceInfo(0).sourceId, 65537);
    EXPECT_STREQ(list->getSourceInfo(0).sourceName, "屏幕 1");
    EXPECT_EQ(list->getSourceInfo(1).type, TRTCScreenCaptureSourceTypeWindow);
    // An index past the end (5 of 2 here) gives the Unknown type instead of failing.
    EXPECT_EQ(list->getSourceInfo(5).type, TRTCScreenCaptureSourceTypeUnknown);
    list->release();
    // Reset clears the scripted sources, so the next list is empty.
    tarnTrtcReset();
    list = getTRTCShareInstance()->getScreenCaptureSources(size, size);
    EXPECT_EQ(list->getCount(), 0u);
    list->release();
}

} // namespace
