#include "classroom/SdkManager.h"
#include "modules/classroom/ClassroomVideoPush.h"
#include "modules/classroom/RtcManager.h"
#include "support/GuiApplication.h"
#include "support/SdkJournalReader.h"
#include "webhost/CWebEngine.h"
#include "webhost/PageRegistry.h"
#include "webhost/QCustomVideoWidget.h"
#include "webhost/WebHostFixture.h"
#include "webhost/WebviewWidget.h"

#include "TrtcControl.h"

#include <QImage>
#include <QMetaMethod>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using ostrel_lumio::RtcManager;

namespace {

// The TRTC stand-in's journal, set before its first use.
std::string journalPath()
{
    // Static locals make the folder, the path and the environment variable exist once per process,
    // so every call returns the same path. The folder is removed only when the process ends.
    static const QTemporaryDir folder;
    static const std::string path = folder.filePath("journal.jsonl").toStdString();
    static const bool set = setenv("TARN_SDK_JOURNAL", path.c_str(), 1) == 0;
    EXPECT_TRUE(set);
    return path;
}

// A module of page "RtcPage", whose view sits in its window; stand-ins reset, journal empty.
class RtcManagerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        journalPath();
        ASSERT_NE(webApplication(), nullptr);
    }

    void SetUp() override
    {
        tarnTrtcReset();
        // Device kind 2 starts empty and kind 0 holds two microphones, the second with a non-ASCII
        // name.
        ASSERT_EQ(tarnTrtcSetDevices(2, "[]"), 0);
        ASSERT_EQ(tarnTrtcSetDevices(0, R"([{"id":"mic-1","name":"Built-in"},{"id":"mic-2","name":"耳机麦克风"}])"), 0);
        // getPage answers null once a test's window has destroyed the view, so a new view is
        // registered and shown.
        if (!getPage("RtcPage")) {
            // A test's window takes the view with it and leaves the name registered without one.
            removePage("RtcPage");
            auto* view = new ostrel_lumio::CWebEngine();
            view->setPageName("RtcPage");
            registerPage("RtcPage", view);
            ASSERT_TRUE(showAppAddress(view));
        }
        module.setPageName("RtcPage");
        // Cleared last, so entries from the reset, the device lists and showing the page are not
        // counted by any test.
        clearJournal();
    }

    // One test switches the type to "OTHER", which leaves GetSdkManager null; restoring "TIC"
    // keeps that from reaching the next test.
    void TearDown() override { SetSdkType("TIC"); }

    // Opening with "w" truncates the file to zero length; closing it at once leaves the journal
    // empty.
    void clearJournal() const { std::fclose(std::fopen(journalPath().c_str(), "w")); }
    size_t liteavCalls(const std::string& fn) const { return journal.calls("liteav", fn).size(); }

    // The code a classroom call answers with, or INT_MIN when it gave none within the wait.
    static int answerOf(const std::function<void(TICResultCallback)>& call)
    {
        // The callback holds its own share of the atomic, so an answer that arrives after this
        // function returns still writes to live memory. INT_MIN marks "no answer yet".
        auto code = std::make_shared<std::atomic<int>>(INT_MIN);
        call([code](int, int result, const char*) { *code = result; });
        processEventsUntil([&] { return *code != INT_MIN; });
        return *code;
    }

    RtcManager module;
    SdkJournalReader journal{journalPath()};
};

} // namespace

TEST_F(RtcManagerTest, PagesSeeExactlyTheTwentyTwoSlots)
{
    const QMetaObject* meta = module.metaObject();
    QStringList names;
    // Starting at QObject's method count leaves out inherited QObject slots such as deleteLater.
    // The joined comparison checks both the names and their order.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            names << QString::fromLatin1(method.name());
    }
    EXPECT_EQ(names.join(",").toStdString(), (QStringList{"enableTrtc", "startLocalAudio", "stopLocalAudio", "getMicList", "setCurrentMic",
                                  "getCurrentMic", "startLocalVideo", "stopLocalVideo", "addRtcVideoListener",
                                  "showCustomRemoteRtcView", "removeCustomRemoteRtcView", "showMediaPlayer",
                                  "playVideo", "playVideo1Frame", "seekTo", "stopVideo", "pauseVideo", "resumeVideo",
                                  "startPushVideo", "stopPushVideo", "setHorientalMirror", "setVerticalMirror"})
                                                 .join(",")
                                                 .toStdString());
    EXPECT_EQ(module.getJsObjName(), "RtcManager");
}

TEST_F(RtcManagerTest, MicrophonesComeFromTheTrtcLayerAsUtf8)
{
    // The message notes that enableTrtc is expected to succeed before any classroom has been
    // joined.
    EXPECT_TRUE(module.enableTrtc()) << "before any classroom";
    const QString list = module.getMicList();
    EXPECT_TRUE(list.contains("mic-2")) << list.toStdString();
    // This check passes only if the non-ASCII microphone name was decoded as UTF-8.
    EXPECT_TRUE(list.contains(QString::fromUtf8("耳机麦克风"))) << list.toStdString();

    module.setCurrentMic("mic-2");
    const auto set = journal.calls("liteav", "setCurrentMicDevice");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_TRUE(module.getCurrentMic().contains("mic-2")) << module.getCurrentMic().toStdString();
}

TEST_F(RtcManagerTest, StartLocalVideoPreviewsTheFirstCameraWhenThereIsOne)
{
    struct Case {
        const char* cameras;
        bool isNativeRender;
        size_t previews;
    };
    const Case cases[] = {
        {R"([{"id":"cam-1","name":"Front camera"}])", true, 1},
        {R"([{"id":"cam-1","name":"Front camera"}])", false, 1},
        {"[]", true, 0},
    };
    for (const Case& c : cases) {
        tarnTrtcReset();
        ASSERT_EQ(tarnTrtcSetDevices(2, c.cameras), 0);
        clearJournal();
        module.startLocalVideo(c.isNativeRender, 0, 0, 320, 240);
        EXPECT_EQ(liteavCalls("setVideoEncoderParam"), 1u) << c.cameras;
        EXPECT_EQ(liteavCalls("startLocalPreview"), c.previews) << c.cameras << c.isNativeRender;
        EXPECT_EQ(liteavCalls("muteLocalVideo"), c.previews) << c.cameras;
    }
}

TEST_F(RtcManagerTest, RemoteViewSlotsAndStopLocalVideoChangeNothing)
{
    ASSERT_EQ(tarnTrtcSetDevices(2, R"([{"id":"cam-1","name":"Front camera"}])"), 0);
    module.startLocalVideo(true, 0, 0, 320, 240);
    ASSERT_EQ(tarnTrtcDrain(5000), 0);
    const std::string before = journal.text();
    module.stopLocalVideo();
    module.addRtcVideoListener();
    module.showCustomRemoteRtcView("u1", true, true, 0, 0, 100, 100);
    module.removeCustomRemoteRtcView("u1", false);
    EXPECT_EQ(tarnTrtcDrain(5000), 0);
    EXPECT_EQ(journal.text(), before);
}

TEST_F(RtcManagerTest, MediaSlotsDriveThePagesWindowAndReportItsEvents)
{
    WebviewWidget window("RtcPage");
    window.init(640, 480);
    QCustomVideoWidget* video = window.videoWidget();
    ASSERT_NE(video, nullptr);
    std::vector<std::pair<QString, int>> events;
    // Records every onMediaPlayCallback name and value in order.
    QObject::connect(&module, &RtcManager::onMediaPlayCallback,
                     [&events](QString name, int value) { events.emplace_back(name, value); });

    module.showMediaPlayer(10, 20, 320, 180);
    EXPECT_EQ(video->geometry(), QRect(10, 20, 320, 180));
    module.playVideo("file:///nonexistent/clip.ogv");
    // The push timer starts even though the file does not exist.
    EXPECT_TRUE(video->isPushTimerActive());
    // Calling the window's slot directly stands in for the player pausing; the module reports it
    // as ("paused", 0).
    window.slotStateChanged(QMediaPlayer::PausedState);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(QString("paused"), 0));

    module.startPushVideo(540);
    EXPECT_EQ(video->pushResolution(), 540);
    EXPECT_EQ(liteavCalls("setSubStreamEncoderParam"), 0u) << "nothing pushed outside a room";

    module.setHorientalMirror(true);
    module.setVerticalMirror(true);
    QImage frame(4, 2, QImage::Format_RGB32);
    frame.fill(Qt::black);
    frame.setPixel(0, 0, qRgb(255, 0, 0));
    video->setFrame(frame);
    // With both mirrors on, the red pixel at (0,0) of the 4×2 frame lands at (3,1): x goes 0→3 and
    // y goes 0→1.
    EXPECT_EQ(video->currentFrame().pixel(3, 1), qRgb(255, 0, 0));

    module.stopVideo();
    EXPECT_FALSE(video->isPushTimerActive());
    {
        // Destroyed at the closing brace after playVideo1Frame; the state change below then runs
        // with only the fixture's module alive.
        RtcManager gone;
        gone.setPageName("RtcPage");
        gone.playVideo1Frame("file:///nonexistent/clip.ogv");
    }
    // The window's callback outlives the module that gave it.
    window.slotStateChanged(QMediaPlayer::StoppedState);
}

TEST_F(RtcManagerTest, WithoutAnAdapterSlotsAnswerEmptyAndFramesAreDropped)
{
    ASSERT_EQ(tarnTrtcSetDevices(2, R"([{"id":"cam-1","name":"Front camera"}])"), 0);
    // With type "OTHER" there is no adapter, so every slot below answers empty or false and
    // nothing is journaled.
    SetSdkType("OTHER");
    ASSERT_EQ(GetSdkManager(), nullptr);
    EXPECT_FALSE(module.enableTrtc());
    EXPECT_EQ(module.getMicList(), "");
    EXPECT_EQ(module.getCurrentMic(), "");
    module.setCurrentMic("mic-2");
    module.startLocalAudio();
    module.startLocalVideo(true, 0, 0, 320, 240);
    module.startPushVideo(720);

    installClassroomFramePusher();
    QCustomVideoWidget video;
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    video.setFrame(frame);
    video.pushFrame();
    EXPECT_EQ(tarnTrtcDrain(5000), 0);
    EXPECT_EQ(journal.text(), "");
    QCustomVideoWidget::setFramePusher({});
}

TEST_F(RtcManagerTest, APushingPlayerSendsTheClipsFramesToTheSubStreamAtMostTwentyASecond)
{
    // In room 1001 over the adapter, as a page's join leaves it.
    ASSERT_TRUE(module.enableTrtc());
    SdkManager* manager = GetSdkManager();
    ASSERT_NE(manager, nullptr);
    const QTemporaryDir logs;
    const std::wstring logFolder = logs.path().toStdWString();
    // Init, login and join must each answer code 0, and the journal must show onEnterRoom before
    // the test goes on.
    ASSERT_EQ(answerOf([&](TICResultCallback done) { manager->init(1400000001, logFolder.c_str(), done); }), 0);
    ASSERT_EQ(answerOf([&](TICResultCallback done) { manager->login("pusher", "sig", "1001", done); }), 0);
    answerOf([&](TICResultCallback done) { manager->createClassroom(1001, 0, done); }); // may exist already
    ASSERT_EQ(answerOf([&](TICResultCallback done) { manager->joinClassroom(1001, 1, false, done); }), 0);
    ASSERT_EQ(tarnTrtcDrain(5000), 0);
    ASSERT_FALSE(journal.callbacks("liteav", "onEnterRoom").empty());

    installClassroomFramePusher();
    WebviewWidget window("RtcPage");
    window.init(640, 480);
    QCustomVideoWidget* video = window.videoWidget();
    ASSERT_NE(video, nullptr);
    module.showMediaPlayer(0, 0, 320, 180);
    module.playVideo(QUrl::fromLocalFile(QString::fromUtf8(TARN_SAMPLE_CLIP)).toString());
    // The test waits until the sample clip has painted its first frame, whose 640×360 size is the
    // size each pushed frame must carry.
    ASSERT_TRUE(processEventsUntil([&] { return !video->currentFrame().isNull(); })) << "the clip never painted";
    const QSize clip = video->currentFrame().size();
    EXPECT_EQ(clip, QSize(640, 360));

    // The journal is cleared just before the push starts, so the count of 20 frames includes only
    // frames sent by this push.
    clearJournal();
    module.startPushVideo(720);
    ASSERT_TRUE(processEventsUntil([&] { return liteavCalls("sendCustomVideoData") >= 20; }));
    module.stopPushVideo();
    ASSERT_EQ(tarnTrtcDrain(5000), 0);
    const auto frames = journal.calls("liteav", "sendCustomVideoData");

    // The player keeps playing and its timer keeps firing: the adapter sends nothing more.
    QElapsedTimer waited;
    waited.start();
    // The test runs the event loop for about 400 ms while the player and its timer keep running;
    // afterwards the frame count must be unchanged and the sub-stream encoder set exactly once.
    processEventsUntil([&] { return waited.elapsed() >= 400; }, 1000);
    ASSERT_EQ(tarnTrtcDrain(5000), 0);
    EXPECT_TRUE(video->isPushTimerActive());
    EXPECT_EQ(liteavCalls("sendCustomVideoData"), frames.size()) << "frames after the push stopped";
    EXPECT_EQ(liteavCalls("setSubStreamEncoderParam"), 1u);

    std::vector<long long> times;
    for (const Json::Value& call : frames) {
        const Json::Value& frame = call["args"]["frame"];
        EXPECT_EQ(call["args"]["streamType"].asInt(), 2) << "the sub stream";
        EXPECT_EQ(frame["width"].asInt(), clip.width());
        EXPECT_EQ(frame["height"].asInt(), clip.height());
        // Each frame holds 4 bytes per pixel: 640 × 360 × 4 = 921600.
        EXPECT_EQ(frame["length"].asInt(), clip.width() * clip.height() * 4);
        EXPECT_TRUE(frame["data"].asBool());
        times.push_back(call["t"].asInt64());
    }
    // One push per 50 ms tick; a coarse Qt timer may fire up to 5% early, which can put one
    // more frame into a window of a second.
    for (size_t first = 0; first < times.size(); ++first) {
        size_t inSecond = 0;
        for (size_t i = first; i < times.size() && times[i] < times[first] + 1000; ++i)
            ++inSecond;
        EXPECT_LE(inSecond, 21u) << "from frame " << first;
    }
    // Stops the player, clears the class-wide pusher and leaves the room, then drains so no
    // journal entries carry into the next test.
    module.stopVideo();
    QCustomVideoWidget::setFramePusher({});
    answerOf([&](TICResultCallback done) { manager->quitClassroom(done); });
    ASSERT_EQ(tarnTrtcDrain(5000), 0);
}
