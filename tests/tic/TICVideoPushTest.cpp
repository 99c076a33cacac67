#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "TIC.h"
#include "TicFixture.h"

namespace {

// In TRTC room 1001 as "teacher".
class VideoPushTest : public TicTest {
protected:
    // Opens classroom 1001 with TRTC enabled, then joins it with scene 0; the assertion ends the
    // test at once when the join did not reach the TRTC room, so later checks cannot fail for that
    // unrelated reason.
    void SetUp() override {
        TicTest::SetUp();
        openTrtcClassroom();
        TICClassroomOption option;
        option.scene = 0;
        join(1001, option);
        ASSERT_TRUE(core().isInTrtcRoom());
    }

    void push(unsigned width, unsigned height, int targetHeight) {
        // Four bytes a pixel, matching the BGRA size the dropped-frame rows test against; the
        // width is widened to size_t before multiplying, e.g. 640x480 gives 1,228,800 bytes. The
        // pixels stay zero and are never inspected.
        std::vector<char> pixels(static_cast<size_t>(width) * height * 4);
        // The length passed is always the buffer's full size, so only the shape and the target
        // height vary between pushes.
        core().PushVideoFrame(pixels.data(), width, height, static_cast<unsigned>(pixels.size()), targetHeight);
    }

    // Each journal record here holds the encoder fields under args.params.
    std::vector<Json::Value> encoders() const { return journal.calls("liteav", "setSubStreamEncoderParam"); }
    size_t framesSent() const { return journal.calls("liteav", "sendCustomVideoData").size(); }
};

}  // namespace

// The second stream's encoder for the first frame's shape and target height.
struct EncoderRow {
    // Shape of the first frame pushed.
    unsigned width;
    unsigned height;
    // Height asked for in PushVideoFrame, which may differ from the frame's own height.
    int targetHeight;
    // Expected videoResolution, compared as a raw integer.
    int resolution;
    unsigned bitrate;
};

// gtest names each parameter with this in its output, e.g. 1280x720@720, instead of printing the
// struct's bytes.
void PrintTo(const EncoderRow& row, std::ostream* out) {
    *out << row.width << "x" << row.height << "@" << row.targetHeight;
}

class EncoderTest : public VideoPushTest, public testing::WithParamInterface<EncoderRow> {};

// One push after StartPushVideo must leave exactly one encoder setting and one frame. Apart from
// the row's resolution and bitrate, the encoder fields are the same for every row: 20 fps, resMode
// 0, minimum bitrate 0 and no automatic resolution change.
TEST_P(EncoderTest, TheFirstFrameChoosesTheEncoderOfItsShape) {
    core().StartPushVideo();
    push(GetParam().width, GetParam().height, GetParam().targetHeight);
    const auto set = encoders();
    ASSERT_EQ(set.size(), 1u);
    const Json::Value& params = set[0]["args"]["params"];
    EXPECT_EQ(params["videoResolution"].asInt(), GetParam().resolution);
    EXPECT_EQ(params["videoBitrate"].asUInt(), GetParam().bitrate);
    EXPECT_EQ(params["videoFps"].asUInt(), 20u);
    EXPECT_EQ(params["resMode"].asInt(), 0);
    EXPECT_EQ(params["minVideoBitrate"].asUInt(), 0u);
    EXPECT_FALSE(params["enableAdjustRes"].asBool());

    const auto frames = journal.calls("liteav", "sendCustomVideoData");
    ASSERT_EQ(frames.size(), 1u);
    const Json::Value& frame = frames[0]["args"]["frame"];
    // Stream type, video format and buffer type are checked as raw integers from the journal,
    // while the shape and length must echo the push.
    EXPECT_EQ(frames[0]["args"]["streamType"].asInt(), 2);
    EXPECT_EQ(frame["videoFormat"].asInt(), 5);
    EXPECT_EQ(frame["bufferType"].asInt(), 1);
    EXPECT_EQ(frame["width"].asUInt(), GetParam().width);
    EXPECT_EQ(frame["height"].asUInt(), GetParam().height);
    // Unsigned arithmetic, e.g. 1280*720*4 = 3,686,400.
    EXPECT_EQ(frame["length"].asUInt(), GetParam().width * GetParam().height * 4);
    // Only checks that the journal marks data as present; the pixel bytes are not compared.
    EXPECT_TRUE(frame["data"].asBool());
}

// Several rows share a target height but differ in shape. For example, 640x480 and 641x480 at 480
// expect resolutions 62 and 110 at the same 900 bitrate, and 1280x720, 480x480 and 640x480 at 600
// all expect 108 at 550.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EncoderTest,
    testing::Values(EncoderRow{1280, 720, 720, 112, 1800}, EncoderRow{480, 480, 360, 7, 500},
                    EncoderRow{640, 480, 480, 62, 900}, EncoderRow{641, 480, 480, 110, 900},
                    EncoderRow{640, 480, 360, 60, 600}, EncoderRow{1280, 720, 360, 108, 900},
                    EncoderRow{300, 400, 480, 7, 500}, EncoderRow{960, 720, 720, 64, 1500},
                    EncoderRow{720, 720, 720, 7, 500}, EncoderRow{1280, 720, 600, 108, 550},
                    EncoderRow{480, 480, 600, 108, 550}, EncoderRow{640, 480, 600, 108, 550}));

// Shape here means aspect ratio. Pushes 1, 4 and 5 set the encoder, giving three settings. Push 4
// changes the target from 360 to 720, and push 5 goes from 16:9 to 4:3. Push 2 repeats push 1
// exactly, and push 3 keeps the 16:9 ratio and target at a larger size, so neither sets anything.
TEST_F(VideoPushTest, TheEncoderIsSetAgainOnlyWhenTheShapeOrTargetChanges) {
    core().StartPushVideo();
    push(640, 360, 360);
    push(640, 360, 360);
    push(1280, 720, 360); // the same shape, larger
    push(1280, 720, 720);
    push(640, 480, 720);
    EXPECT_EQ(encoders().size(), 3u);
    // Every frame is sent, whether or not the encoder changed.
    EXPECT_EQ(framesSent(), 5u);
}

// A board capture sets the second stream's encoder for itself: the next push sets its own again
// with its first frame, though the frames are of the shape pushed before.
TEST_F(VideoPushTest, EachPushSetsItsEncoderWhateverACaptureSetSince) {
    core().StartPushVideo();
    push(640, 360, 360);
    core().StopPushVideo();
    // The board capture records its own encoder setting, the second of the three.
    TIC::StartBoardCapture(0, 0, 640, 360);
    TIC::StopScreenCapture();
    core().StartPushVideo();
    // The restarted push repeats the earlier shape and target, yet it must still set the encoder
    // again.
    push(640, 360, 360);
    const auto set = encoders();
    ASSERT_EQ(set.size(), 3u);
    // The third setting equals the first and the capture's differs from both, so the push restored
    // its own parameters rather than keeping the capture's.
    EXPECT_EQ(set[2]["args"]["params"], set[0]["args"]["params"]);
    EXPECT_NE(set[1]["args"]["params"], set[0]["args"]["params"]);
}

// Frames that are dropped: outside the push, or that cannot hold width x height BGRA pixels.
struct Dropped {
    // Row label shown by PrintTo.
    const char* name;
    // Whether StartPushVideo is called before the frame.
    bool pushing;
    // When false, a null pointer is passed instead of the buffer.
    bool data;
    unsigned width;
    unsigned height;
    // Bytes subtracted from width*height*4 to form the length passed.
    long shortBy;
};

void PrintTo(const Dropped& dropped, std::ostream* out) { *out << dropped.name; }

class DroppedFrameTest : public VideoPushTest, public testing::WithParamInterface<Dropped> {};

TEST_P(DroppedFrameTest, NeverReachesTrtc) {
    if (GetParam().pushing) {
        core().StartPushVideo();
    }
    // Sized for 640x480, the largest row, so only the reported length, shape and pointer vary.
    std::vector<char> pixels(640 * 480 * 4);
    // For example, ShortByOneByte gives 640*480*4 - 1 = 1,228,799, one byte short of a full BGRA
    // frame; NoWidth and NoHeight give 0.
    const unsigned length = static_cast<unsigned>(GetParam().width * GetParam().height * 4 - GetParam().shortBy);
    core().PushVideoFrame(GetParam().data ? pixels.data() : nullptr, GetParam().width, GetParam().height, length, 480);
    EXPECT_EQ(framesSent(), 0u);
    // No encoder setting either, so a rejected frame must be refused before the first-frame
    // encoder choice is made.
    EXPECT_TRUE(encoders().empty());
}

// Each row breaks one condition and keeps the others: a push in progress, a buffer, and a full
// 640x480 length.
INSTANTIATE_TEST_SUITE_P(Frames, DroppedFrameTest,
                         testing::Values(Dropped{"NotPushing", false, true, 640, 480, 0},
                                         Dropped{"NoData", true, false, 640, 480, 0},
                                         Dropped{"NoWidth", true, true, 0, 480, 0},
                                         Dropped{"NoHeight", true, true, 640, 0, 0},
                                         Dropped{"ShortByOneByte", true, true, 640, 480, 1}));

TEST_F(VideoPushTest, AFrameOutsideTheRoomIsDropped) {
    core().StartPushVideo();
    // The quit comes while the push is still started; drain lets the quit's IM and TRTC work
    // finish before the room check.
    core().QuitClassroom(false, TICCallback());
    drain();
    ASSERT_FALSE(core().isInTrtcRoom());
    push(640, 480, 480);
    // A started push is not enough: outside the TRTC room the frame is not sent.
    EXPECT_EQ(framesSent(), 0u);
}

TEST_F(VideoPushTest, StoppingKeepsTheLoopbackOnlyWhenItWasAskedForOnItsOwn) {
    core().StartPushVideo();
    // Starting the push turns the system audio loopback on by itself, with custom capture enabled
    // on stream type 2.
    EXPECT_TRUE(core().systemAudioLoopbackOn);
    const auto capture = journal.calls("liteav", "enableCustomVideoCapture");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture[0]["args"]["streamType"].asInt(), 2);
    EXPECT_TRUE(capture[0]["args"]["enable"].asBool());
    // The loopback starts with no device name, and its volume is set to 150.
    EXPECT_TRUE(journal.calls("liteav", "startSystemAudioLoopback").at(0)["args"]["deviceName"].isNull());
    EXPECT_EQ(journal.calls("liteav", "setSystemAudioLoopbackVolume").at(0)["args"]["volume"].asUInt(), 150u);

    // Once the loopback is marked as asked for on its own, StopPushVideo leaves it running: the
    // flag stays true and no stop call is made, though custom capture is switched off.
    core().customSystemAudioLoopbackOn = true;
    core().StopPushVideo();
    EXPECT_TRUE(core().systemAudioLoopbackOn);
    EXPECT_TRUE(journal.calls("liteav", "stopSystemAudioLoopback").empty());
    EXPECT_FALSE(journal.calls("liteav", "enableCustomVideoCapture").at(1)["args"]["enable"].asBool());
    // After the stop, frames are dropped.
    push(640, 480, 480);
    EXPECT_EQ(framesSent(), 0u);

    // Without that mark, a start and stop pair stops the loopback, recorded exactly once.
    core().customSystemAudioLoopbackOn = false;
    core().StartPushVideo();
    core().StopPushVideo();
    EXPECT_FALSE(core().systemAudioLoopbackOn);
    EXPECT_EQ(journal.calls("liteav", "stopSystemAudioLoopback").size(), 1u);
}
