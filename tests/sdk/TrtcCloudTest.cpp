/*
 * Tests the shared TRTC cloud object through its public interface and the tarnTrtc control calls:
 * room entry and exit, bad parameters, callback registration and delivery, injected events,
 * scripted devices, reset and the call journal. Recorder objects register with the shared instance
 * and append every callback they receive, with its thread and receiver, to an EventLog. Tests call
 * tarnTrtcDrain before reading a log so that queued deliveries have finished. TrtcFreshProcessTest
 * runs helper functions in a child process through EXPECT_EXIT, because device scripting from the
 * environment, Qt's application object and process exit are process-wide; a helper's result is the
 * child's exit code, with 2 meaning no sound server could be made.
 */
#include "TrtcCloud.h"
#include "TrtcControl.h"
#include "TrtcDevices.h"
#include "support/PulseServer.h"
#include "support/SdkJournalReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace liteav;
using namespace std::chrono_literals;

namespace {

// Timeout in milliseconds passed to every tarnTrtcDrain call; the tests require a return of 0
// before they read what was delivered.
constexpr int kDrainMs = 20000;

// One received callback: the number is a code, result, size, count or rtt depending on the
// callback, and the thread and receiver let tests check where and to whom it was delivered.
struct Record {
    std::string name;
    int number = 0;
    std::string text;
    bool flag = false;
    std::thread::id thread;
    const void* receiver = nullptr;
};

// What reached callback objects, in order, shared by several recorders.
class EventLog
{
public:
    // Locked because callbacks add from a delivery thread while the test thread reads.
    void add(Record record)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(record));
    }
    // Returns a copy made under the lock, so callers can iterate while deliveries continue.
    std::vector<Record> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
    // Built from one snapshot from all(), so the names match a single moment of the log.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const Record& record : all())
            result.push_back(record.name);
        return result;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<Record> records;
};

// Registers itself with the shared cloud for its lifetime and records what it receives.
class Recorder : public ITRTCCloudCallback
{
public:
    // Registration in the constructor and removal in the destructor tie deliveries to the
    // Recorder's scope, so the EventLog it writes to must outlive it.
    explicit Recorder(EventLog& log) : log(log) { getTRTCShareInstance()->addCallback(this); }
    ~Recorder() override { getTRTCShareInstance()->removeCallback(this); }

    void onError(TXLiteAVError code, const char* message, void*) override { add("onError", code, message); }
    void onEnterRoom(int result) override { add("onEnterRoom", result); }
    void onExitRoom(int reason) override { add("onExitRoom", reason); }
    void onUserVideoAvailable(const char* userId, bool available) override
    {
        add("onUserVideoAvailable", 0, userId, available);
    }
    void onUserAudioAvailable(const char* userId, bool available) override
    {
        add("onUserAudioAvailable", 0, userId, available);
    }
    void onCameraDidReady() override { add("onCameraDidReady"); }
    void onMicDidReady() override { add("onMicDidReady"); }
    void onRecvSEIMsg(const char* userId, const uint8_t* message, uint32_t size) override
    {
        // The payload is copied by its explicit size, not up to a terminator, and joined to the
        // user id; for example, user "teacher" with the four bytes of "null" is recorded as
        // "teacher:null" with number 4.
        add("onRecvSEIMsg", static_cast<int>(size), std::string(userId) + ":" + std::string(reinterpret_cast<const char*>(message), size));
    }
    void onNetworkQuality(TRTCQualityInfo local, TRTCQualityInfo* remote, uint32_t count) override
    {
        // Local quality first, then each remote as id=quality joined by commas; two remotes a=2
        // and b=5 after local me=1 give "me=1,a=2,b=5" with number 2.
        std::string text = std::string(local.userId) + "=" + std::to_string(local.quality);
        for (uint32_t i = 0; i < count; ++i)
            text += "," + std::string(remote[i].userId) + "=" + std::to_string(remote[i].quality);
        add("onNetworkQuality", static_cast<int>(count), text);
    }
    void onSpeedTest(const TRTCSpeedTestResult& result, uint32_t finished, uint32_t) override
    {
        // The flag is set only when exactly two tests have finished, which the injected case with
        // finishedCount 2 expects.
        add("onSpeedTest", result.rtt, std::string(result.ip), finished == 2);
    }

protected:
    // A null text is stored as empty, and this object's address is recorded so tests can tell
    // which registered object received the event.
    void add(const char* name, int number = 0, const char* text = "", bool flag = false)
    {
        log.add({name, number, text ? text : "", flag, std::this_thread::get_id(), this});
    }
    void add(const char* name, int number, const std::string& text, bool flag = false)
    {
        add(name, number, text.c_str(), flag);
    }

    EventLog& log;
};

// Parameters the tests expect to enter successfully; BadParametersFailWithTheirOwnCode spoils one
// field of them at a time.
TRTCParams goodParams()
{
    TRTCParams params;
    params.sdkAppId = 1400000001;
    params.roomId = 2024;
    params.userId = "teacher";
    params.userSig = "sig-of-the-teacher";
    return params;
}

// The result of sendSEIMsg is used as a probe of membership: tests expect false before entry,
// after a failed or cancelled entry and after exitRoom, and true after a successful entry. The
// journal test counts this call as its sendSEIMsg entry.
bool inRoom()
{
    static const uint8_t payload[] = {'n', 'u', 'l', 'l'};
    return getTRTCShareInstance()->sendSEIMsg(payload, 4, 1);
}

class TrtcCloudTest : public ::testing::Test {
protected:
    // Clears the control state and empties all three device lists, so no test sees devices or a
    // scripted entry left by an earlier one.
    void SetUp() override
    {
        tarnTrtcReset();
        ASSERT_EQ(0, tarnTrtcSetDevices(TRTCDeviceTypeMic, "[]"));
        ASSERT_EQ(0, tarnTrtcSetDevices(TRTCDeviceTypeSpeaker, "[]"));
        ASSERT_EQ(0, tarnTrtcSetDevices(TRTCDeviceTypeCamera, "[]"));
    }
    // Drains first so that nothing a test queued is delivered during the next test, then resets.
    void TearDown() override
    {
        EXPECT_EQ(0, tarnTrtcDrain(kDrainMs));
        tarnTrtcReset();
    }

    // Taken once, when the fixture is constructed; OneSharedInstanceFromEveryThread compares every
    // other lookup against this pointer.
    ITRTCCloud* cloud = getTRTCShareInstance();
    EventLog log;
};

// Eight lookups on their own threads must return the fixture's pointer. After
// destroyTRTCShareInstance the lookup still returns the same pointer and still delivers: exitRoom
// without any entry produces exactly one onExitRoom.
TEST_F(TrtcCloudTest, OneSharedInstanceFromEveryThread)
{
    std::vector<std::future<ITRTCCloud*>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [] { return getTRTCShareInstance(); }));
    for (auto& answer : answers)
        EXPECT_EQ(cloud, answer.get());

    destroyTRTCShareInstance();
    EXPECT_EQ(cloud, getTRTCShareInstance());
    Recorder recorder(log);
    cloud->exitRoom();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_EQ(std::vector<std::string>{"onExitRoom"}, log.names());
}

// From the case names, outcome 0 enters, 1 fails and 2 gives no answer at all; a failure scripted
// with code 0 is expected to report ERR_ROOM_ENTER_FAIL.
TEST_F(TrtcCloudTest, EntryOutcomesArriveLaterOnTheDeliveryThread)
{
    struct Case {
        const char* what;
        bool scripted;
        int outcome, code, delayMs;
        std::vector<std::string> events;
        int expectedCode; // of onError and onEnterRoom on failure
        bool entered;
    };
    const Case cases[] = {
        {"unscripted entry", false, 0, 0, 0, {"onEnterRoom"}, 0, true},
        {"scripted entry without delay", true, 0, 0, 0, {"onEnterRoom"}, 0, true},
        {"scripted failure", true, 1, -3308, 0, {"onError", "onEnterRoom"}, -3308, false},
        {"failure without a code", true, 1, 0, 10, {"onError", "onEnterRoom"}, ERR_ROOM_ENTER_FAIL, false},
        {"silence", true, 2, 0, 0, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reset per case keeps the previous case's room state and script from carrying over;
        // each case also uses its own log and recorder.
        tarnTrtcReset();
        EventLog events;
        Recorder recorder(events);
        if (c.scripted) {
            ASSERT_EQ(0, tarnTrtcNextEnterRoom(c.outcome, c.code, c.delayMs));
        }
        EXPECT_FALSE(inRoom());
        cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
        ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));

        EXPECT_EQ(c.events, events.names());
        // Every delivery must come from a thread other than the test's. On success its number must
        // be positive; on failure both onError's code and onEnterRoom's result must equal
        // expectedCode.
        for (const Record& record : events.all()) {
            EXPECT_NE(std::this_thread::get_id(), record.thread);
            if (c.entered) {
                EXPECT_GT(record.number, 0);
            } else {
                EXPECT_EQ(c.expectedCode, record.number);
            }
        }
        EXPECT_EQ(c.entered, inRoom());
    }
    // An outcome of 3 and a negative delay are both expected to be refused with -1.
    EXPECT_EQ(-1, tarnTrtcNextEnterRoom(3, 0, 0));
    EXPECT_EQ(-1, tarnTrtcNextEnterRoom(0, 0, -1));
}

// Each spoiled field must produce onError with a non-empty message, then onEnterRoom carrying the
// same code, and must leave the cloud outside the room.
TEST_F(TrtcCloudTest, BadParametersFailWithTheirOwnCode)
{
    struct Case {
        const char* what;
        void (*spoil)(TRTCParams&);
        int code;
    };
    const Case cases[] = {
        {"app id 0", [](TRTCParams& p) { p.sdkAppId = 0; }, ERR_SDK_APPID_INVALID},
        {"room 0", [](TRTCParams& p) { p.roomId = 0; }, ERR_ROOM_ID_INVALID},
        {"empty user", [](TRTCParams& p) { p.userId = ""; }, ERR_USER_ID_INVALID},
        {"null user", [](TRTCParams& p) { p.userId = nullptr; }, ERR_USER_ID_INVALID},
        {"empty signature", [](TRTCParams& p) { p.userSig = ""; }, ERR_USER_SIG_INVALID},
        {"null signature", [](TRTCParams& p) { p.userSig = nullptr; }, ERR_USER_SIG_INVALID},
    };
    std::set<int> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLog log;
        Recorder recorder(log);
        TRTCParams params = goodParams();
        c.spoil(params);
        cloud->enterRoom(params, TRTCAppSceneLIVE);
        ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
        std::vector<Record> records = log.all();
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ("onError", records[0].name);
        EXPECT_EQ(c.code, records[0].number);
        EXPECT_FALSE(records[0].text.empty());
        EXPECT_EQ("onEnterRoom", records[1].name);
        EXPECT_EQ(c.code, records[1].number);
        EXPECT_GE(c.code, -3320);
        EXPECT_LE(c.code, -3301);
        EXPECT_FALSE(inRoom());
        codes.insert(c.code);
    }
    // Six cases but only four codes, because the null and empty cases for the user and for the
    // signature share a code; the remaining fields must each have a distinct code.
    EXPECT_EQ(4u, codes.size());
}

// The entry is scripted to succeed 300 ms late, and exitRoom comes before that; only onExitRoom
// with 0 may arrive, and the pending onEnterRoom must never follow. A later unscripted entry then
// succeeds, and exitRoom leaves the room without waiting for a drain.
TEST_F(TrtcCloudTest, ExitRoomAnswersAndCancelsAnUnansweredEntry)
{
    Recorder recorder(log);
    ASSERT_EQ(0, tarnTrtcNextEnterRoom(0, 0, 300));
    cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
    cloud->exitRoom();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    std::vector<Record> records = log.all();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("onExitRoom", records[0].name);
    EXPECT_EQ(0, records[0].number);
    EXPECT_FALSE(inRoom());

    cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_TRUE(inRoom());
    cloud->exitRoom();
    EXPECT_FALSE(inRoom());
}

// Both recorders add themselves when constructed. Adding first again and adding null must change
// nothing: one injected event reaches first, then second, once each. After first is removed, only
// second receives the next event.
TEST_F(TrtcCloudTest, EachCallbackObjectOnceInTheOrderAdded)
{
    Recorder first(log);
    Recorder second(log);
    cloud->addCallback(&first);
    cloud->addCallback(nullptr);
    ASSERT_EQ(0, tarnTrtcInject("onUserVideoAvailable", R"({"userId":"pupil","available":true})"));
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    std::vector<Record> records = log.all();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(&first, records[0].receiver);
    EXPECT_EQ(&second, records[1].receiver);
    EXPECT_EQ("pupil", records[1].text);
    EXPECT_TRUE(records[1].flag);

    cloud->removeCallback(&first);
    ASSERT_EQ(0, tarnTrtcInject("onUserVideoAvailable", R"({"userId":"pupil","available":false})"));
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    records = log.all();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(&second, records[2].receiver);
    EXPECT_FALSE(records[2].flag);
}

// Blocks in one callback until released, to hold a delivery open.
class SlowRecorder : public Recorder
{
public:
    using Recorder::Recorder;
    // Signals before blocking so that the test knows the delivery is under way. The 30 s wait
    // limit keeps the test from hanging if it never releases. finished is set only after the wait
    // and is read by the remover thread.
    void onUserAudioAvailable(const char*, bool) override
    {
        entered.set_value();
        std::unique_lock<std::mutex> lock(mutex);
        released.wait_for(lock, 30s, [&] { return open; });
        finished = true;
    }
    // open is set under the mutex before notifying, so a waiter checking the predicate cannot miss
    // the release.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        released.notify_all();
    }

    // Each SlowRecorder can take only one onUserAudioAvailable, because a second set_value on the
    // same promise throws std::future_error.
    std::promise<void> entered;
    std::atomic<bool> finished{false};

private:
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
};

// While a delivery is held open in slow, removeCallback on another thread must still be blocked 50
// ms later. Once released, it must return only after the callback has finished. The removed object
// then receives nothing further.
TEST_F(TrtcCloudTest, RemoveCallbackWaitsOutARunningDeliveryAndNothingFollows)
{
    SlowRecorder slow(log);
    std::future<void> entered = slow.entered.get_future();
    ASSERT_EQ(0, tarnTrtcInject("onUserAudioAvailable", R"({"userId":"pupil","available":true})"));
    ASSERT_EQ(std::future_status::ready, entered.wait_for(30s));

    std::atomic<bool> returned{false};
    bool finishedWhenReturned = false;
    std::thread remover([&] {
        cloud->removeCallback(&slow);
        // Read immediately after removeCallback returns, so a true value shows that the removal
        // waited for the running callback.
        finishedWhenReturned = slow.finished;
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    slow.release();
    remover.join();
    EXPECT_TRUE(finishedWhenReturned);

    ASSERT_EQ(0, tarnTrtcInject("onUserVideoAvailable", R"({"userId":"pupil","available":true})"));
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_TRUE(log.names().empty());
}

// Calls back into the cloud from its callbacks: no lock of the stand-in is held there.
class ReentrantRecorder : public Recorder
{
public:
    using Recorder::Recorder;
    // Records whether the probe reports the room as entered during onEnterRoom. It then calls
    // tarnTrtcDrain from the delivery thread, which the test expects to be refused with -1, and
    // leaves the room from inside the callback.
    void onEnterRoom(int result) override
    {
        add("onEnterRoom", result, "", inRoom());
        drainFromDelivery = tarnTrtcDrain(10);
        getTRTCShareInstance()->exitRoom();
    }
    void onExitRoom(int reason) override
    {
        // Removes itself from inside its own delivery; the test's later exitRoom must not reach
        // it.
        add("onExitRoom", reason);
        getTRTCShareInstance()->removeCallback(this);
    }
    int drainFromDelivery = 0;
};

TEST_F(TrtcCloudTest, CallbacksMayCallTheCloudAndRemoveThemselves)
{
    ReentrantRecorder recorder(log);
    cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_EQ((std::vector<std::string>{"onEnterRoom", "onExitRoom"}), log.names());
    EXPECT_TRUE(log.all()[0].flag);
    EXPECT_EQ(-1, recorder.drainFromDelivery);

    cloud->exitRoom();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_EQ(2u, log.all().size());
}

// Every event is injected before a single drain, so records must arrive in injection order, each
// matching its case. A result that is not a number arrives as 0. An unknown name, a JSON array,
// unparsable text and a null name are each refused with -1.
TEST_F(TrtcCloudTest, InjectedEventsCarryTheirArguments)
{
    struct Expected {
        std::string name;
        int number;
        std::string text;
        bool flag = false;
    };
    struct Case {
        const char* callback;
        const char* json;
        Expected expected;
    };
    const Case cases[] = {
        {"onError", R"({"code":-1301,"message":"camera busy"})", {"onError", -1301, "camera busy"}},
        {"onUserAudioAvailable", R"({"userId":"pupil","available":true})", {"onUserAudioAvailable", 0, "pupil", true}},
        {"onRecvSEIMsg", R"({"userId":"teacher","message":"null"})", {"onRecvSEIMsg", 4, "teacher:null"}},
        {"onNetworkQuality",
         R"({"localQuality":{"userId":"me","quality":1},"remoteQuality":[{"userId":"a","quality":2},{"userId":"b","quality":5}]})",
         {"onNetworkQuality", 2, "me=1,a=2,b=5"}},
        {"onSpeedTest", R"({"currentResult":{"ip":"10.0.0.1","rtt":42},"finishedCount":2,"totalCount":3})",
         {"onSpeedTest", 42, "10.0.0.1", true}},
        {"onEnterRoom", R"({"result":"mistyped"})", {"onEnterRoom", 0, ""}},
    };
    Recorder recorder(log);
    for (const Case& c : cases)
        ASSERT_EQ(0, tarnTrtcInject(c.callback, c.json)) << c.callback;
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    std::vector<Record> records = log.all();
    ASSERT_EQ(std::size(cases), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].callback);
        EXPECT_EQ(cases[i].expected.name, records[i].name);
        EXPECT_EQ(cases[i].expected.number, records[i].number);
        EXPECT_EQ(cases[i].expected.text, records[i].text);
        EXPECT_EQ(cases[i].expected.flag, records[i].flag);
    }
    EXPECT_EQ(-1, tarnTrtcInject("onNoSuchEvent", "{}"));
    EXPECT_EQ(-1, tarnTrtcInject("onEnterRoom", "[1]"));
    EXPECT_EQ(-1, tarnTrtcInject("onEnterRoom", "not json"));
    EXPECT_EQ(-1, tarnTrtcInject(nullptr, "{}"));
}

TEST_F(TrtcCloudTest, ScriptedDevicesAreListedChosenAndMakeLocalMediaReady)
{
    Recorder recorder(log);
    // With the lists emptied in SetUp, starting the preview and audio must produce no ready
    // callbacks.
    cloud->startLocalPreview(0);
    cloud->startLocalAudio();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_TRUE(log.names().empty());

    // Entries without an id and the bare 7 are expected to be dropped, leaving cam-1 and cam-2.
    // The second has no name and reads as empty, and so does the out-of-range index 2. A non-array
    // list and device type 3 are refused.
    ASSERT_EQ(0, tarnTrtcSetDevices(TRTCDeviceTypeCamera,
                                    R"([{"id":"cam-1","name":"前置摄像头"},{"name":"no id"},7,{"id":"cam-2"}])"));
    ASSERT_EQ(0, tarnTrtcSetDevices(TRTCDeviceTypeMic, R"([{"id":"mic-1","name":"Headset"}])"));
    EXPECT_EQ(-1, tarnTrtcSetDevices(TRTCDeviceTypeCamera, R"({"id":"x"})"));
    EXPECT_EQ(-1, tarnTrtcSetDevices(3, "[]"));

    ITrtcDeviceCollection* cameras = cloud->getDeviceManager()->getDevicesList(TRTCDeviceTypeCamera);
    ASSERT_EQ(2u, cameras->getCount());
    EXPECT_STREQ("前置摄像头", cameras->getDeviceName(0));
    EXPECT_STREQ("cam-2", cameras->getDevicePID(1));
    EXPECT_STREQ("", cameras->getDeviceName(1));
    EXPECT_STREQ("", cameras->getDeviceName(2));
    cameras->release();

    // With no camera chosen, the current camera is expected to be the first one listed.
    // setCurrentMicDevice is given the name "Headset" and must select mic-1. Each info and
    // collection is released after use.
    ITrtcDeviceInfo* camera = cloud->getCurrentCameraDevice();
    EXPECT_STREQ("cam-1", camera->getDevicePID());
    camera->release();
    EXPECT_EQ(0, cloud->getDeviceManager()->setCurrentDevice(TRTCDeviceTypeCamera, "cam-2"));
    camera = cloud->getCurrentCameraDevice();
    EXPECT_STREQ("cam-2", camera->getDevicePID());
    camera->release();
    cloud->setCurrentMicDevice("Headset");
    ITrtcDeviceInfo* mic = cloud->getCurrentMicDevice();
    EXPECT_STREQ("mic-1", mic->getDevicePID());
    mic->release();
    ITrtcDeviceCollection* mics = cloud->getMicDevicesList();
    EXPECT_EQ(1u, mics->getCount());
    mics->release();

    // Once devices exist, the same two calls must produce onCameraDidReady, then onMicDidReady.
    cloud->startLocalPreview(0);
    cloud->startLocalAudio();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_EQ((std::vector<std::string>{"onCameraDidReady", "onMicDidReady"}), log.names());
}

TEST_F(TrtcCloudTest, ResetDropsQueuedEventsAndTheScript)
{
    Recorder recorder(log);
    // An entry delayed by 300 ms is queued and a silent outcome is scripted for the next entry. A
    // reset before the drain must drop both: nothing is delivered, and the next entry gets the
    // unscripted onEnterRoom.
    ASSERT_EQ(0, tarnTrtcNextEnterRoom(0, 0, 300));
    cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
    ASSERT_EQ(0, tarnTrtcNextEnterRoom(2, 0, 0));
    tarnTrtcReset();
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_TRUE(log.names().empty());

    cloud->enterRoom(goodParams(), TRTCAppSceneLIVE);
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_EQ(std::vector<std::string>{"onEnterRoom"}, log.names());
}

TEST_F(TrtcCloudTest, JournalNamesTheArgumentsAndNeverHoldsTheSignature)
{
    QTemporaryDir dir;
    std::string path = dir.filePath("journal.jsonl").toStdString();
    // Set before the Recorder is made, because the expected journal starts with its addCallback.
    ASSERT_EQ(0, setenv("TARN_SDK_JOURNAL", path.c_str(), 1));
    Recorder recorder(log);
    TRTCParams params = goodParams();
    params.streamId = "stream-7";
    cloud->enterRoom(params, TRTCAppSceneLIVE);
    ASSERT_EQ(0, tarnTrtcDrain(kDrainMs));
    EXPECT_TRUE(inRoom());
    cloud->startSpeedTest(1400000001, "teacher", "sig-of-the-teacher");
    unsetenv("TARN_SDK_JOURNAL");

    SdkJournalReader journal(path);
    EXPECT_EQ(std::string::npos, journal.text().find("sig-of-the-teacher"));
    // Five liteav entries: the sendSEIMsg comes from inRoom, and the signature passed to enterRoom
    // and startSpeedTest must appear nowhere in the text.
    EXPECT_EQ((std::vector<std::string>{"addCallback", "enterRoom", "onEnterRoom", "sendSEIMsg", "startSpeedTest"}),
              journal.names("liteav"));
    std::vector<Json::Value> lines = journal.lines();
    for (const Json::Value& line : lines)
        EXPECT_TRUE(line["t"].isInt64());
    ASSERT_EQ(5u, lines.size());
    const Json::Value& entry = lines[1]["args"];
    EXPECT_EQ(1, entry["scene"].asInt());
    EXPECT_EQ(2024u, entry["params"]["roomId"].asUInt());
    EXPECT_EQ("teacher", entry["params"]["userId"].asString());
    EXPECT_EQ("stream-7", entry["params"]["streamId"].asString());
    EXPECT_TRUE(entry["params"]["userDefineRecordId"].isNull());
    EXPECT_EQ(20, entry["params"]["role"].asInt());
    // The signature is recorded only by its length: "sig-of-the-teacher" has 18 characters.
    EXPECT_EQ(18u, entry["params"]["userSig"]["length"].asUInt());
    EXPECT_GT(lines[2]["args"]["result"].asInt(), 0);
    // The probe's payload is recorded as the text "null" with length 4 and repeat count 1. Its
    // result is true because the room was entered.
    const Json::Value& sei = lines[3];
    EXPECT_EQ("null", sei["args"]["data"].asString());
    EXPECT_EQ(4, sei["args"]["length"].asInt());
    EXPECT_EQ(1, sei["args"]["repeatCount"].asInt());
    EXPECT_TRUE(sei["ret"].asBool());
    EXPECT_EQ(18u, lines[4]["args"]["userSig"]["length"].asUInt());
}

// The application object of a fresh process's test.
struct FreshApplication {
    // QCoreApplication keeps references to argc and argv, so both are members declared before app;
    // they are built before it and outlive it.
    int argc = 1;
    char name[5] = "trtc";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// The cloud reads TARN_TRTC_DEVICES once, when first used: these run in a fresh process.
int listScriptedByTheEnvironment()
{
    // Set before the instance is first used in this child process. The camera list must come from
    // the variable, and the mic, absent from it, must be empty. After the camera list is emptied,
    // a reset must bring back the one camera from the environment.
    setenv("TARN_TRTC_DEVICES", R"({"camera":[{"id":"/dev/video9","name":"Doc camera"}]})", 1);
    ITrtcDeviceManager* manager = getTRTCShareInstance()->getDeviceManager();
    ITrtcDeviceCollection* cameras = manager->getDevicesList(TRTCDeviceTypeCamera);
    ITrtcDeviceCollection* mics = manager->getDevicesList(TRTCDeviceTypeMic);
    bool scripted = cameras->getCount() == 1 && std::string(cameras->getDeviceName(0)) == "Doc camera" &&
                    mics->getCount() == 0;
    cameras->release();
    mics->release();
    tarnTrtcSetDevices(TRTCDeviceTypeCamera, "[]");
    tarnTrtcReset();
    ITrtcDeviceCollection* again = manager->getDevicesList(TRTCDeviceTypeCamera);
    bool restored = again->getCount() == 1;
    again->release();
    return scripted && restored ? 0 : 1;
}

int listFromQt()
{
    // With no scripted devices and no application object, every kind must list empty. Only that
    // check decides the result; the later asks from another thread under an application must
    // simply not end the process abnormally.
    unsetenv("TARN_TRTC_DEVICES");
    ITrtcDeviceManager* manager = getTRTCShareInstance()->getDeviceManager();
    bool empty = true;
    for (TRTCDeviceType kind : {TRTCDeviceTypeMic, TRTCDeviceTypeSpeaker, TRTCDeviceTypeCamera}) {
        ITrtcDeviceCollection* list = manager->getDevicesList(kind);
        empty = empty && list->getCount() == 0;
        list->release();
    }
    FreshApplication app;
    // Asked from another thread than the application's, as the SDK's callers may.
    std::thread([manager] {
        for (TRTCDeviceType kind : {TRTCDeviceTypeMic, TRTCDeviceTypeSpeaker, TRTCDeviceTypeCamera})
            manager->getDevicesList(kind)->release();
    }).join();
    return empty ? 0 : 1;
}

// Qt's device lists asked of a sound server that accepts and never answers, no scripted devices
// in the way, for as long as this lives.
struct QtAskingASilentServer {
    // server is declared before address, so it is constructed first and its address is ready to
    // pass on. Unsetting the variable makes the lists come from Qt.
    QtAskingASilentServer() : address(server.serverAddress) { unsetenv("TARN_TRTC_DEVICES"); }
    // An empty address means the server could not be started.
    bool isRunning() const { return !server.serverAddress.isEmpty(); }
    void close() { server.close(); }

    SilentPulseServer server;
    PulseServerAddress address;
};

// Atomic because Qt may call the message handler from the thread that asks for devices.
std::atomic<int> deviceListWarnings{0};

void countDeviceListWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && message.contains("did not list"))
        ++deviceListWarnings;
}

// Qt's audio back end waits about 30 s for a sound server that accepts and never answers, and
// again at each reconnect: every list, asked again and again, comes empty within the bound.
int listWithASilentSoundServer()
{
    // Mic and speaker are each asked twice. Every list must come back empty in under
    // kQtAnswerBoundMs plus 3 s, and exactly four warnings are expected, one per list.
    QtAskingASilentServer silent;
    if (!silent.isRunning())
        return 2;
    FreshApplication app;
    qInstallMessageHandler(countDeviceListWarnings);
    ITrtcDeviceManager* manager = getTRTCShareInstance()->getDeviceManager();
    // Generous for a loaded machine, far below the back end's own wait.
    const qint64 limitMs = TrtcDevices::kQtAnswerBoundMs + 3000;
    int failures = 0;
    for (TRTCDeviceType kind : {TRTCDeviceTypeMic, TRTCDeviceTypeSpeaker, TRTCDeviceTypeMic, TRTCDeviceTypeSpeaker}) {
        QElapsedTimer timer;
        timer.start();
        ITrtcDeviceCollection* list = manager->getDevicesList(kind);
        const qint64 tookMs = timer.elapsed();
        std::fprintf(stderr, "kind %d: %u devices in %lld ms\n", static_cast<int>(kind), list->getCount(),
                     static_cast<long long>(tookMs));
        // A list that is slow or not empty counts as a failure.
        failures += tookMs < limitMs && list->getCount() == 0 ? 0 : 1;
        list->release();
    }
    std::fprintf(stderr, "%d warnings\n", deviceListWarnings.load());
    // The application's end waits until Qt lets go: not for the back end's own wait.
    silent.close();
    return failures == 0 && deviceListWarnings == 4 ? 0 : 1;
}

// Qt's media plug-ins go with the application object: its end waits until the device thread has
// left Qt, however long that takes. The thread is held in Qt by a sound server that does not answer
// until it closes, longer after the list came back empty than any fixed wait of the application's
// end would allow (it once waited 5 s at most); the application ends only after that.
int endTheApplicationWhileQtIsStillAsked()
{
    // The mic list must come back empty, or the helper returns 3. A thread closes the server 6 s
    // later, while the application is still being destroyed at the end of the block. That
    // destruction must last until the close, so endedAtMs must not be earlier than closingAtMs.
    QtAskingASilentServer silent;
    if (!silent.isRunning())
        return 2;
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> closingAtMs{-1};
    std::thread closer;
    {
        FreshApplication app;
        ITrtcDeviceCollection* list = getTRTCShareInstance()->getDeviceManager()->getDevicesList(TRTCDeviceTypeMic);
        const bool overdue = list->getCount() == 0;
        list->release();
        if (!overdue)
            return 3;
        // Captures clock, silent and closingAtMs by reference; all of them outlive the join below.
        closer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            closingAtMs = clock.elapsed();
            silent.close();
        });
    }
    const qint64 endedAtMs = clock.elapsed();
    closer.join();
    std::fprintf(stderr, "server closing at %lld ms, application ended at %lld ms\n",
                 static_cast<long long>(closingAtMs.load()), static_cast<long long>(endedAtMs));
    return endedAtMs >= closingAtMs ? 0 : 1;
}

// exit with the application still alive, while Qt is held: the process's end waits for the device
// thread to leave Qt before anything of Qt's goes. The sound server closes a second after the list
// came back empty; the last exit handler, registered before anything else, sees that it closed.
std::atomic<qint64> exitClosingAtMs{-1};
// Started in silentServerBehindTheExitCheck and read by the exit handler.
QElapsedTimer exitClock;

void checkTheProcessEndedAfterQtLetGo()
{
    const qint64 endedAtMs = exitClock.elapsed();
    std::fprintf(stderr, "server closing at %lld ms, exit handlers ran at %lld ms\n",
                 static_cast<long long>(exitClosingAtMs.load()), static_cast<long long>(endedAtMs));
    // _Exit ends the process at once with this verdict. It requires that the close was recorded
    // and that the handlers ran no earlier than the close.
    std::_Exit(exitClosingAtMs >= 0 && endedAtMs >= exitClosingAtMs ? 0 : 1);
}

// The check above, registered first, a sound server that never answers and an application; the
// server, or nothing when it could not be made.
QtAskingASilentServer* silentServerBehindTheExitCheck()
{
    // atexit handlers run in reverse order of registration, so registering this first makes it run
    // after any registered later. The server and application are created with new and never
    // deleted, so they stay alive during exit.
    std::atexit(checkTheProcessEndedAfterQtLetGo);
    exitClock.start();
    // A static local, so the server is created once per process.
    static QtAskingASilentServer* silent = new QtAskingASilentServer;
    new FreshApplication;
    return silent->isRunning() ? silent : nullptr;
}

// Asks for the microphones on this thread: 0 once the list came back empty, overdue, and the server
// is to close a second later; 3 when it was not overdue.
int askAndCloseTheServerASecondAfter(QtAskingASilentServer* silent)
{
    ITrtcDeviceCollection* list = getTRTCShareInstance()->getDeviceManager()->getDevicesList(TRTCDeviceTypeMic);
    const bool overdue = list->getCount() == 0;
    list->release();
    if (!overdue)
        return 3;
    // Detached, so that the caller can return and exit at once; a second later the thread records
    // when it closes the server, then closes it.
    std::thread([silent] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        exitClosingAtMs = exitClock.elapsed();
        silent->close();
    }).detach();
    return 0;
}

int exitWhileQtIsStillAsked()
{
    QtAskingASilentServer* silent = silentServerBehindTheExitCheck();
    return silent ? askAndCloseTheServerASecondAfter(silent) : 2;
}

// exit from a thread other than the main one while the first list it asked for is overdue and Qt
// still holds the device thread: the main thread never asked, so no thread_local stops the device
// thread, and yet the process's end waits for it to leave Qt. The same check as above sees when the
// server closed.
int exitFromAnotherThreadWhileQtIsStillAsked()
{
    QtAskingASilentServer* silent = silentServerBehindTheExitCheck();
    if (!silent)
        return 2;
    // std::exit is called on the other thread with the ask's result. The process normally ends
    // there, and the exit check's _Exit decides the code; 4 is returned only if control comes
    // back.
    std::thread([silent] { std::exit(askAndCloseTheServerASecondAfter(silent)); }).join();
    return 4;
}

// Two callers ask at once while Qt is held: both lists come back empty. Once Qt lets go (the
// server closes), a later list is asked of Qt again, which answers or is waited for up to the
// bound: no caller's request stays overdue for good, refusing every list at once.
int askTwiceAtOnceWhileQtIsHeld()
{
    // The later caller sleeps 200 ms so that its request starts while the mic request is waiting
    // on Qt; both must return. After the server closes, the mic is asked every 100 ms for up to 20
    // s. Success is a request that adds no warning or that takes the full bound, meaning Qt was
    // asked again. If every request is refused at once, the result is 1.
    QtAskingASilentServer silent;
    if (!silent.isRunning())
        return 2;
    FreshApplication app;
    qInstallMessageHandler(countDeviceListWarnings);
    ITrtcDeviceManager* manager = getTRTCShareInstance()->getDeviceManager();
    // The later caller's wait ends last, as with callers on two threads of a loaded machine.
    std::thread later([manager] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        manager->getDevicesList(TRTCDeviceTypeSpeaker)->release();
    });
    manager->getDevicesList(TRTCDeviceTypeMic)->release();
    later.join();
    silent.close();
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        // Count before asking, so that a refusal shows up as a new warning.
        const int warnings = deviceListWarnings;
        QElapsedTimer asking;
        asking.start();
        manager->getDevicesList(TRTCDeviceTypeMic)->release();
        // Refused at once, with a warning: an earlier request is still overdue.
        if (deviceListWarnings == warnings || asking.elapsed() >= TrtcDevices::kQtAnswerBoundMs) {
            std::fprintf(stderr, "Qt asked again %lld ms after the server closed\n",
                         static_cast<long long>(waited.elapsed()));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

// Qt's media plug-ins go with one application object and come back with the next: a second
// application in the same process is answered Qt's devices again, as the first was. A busy machine
// may keep Qt's first answer past the caller's bound: each application asks until it is answered.
int listUnderTwoApplicationsInTurn()
{
    // Uses a server that answers. Under each of two applications in turn, speakers are asked every
    // 50 ms until some are listed or 30 s pass. The second count must be positive and equal the
    // first.
    unsetenv("TARN_TRTC_DEVICES");
    PulseServer server;
    if (!server.isRunning())
        return 2;
    PulseServerAddress address(server.address());
    unsigned counts[2] = {0, 0};
    for (unsigned& count : counts) {
        FreshApplication app;
        QElapsedTimer asking;
        asking.start();
        while (count == 0 && asking.elapsed() < 30000) {
            ITrtcDeviceCollection* list =
                getTRTCShareInstance()->getDeviceManager()->getDevicesList(TRTCDeviceTypeSpeaker);
            count = list->getCount();
            list->release();
            if (count == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::fprintf(stderr, "speakers: %u under the first application, %u under the second\n", counts[0], counts[1]);
    return counts[0] > 0 && counts[1] == counts[0] ? 0 : 1;
}

class TrtcFreshProcessTest : public ::testing::Test {
protected:
    // The threadsafe style runs the death test in a re-executed child, so each helper starts in a
    // fresh process even though these helpers start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TrtcFreshProcessTest, EnvironmentScriptsEveryKind)
{
    // Each test runs its helper in the child and exits with its result; only exit code 0 passes,
    // and stderr is not checked.
    EXPECT_EXIT(std::exit(listScriptedByTheEnvironment()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, QtListsAreEmptyWithoutAnApplicationAndAnsweredWithOne)
{
    EXPECT_EXIT(std::exit(listFromQt()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, ASecondApplicationIsAnsweredQtsDevicesAsTheFirstWas)
{
    EXPECT_EXIT(std::exit(listUnderTwoApplicationsInTurn()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, ASoundServerThatNeverAnswersGivesEmptyListsAndWarningsWithinTheBound)
{
    EXPECT_EXIT(std::exit(listWithASilentSoundServer()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, TheApplicationEndsOnlyAfterQtIsNoLongerAskedForDevices)
{
    EXPECT_EXIT(std::exit(endTheApplicationWhileQtIsStillAsked()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, TheProcessEndsOnlyAfterQtIsNoLongerAskedForDevices)
{
    EXPECT_EXIT(std::exit(exitWhileQtIsStillAsked()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, AnExitFromAnotherThreadEndsTheProcessOnlyAfterQtIsNoLongerAskedForDevices)
{
    EXPECT_EXIT(std::exit(exitFromAnotherThreadWhileQtIsStillAsked()), ::testing::ExitedWithCode(0), "");
}

TEST_F(TrtcFreshProcessTest, CallersAskingAtOnceWhileQtIsHeldDoNotEmptyLaterLists)
{
    EXPECT_EXIT(std::exit(askTwiceAtOnceWhileQtIsHeld()), ::testing::ExitedWithCode(0), "");
}

} // namespace
