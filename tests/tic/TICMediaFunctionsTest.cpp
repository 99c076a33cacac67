/*
 * Tests TIC's media functions against the scripted TRTC layer by reading the liteav calls written
 * to the SDK journal. These cover device lists and camera switching, screen and board capture,
 * system-audio loopback, mix transcoding, music playback, logging and argument conversion. The
 * fixture resets the camera choice and the capture and loopback flags, and tests truncate the
 * journal before the step under check, so the journal holds only that step's calls. Table rows
 * drive the capture and loopback rules. Tests that need a process where no device list was ever
 * read start this executable again as a child.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/writer.h>
#include <unistd.h>

#include "TIC.h"
#include "TicEventRecorders.h"
#include "TicFixture.h"
#include "TrtcControl.h"
#include "common/DeploymentSettings.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/WavFile.h"

namespace {

// Writes JSON on one line with no indentation and with non-ASCII text kept raw, so expected
// strings can contain Chinese literally. Keys come out in sorted order.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// A returned text, copied and released as an outside caller must.
std::string taken(const char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    std::free(const_cast<char*>(text));
    return copy;
}

std::string ownExecutable() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class TicMediaTest : public TicTest {
protected:
    // An empty name clears any camera chosen by an earlier test, and the three flags are reset so
    // that capture and loopback state do not carry over between tests.
    void SetUp() override {
        TicTest::SetUp();
        TIC::SwitchCamera("");
        core().systemAudioLoopbackOn = false;
        core().customSystemAudioLoopbackOn = false;
        core().screenCapturing = false;
    }

    // The liteav calls journalled since the test began, as "fn args" with compact arguments,
    // without the cloud's accessors.
    std::vector<std::string> trtcCalls() const {
        // getDeviceManager and getAudioEffectManager are skipped because they only hand out
        // objects and would clutter every expected list.
        std::vector<std::string> lines;
        for (const Json::Value& call : journal.calls("liteav")) {
            const std::string fn = call["fn"].asString();
            if (fn != "getDeviceManager" && fn != "getAudioEffectManager") {
                lines.push_back(fn + " " + compact(call["args"]));
            }
        }
        return lines;
    }
    std::vector<std::string> trtcNames() const {
        std::vector<std::string> names;
        for (const std::string& line : trtcCalls()) {
            // Keeps only the function name, which is the text before the first space of "fn args".
            names.push_back(line.substr(0, line.find(' ')));
        }
        return names;
    }
    // Opening the journal with "w" truncates it, so calls made before this point drop out of later
    // checks.
    void restartJournal() { std::fclose(std::fopen(journalPath().c_str(), "w")); }
};

TEST_F(TicMediaTest, ScriptedDevicesAreListedAndTheCameraIsChosenByItsName) {
    // Cameras are scripted under type 2 and microphones under type 0, which matches the type 2
    // recorded for the camera's setCurrentDevice below.
    ASSERT_EQ(tarnTrtcSetDevices(2, R"([{"id":"/dev/video0","name":"高清 摄像头 ①"},{"id":"/dev/video1","name":"USB"}])"), 0);
    ASSERT_EQ(tarnTrtcSetDevices(0, R"([{"id":"mic-1","name":"麦克风"}])"), 0);

    // Camera and microphone lists give names only, on one line. The Get functions return Key/Value
    // pairs of device id and name.
    EXPECT_EQ(taken(TIC::UpdateCameraList()), "[ \"高清 摄像头 ①\", \"USB\" ]\n");
    EXPECT_EQ(taken(TIC::UpdateMicList()), "[ \"麦克风\" ]\n");
    EXPECT_EQ(taken(TIC::GetMicList()), "[\n   {\n      \"Key\" : \"mic-1\",\n      \"Value\" : \"麦克风\"\n   }\n]\n");
    EXPECT_EQ(taken(TIC::GetCurrentMic()), "{\n   \"Key\" : \"mic-1\",\n   \"Value\" : \"麦克风\"\n}\n");
    EXPECT_EQ(taken(TIC::GetCurrentCamera()),
              "{\n   \"Key\" : \"/dev/video0\",\n   \"Value\" : \"高清 摄像头 ①\"\n}\n");

    restartJournal();
    TIC::SetHWND(77);
    // Turning the camera on selects the first listed camera by its name, not its /dev path. It
    // then starts the preview in window 77 and unmutes video; turning it off stops the preview and
    // mutes video.
    EXPECT_TRUE(TIC::ToggleCamera(true));
    EXPECT_STREQ(core().cameraId, "高清 摄像头 ①");
    EXPECT_TRUE(TIC::ToggleCamera(false));
    TIC::SwitchCamera("USB");
    EXPECT_TRUE(TIC::ToggleCamera(true));
    EXPECT_EQ(trtcCalls(), (std::vector<std::string>{
                               R"(setCurrentDevice {"deviceId":"高清 摄像头 ①","type":2})",
                               R"(startLocalPreview {"window":77})", R"(muteLocalVideo {"mute":false})",
                               R"(stopLocalPreview {})", R"(muteLocalVideo {"mute":true})",
                               R"(setCurrentDevice {"deviceId":"USB","type":2})", R"(startLocalPreview {"window":77})",
                               R"(muteLocalVideo {"mute":false})"}));
}

// Empty device lists make every getter return the JSON "null\n". Turning the camera on or off then
// answers false, makes no liteav call, and leaves cameraId empty.
TEST_F(TicMediaTest, WithoutDevicesTheListsAreNullAndTheCameraStaysOff) {
    ASSERT_EQ(tarnTrtcSetDevices(2, "[]"), 0);
    ASSERT_EQ(tarnTrtcSetDevices(0, "[]"), 0);
    EXPECT_EQ(taken(TIC::UpdateCameraList()), "null\n");
    EXPECT_EQ(taken(TIC::UpdateMicList()), "null\n");
    EXPECT_EQ(taken(TIC::GetMicList()), "null\n");
    EXPECT_EQ(taken(TIC::GetCurrentMic()), "null\n");
    EXPECT_EQ(taken(TIC::GetCurrentCamera()), "null\n");
    restartJournal();
    EXPECT_FALSE(TIC::ToggleCamera(true));
    EXPECT_FALSE(TIC::ToggleCamera(false));
    EXPECT_EQ(trtcCalls(), std::vector<std::string>());
    EXPECT_STREQ(core().cameraId, "");
}

// The exit code is 1 when the toggle reported success, so only a false answer lets the child exit
// with 0.
int toggleBeforeAnyListRole() {
    const bool answered = TIC::ToggleCamera(true);
    std::printf("toggle %d\n", answered ? 1 : 0);
    return answered ? 1 : 0;
}
[[maybe_unused]] const bool toggleRoleRegistered = registerChildRole("tic.toggleBeforeList", toggleBeforeAnyListRole);

// The child scripts a camera through TARN_TRTC_DEVICES but never reads a device list. The toggle
// must still answer false, and the journal written in the temporary folder must contain no
// startLocalPreview.
TEST(TicMediaFreshTest, ToggleCameraBeforeAnyListAnswersFalse) {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "tic.toggleBeforeList");
    environment.insert("TARN_SDK_JOURNAL", folder.filePath("journal.jsonl"));
    environment.insert("TARN_TRTC_DEVICES", R"({"camera":[{"id":"c","name":"cam"}]})");
    const ChildResult child = runChild(QString::fromStdString(ownExecutable()), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0) << child.standardOutput.toStdString();
    EXPECT_TRUE(child.standardOutput.contains("toggle 0\n"));
    for (const Json::Value& call : SdkJournalReader(folder.filePath("journal.jsonl").toStdString()).calls("liteav")) {
        EXPECT_NE(call["fn"].asString(), "startLocalPreview");
    }
}

// One screen-capture case. A window of 0 captures the first scripted screen source, while a
// non-zero window is used as the source id with type 0 and no highlight.
struct CaptureRow {
    int window, frameRate, bitRate, width;
    bool mouse, systemAudio;
    const char* screens;     // scripted screen sources
    const char* encoder;     // expected {videoResolution, videoFps, videoBitrate}, or "" for no capture
    const char* source;      // expected {type, sourceId}
    bool highlight;
};

// Width picks the expected resolution value: 640 gives 108, 1280 and 1024 give 112, 1920 gives
// 114, and 960 gives 64. A zero frame rate, bitrate or width falls back to "64 16 800" as a whole.
// The last row has no window and no screen sources, so nothing is captured.
const CaptureRow kCaptureRows[] = {
    {0, 20, 1500, 640, true, false, R"([{"type":1,"id":9001}])", "108 20 1500", "1 9001", true},
    {0, 20, 1500, 960, false, true, R"([{"type":1,"id":9001},{"type":1,"id":9002}])", "64 20 1500", "1 9001", true},
    {0, 20, 1500, 1280, true, false, R"([{"type":1,"id":5}])", "112 20 1500", "1 5", true},
    {0, 20, 1500, 1920, true, false, R"([{"type":1,"id":5}])", "114 20 1500", "1 5", true},
    {0, 20, 1500, 1024, true, false, R"([{"type":1,"id":5}])", "112 20 1500", "1 5", true},
    {0, 0, 1500, 1920, true, false, R"([{"type":1,"id":5}])", "64 16 800", "1 5", true},
    {0, 20, 0, 640, true, false, R"([{"type":1,"id":5}])", "64 16 800", "1 5", true},
    {0, 20, 1500, 0, true, false, R"([{"type":1,"id":5}])", "64 16 800", "1 5", true},
    {4242, 30, 2000, 1280, false, true, "[]", "112 30 2000", "0 4242", false},
    {0, 20, 1500, 640, true, true, "[]", "", "", false},
};

TEST_F(TicMediaTest, StartScreenCaptureChoosesEncoderSourceAndLoopback) {
    for (const CaptureRow& row : kCaptureRows) {
        SCOPED_TRACE(std::to_string(row.window) + " " + std::to_string(row.frameRate) + " " +
                     std::to_string(row.bitRate) + " " + std::to_string(row.width) + " " + row.screens);
        // The flags are reset and the journal truncated for each row, so a capture started by the
        // previous row cannot hide this row's calls.
        ASSERT_EQ(tarnTrtcSetScreenSources(row.screens), 0);
        core().systemAudioLoopbackOn = false;
        core().screenCapturing = false;
        restartJournal();
        testing::internal::CaptureStdout();
        TIC::StartScreenCapture(row.window, row.frameRate, row.bitRate, row.width, row.mouse, row.systemAudio);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::vector<std::string> names = trtcNames();
        // The source query is removed because only the capture steps, and their order, are being
        // compared.
        names.erase(std::remove(names.begin(), names.end(), "getScreenCaptureSources"), names.end());
        // A row with no encoder expects no capture call at all, some printed explanation, and both
        // status flags still false.
        if (*row.encoder == '\0') {
            EXPECT_EQ(names, std::vector<std::string>());
            EXPECT_FALSE(printed.empty());
            EXPECT_FALSE(TIC::GetScreenCaptureStatus());
            EXPECT_FALSE(TIC::GetSystemAudioLoopbackStatus());
            continue;
        }
        std::vector<std::string> expected = {"callExperimentalAPI", "setSubStreamEncoderParam",
                                             "selectScreenCaptureTarget", "startScreenCapture"};
        if (row.systemAudio) {
            expected.insert(expected.end(), {"startSystemAudioLoopback", "setSystemAudioLoopbackVolume"});
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(journal.calls("liteav", "callExperimentalAPI")[0]["args"]["jsonStr"].asString(),
                  "{\"api\":\"setWindowCaptureStrategy\",\"params\":{\"strategy\":1}}");
        // The sub-stream encoder and the capture start must get the same resolution, rate and
        // bitrate, each with resMode 0.
        for (const Json::Value& param : {journal.calls("liteav", "setSubStreamEncoderParam")[0]["args"]["params"],
                                         journal.calls("liteav", "startScreenCapture")[0]["args"]["encParam"]}) {
            EXPECT_EQ(std::to_string(param["videoResolution"].asInt()) + " " + std::to_string(param["videoFps"].asInt()) +
                          " " + std::to_string(param["videoBitrate"].asInt()),
                      row.encoder);
            EXPECT_EQ(param["resMode"].asInt(), 0);
        }
        const Json::Value select = journal.calls("liteav", "selectScreenCaptureTarget")[0]["args"];
        EXPECT_EQ(std::to_string(select["source"]["type"].asInt()) + " " +
                      std::to_string(select["source"]["sourceId"].asInt64()),
                  row.source);
        EXPECT_EQ(select["property"]["enableHighLight"].asBool(), row.highlight);
        EXPECT_EQ(select["property"]["enableCaptureMouse"].asBool(), row.mouse);
        EXPECT_EQ(compact(select["captureRect"]), R"({"bottom":0,"left":0,"right":0,"top":0})");
        const Json::Value start = journal.calls("liteav", "startScreenCapture")[0]["args"];
        EXPECT_EQ(start["rendView"].asInt(), 0);
        EXPECT_EQ(start["streamType"].asInt(), 2);
        EXPECT_TRUE(TIC::GetScreenCaptureStatus());
        EXPECT_EQ(TIC::GetSystemAudioLoopbackStatus(), row.systemAudio);
    }
}

// The rectangle is given as x, y, width, height and recorded as edges: left 10, top 20, right 10 +
// 300 = 310, bottom 20 + 200 = 220. The encoder uses the 64/16/800 values, and system-audio
// loopback is started at volume 150.
TEST_F(TicMediaTest, BoardCaptureSharesTheRectangleWithSystemAudio) {
    TIC::StartBoardCapture(10, 20, 300, 200);
    EXPECT_EQ(trtcCalls(), (std::vector<std::string>{
                               R"(setSubStreamEncoderParam {"params":{"enableAdjustRes":false,"minVideoBitrate":0,"resMode":0,"videoBitrate":800,"videoFps":16,"videoResolution":64}})",
                               R"(selectScreenCaptureTarget {"captureRect":{"bottom":220,"left":10,"right":310,"top":20},"property":{"enableCaptureChildWindow":false,"enableCaptureMouse":true,"enableHighLight":true,"enableHighPerformance":true,"highLightColor":0,"highLightWidth":0},"source":{"sourceId":0,"sourceName":null,"type":1}})",
                               R"(startScreenCapture {"encParam":{"enableAdjustRes":false,"minVideoBitrate":0,"resMode":0,"videoBitrate":800,"videoFps":16,"videoResolution":64},"rendView":0,"streamType":2})",
                               R"(startSystemAudioLoopback {"deviceName":null})",
                               R"(setSystemAudioLoopbackVolume {"volume":150})"}));
    EXPECT_TRUE(TIC::GetScreenCaptureStatus());
    EXPECT_TRUE(TIC::GetSystemAudioLoopbackStatus());
}

// Each row: the steps taken from a clean state, the loopback calls they make, then the flags.
struct LoopbackRow {
    const char* steps;  // S start loopback, s stop it, C start custom, c stop custom, X stop capture
    const char* calls;  // + startSystemAudioLoopback, - stopSystemAudioLoopback
    bool loopbackOn, customOn;
};

// Plain stop ("Cs") and stopping the capture ("CX") both leave a custom loopback running, while
// "Cc" stops it. Stopping with nothing started ("s") still calls stop once, and "CcS" starts the
// loopback again.
const LoopbackRow kLoopbackRows[] = {
    {"S", "+", true, false},   {"Ss", "+-", false, false}, {"C", "+", true, true},  {"Cs", "+", true, true},
    {"Cc", "+-", false, false}, {"CX", "+", true, true},   {"SX", "+-", false, false}, {"CcS", "+-+", true, false},
    {"s", "-", false, false},
};

TEST_F(TicMediaTest, TheCustomLoopbackKeepsTheSystemAudioUntilItsOwnStop) {
    for (const LoopbackRow& row : kLoopbackRows) {
        SCOPED_TRACE(row.steps);
        core().systemAudioLoopbackOn = false;
        core().customSystemAudioLoopbackOn = false;
        restartJournal();
        for (const char* step = row.steps; *step != '\0'; ++step) {
            switch (*step) {
                case 'S': TIC::ToggleSystemAudioLoopback(true); break;
                case 's': TIC::ToggleSystemAudioLoopback(false); break;
                case 'C': TIC::ToggleCustomSystemAudioLoopback(true); break;
                case 'c': TIC::ToggleCustomSystemAudioLoopback(false); break;
                // Every character other than S, s, C and c, such as X in the table, stops the
                // screen capture.
                default: TIC::StopScreenCapture(); break;
            }
        }
        std::string calls;
        for (const std::string& name : trtcNames()) {
            calls += name == "startSystemAudioLoopback" ? "+" : name == "stopSystemAudioLoopback" ? "-" : "";
        }
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(TIC::GetSystemAudioLoopbackStatus(), row.loopbackOn);
        EXPECT_EQ(core().customSystemAudioLoopbackOn.load(), row.customOn);
        EXPECT_FALSE(TIC::GetScreenCaptureStatus());
    }
}

class TicMixTest : public TicMediaTest {
protected:
    // TARN_CONFIG is unset and the settings reloaded so that the test's ini file does not affect
    // later tests. The temporary folder is removed only after this runs.
    void TearDown() override {
        unsetenv("TARN_CONFIG");
        DeploymentSettings::reload();
        TicMediaTest::TearDown();
    }
    QTemporaryDir folder;
};

TEST_F(TicMixTest, TheMixLayoutTakesTheDeploymentAccountAndPlacesTheCamera) {
    const std::string ini = folder.filePath("tarn.ini").toStdString();
    std::FILE* file = std::fopen(ini.c_str(), "w");
    std::fputs("[Trtc]\nMixAppId=1258000001\nMixBizId=93155\n", file);
    std::fclose(file);
    setenv("TARN_CONFIG", ini.c_str(), 1);
    DeploymentSettings::reload();

    // The first argument is not used: "ignored" and nullptr give the same account. With the camera
    // on, the camera is placed at left 749, right 960, top 0, bottom 158, above the full 960x720
    // screen (zOrder 2 over 1). Without it, only the screen entry remains.
    TIC::SetMixTranscodingConfig("ignored", "房间-1", "stream-1", true);
    TIC::SetMixTranscodingConfig(nullptr, "房间-1", "stream-2", false);
    const std::vector<Json::Value> configs = journal.calls("liteav", "setMixTranscodingConfig");
    ASSERT_EQ(configs.size(), 2u);
    const std::string common =
        R"("appId":1258000001,"audioBitrate":64,"audioChannels":1,"audioSampleRate":48000,"backgroundColor":16777215,"bizId":93155,)";
    const std::string screen =
        R"({"rect":{"bottom":720,"left":0,"right":960,"top":0},"roomId":"房间-1","soundLevel":100,"streamType":2,"userId":"$PLACE_HOLDER_LOCAL_SUB$","zOrder":1})";
    EXPECT_EQ(compact(configs[0]["args"]["config"]),
              "{" + common +
                  R"("mixUsersArray":[{"rect":{"bottom":158,"left":749,"right":960,"top":0},"roomId":"房间-1","soundLevel":100,"streamType":0,"userId":"$PLACE_HOLDER_LOCAL_MAIN$","zOrder":2},)" +
                  screen +
                  R"(],"mixUsersArraySize":2,"mode":3,"streamId":"stream-1","videoBitrate":0,"videoFramerate":15,"videoGOP":2,"videoHeight":720,"videoWidth":960})");
    EXPECT_EQ(compact(configs[1]["args"]["config"]),
              "{" + common + R"("mixUsersArray":[)" + screen +
                  R"(],"mixUsersArraySize":1,"mode":3,"streamId":"stream-2","videoBitrate":0,"videoFramerate":15,"videoGOP":2,"videoHeight":720,"videoWidth":960})");
}

// When the ini file is missing, a warning naming both MixAppId and MixBizId is printed and both
// ids fall to 0.
TEST_F(TicMixTest, WithoutTheAccountTheIdsAreZeroAndAWarningSaysSo) {
    setenv("TARN_CONFIG", folder.filePath("missing.ini").toUtf8().constData(), 1);
    DeploymentSettings::reload();
    testing::internal::CaptureStdout();
    TIC::SetMixTranscodingConfig("", "1", "s", false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("MixAppId"), std::string::npos) << printed;
    EXPECT_NE(printed.find("MixBizId"), std::string::npos) << printed;
    const Json::Value config = journal.calls("liteav", "setMixTranscodingConfig")[0]["args"]["config"];
    EXPECT_EQ(config["appId"].asInt(), 0);
    EXPECT_EQ(config["bizId"].asInt(), 0);
}

// GetScreenList and GetVodFileInfo return the same constant texts before and after a board
// capture, and for any input including null. The four experimental-API texts are compared byte for
// byte, including their differing enable values and spacing.
TEST_F(TicMediaTest, ConstantTextsAndExperimentalCallsAreExact) {
    EXPECT_STREQ(TIC::GetScreenList(), "{}");
    EXPECT_STREQ(TIC::GetVodFileInfo("anything"), "");
    EXPECT_EQ(TIC::GetTRTCVersion(), core().GetTRTCCloud()->getSDKVersion());
    TIC::StartBoardCapture(0, 0, 1, 1);
    EXPECT_STREQ(TIC::GetScreenList(), "{}");
    EXPECT_STREQ(TIC::GetVodFileInfo(nullptr), "");

    restartJournal();
    TIC::OpenAGC();
    TIC::CloseAGC();
    TIC::EnableAudioNS();
    TIC::CallExperimentalAPI();
    std::vector<std::string> texts;
    for (const Json::Value& call : journal.calls("liteav", "callExperimentalAPI")) {
        texts.push_back(call["args"]["jsonStr"].asString());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "{\"api\":\"enableAudioAGC\",\"params\":{\"enable\":true}}",
                         "{\"api\":\"enableAudioAGC\",\"params\":{\"enable\":0}}",
                         "{\"api\":\"enableAudioANS\",\"params\":{\"enable\":1,\"level\":100}}",
                         "{\"api\": \"sendJsonCMD\",\"params\" :{\"jsonParam\": {\"cmd\": "
                         "\"MuteBypassStreamAudioReq\",\"data\" :{\"uint32_if_aux_mute\":1}} }}"}));
}

// A style of 5 arrives as 1 and 0 as 0. The watermark is always 128x128. "举手" is 6 bytes in UTF-8
// and is sent ordered and reliable. A remote view also unmutes all remote audio and sets fill mode
// 0, and a muted mic sets the capture volume to 0 while the loopback volume is 150.
TEST_F(TicMediaTest, CallsPassTheirArgumentsOnConverted) {
    TIC::SetBeautyStyle(5, 1, 2, 3);
    TIC::SetBeautyStyle(0, 4, 5, 6);
    TIC::SetWaterMark("水印.png", 0.25, 0.5, 0.75);
    TIC::SendCustomCmdMsg("举手");
    TIC::StartRemoteView("学生", 31);
    TIC::SwitchLocalVideoRender(false);
    TIC::ToggleMic(false);
    TIC::SetVideoParam(8);
    TIC::startSpeedTest(1400000001, "u", "very-secret-signature");
    EXPECT_EQ(trtcCalls(), (std::vector<std::string>{
        R"(setBeautyStyle {"beauty":1,"ruddiness":3,"style":1,"white":2})",
        R"(setBeautyStyle {"beauty":4,"ruddiness":6,"style":0,"white":5})",
        R"(setWaterMark {"fWidthRatio":0.25,"isVisibleWithoutCapture":false,"nHeight":128,"nWidth":128,"srcData":"水印.png","srcType":0,"streamType":0,"xOffset":0.5,"yOffset":0.75})",
        R"(sendCustomCmdMsg {"cmdId":1,"data":"举手","dataSize":6,"ordered":true,"reliable":true})",
        R"(startRemoteView {"rendView":31,"userId":"学生"})", R"(muteAllRemoteAudio {"mute":false})",
        R"(setRemoteViewFillMode {"mode":0,"userId":"学生"})",
        R"(setLocalVideoRenderCallback {"bufferType":0,"callback":false,"pixelFormat":0})",
        R"(setAudioCaptureVolume {"volume":0})", R"(setSystemAudioLoopbackVolume {"volume":150})",
        R"(setVideoEncoderParam {"params":{"enableAdjustRes":false,"minVideoBitrate":0,"resMode":0,"videoBitrate":400,"videoFps":60,"videoResolution":60}})",
        R"(startSpeedTest {"sdkAppId":1400000001,"userId":"u","userSig":{"length":21,"secret":true}})"}));
    // The user signature is journalled only as its length, 21, and the whole journal text must not
    // contain it.
    EXPECT_EQ(journal.text().find("very-secret"), std::string::npos);
}

// Turning a render switch on registers a callback with buffer and pixel type 1, and turning it off
// clears it back to 0. Removing the listener unregisters the kept adapter.
TEST_F(TicMediaTest, RenderSwitchesHandOverTheKeptTrtcAdapter) {
    RecordingUniversalCallback universal;
    TIC::AddTRTCCloudListener(&universal);
    restartJournal();
    TIC::SwitchLocalVideoRender(true);
    TIC::SwitchRemoteVideoRender("远端", true);
    TIC::SwitchRemoteVideoRender("远端", false);
    TIC::RemoveTRTCCloudListener();
    EXPECT_EQ(trtcCalls(), (std::vector<std::string>{
        R"(setLocalVideoRenderCallback {"bufferType":1,"callback":true,"pixelFormat":1})",
        R"(setRemoteVideoRenderCallback {"bufferType":1,"callback":true,"pixelFormat":1,"userId":"远端"})",
        R"(setRemoteVideoRenderCallback {"bufferType":0,"callback":false,"pixelFormat":0,"userId":"远端"})",
        R"(removeCallback {"callback":true})"}));
}

// A non-ASCII path is passed as a wide string and must reach startPlayMusic as the same UTF-8
// path. Both music ids register the same observer object, shown by the equal observerNumber. The
// 200-unit file reports progress at 50, 100 and 150 and then completes, while the missing file
// fails at start with -4001.
TEST_F(TicMediaTest, MusicPlaysFromANonAsciiPathWithOneObserverForEveryId) {
    QTemporaryDir folder;
    const QString path = folder.filePath("课堂 音乐 ♪.wav");
    ASSERT_TRUE(writeSilentWav(path.toStdString(), 200));
    JsonEventLog& events = JsonEventLog::instance();
    events.clear();
    events.open();
    TIC::StartPlayMusic(7, path.toStdWString().c_str());
    // Waits for the playback callbacks to be delivered before the next start or the event check.
    drain();
    TIC::StartPlayMusic(8, (folder.filePath("不存在.wav")).toStdWString().c_str());
    drain();
    events.close();

    const std::vector<Json::Value> starts = journal.calls("liteav", "startPlayMusic");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(compact(starts[0]["args"]["musicParam"]),
              R"({"endTimeMS":0,"id":7,"isShortFile":true,"loopCount":0,"path":")" + path.toStdString() +
                  R"(","publish":true,"startTimeMS":0})");
    const std::vector<Json::Value> observers = journal.calls("liteav", "setMusicObserver");
    ASSERT_EQ(observers.size(), 2u);
    EXPECT_EQ(observers[0]["args"]["musicId"].asInt(), 7);
    EXPECT_TRUE(observers[0]["args"]["observer"].asBool());
    EXPECT_EQ(observers[0]["args"]["observerNumber"], observers[1]["args"]["observerNumber"]);

    std::vector<std::string> actions;
    for (const Json::Value& event : events.events()) {
        actions.push_back(compact(event));
    }
    EXPECT_EQ(actions, (std::vector<std::string>{
                           R"({"Action":"OnStartPlayAudio","errCode":0,"id":7})",
                           R"({"Action":"OnPlayAudioProgress","durationMS":200,"progressMS":50})",
                           R"({"Action":"OnPlayAudioProgress","durationMS":200,"progressMS":100})",
                           R"({"Action":"OnPlayAudioProgress","durationMS":200,"progressMS":150})",
                           R"({"Action":"OnPlayAudioComplete","errCode":0,"id":7})",
                           R"({"Action":"OnStartPlayAudio","errCode":-4001,"id":8})"}));
}

// The log folder is created, and a second call with the existing folder repeats both liteav calls
// without adding entries. Exactly one entry, named 日志, remains in the temporary folder.
TEST_F(TicMediaTest, SetLogMakesTheFolderAndPointsTrtcThere) {
    QTemporaryDir folder;
    const std::string logs = folder.filePath("日志").toStdString();
    TIC::SetLog(logs.c_str());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(logs)).isDir());
    TIC::SetLog(logs.c_str());
    EXPECT_EQ(trtcCalls(), (std::vector<std::string>{R"(setLogDirPath {"path":")" + logs + R"("})",
                                                     R"(setLogLevel {"level":1})",
                                                     R"(setLogDirPath {"path":")" + logs + R"("})",
                                                     R"(setLogLevel {"level":1})"}));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"日志"});
}

// With no frame supplied, SetLiveFrame prints a message and makes no liteav call.
TEST_F(TicMediaTest, SetLiveFrameSendsNothingWithoutAFrameAndSaysSo) {
    testing::internal::CaptureStdout();
    TIC::SetLiveFrame();
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(trtcCalls(), std::vector<std::string>());
}

}  // namespace
