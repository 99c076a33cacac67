// The volume slots against a private PulseAudio server with a null sink, read back with pactl.

#include "webhost/WebHostFixture.h"

#include <climits>
#include <vector>

#include "modules/system/SystemUtil.h"
#include "support/PulseServer.h"

using ostrel_lumio::SystemUtil;

namespace {

// Returns what pactl printed, or an empty string when the call gave no value, so the text checks
// below fail plainly instead of reading an empty optional.
QString pactlOf(const PulseServer& server, const QStringList& arguments)
{
    return server.pactl(arguments).value_or(QString());
}

class VolumeSlotsTest : public testing::Test {
protected:
    // Every test here needs the fixture's web application; an assertion in SetUp stops the test
    // before its body runs.
    void SetUp() override { ASSERT_NE(webApplication(), nullptr); }

    SystemUtil module;
};

} // namespace

TEST_F(VolumeSlotsTest, LevelsAreLimitedReadBackAndLeaveMuteAlone)
{
    PulseServer server;
    ASSERT_TRUE(server.isRunning()) << "the private PulseAudio server did not start";
    const PulseServerAddress address(server.address());

    struct Case {
        int level;
        int set;
    };
    // Each pair is the requested level and the level expected back: values are held to 0..100, so
    // 150 and INT_MAX give 100, and -5 and INT_MIN give 0 with no overflow at the extremes.
    const std::vector<Case> cases = {{0, 0},     {1, 1},       {37, 37},  {99, 99}, {100, 100},
                                     {150, 100}, {INT_MAX, 100}, {-5, 0}, {INT_MIN, 0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(module.setVolumeLevel(c.level)) << c.level;
        EXPECT_EQ(module.getVolumeLevel(), c.set) << c.level;
        const QString shown = pactlOf(server, {"get-sink-volume", PulseServer::SinkName});
        // The expected percentage must appear exactly twice in pactl's output, e.g. " 37%" twice
        // for the level 37, which is what a two-channel sink at that level prints.
        EXPECT_EQ(shown.count(QStringLiteral(" %1%").arg(c.set)), 2) << c.level << " " << shown.toStdString();
    }
    // Zero is a level, not a mute; a muted device stays muted.
    EXPECT_TRUE(pactlOf(server, {"get-sink-mute", PulseServer::SinkName}).contains("no"));
    // The mute is set from outside the module, so a later level change must keep it and not clear
    // it.
    ASSERT_TRUE(server.pactl({"set-sink-mute", PulseServer::SinkName, "1"}));
    EXPECT_TRUE(module.setVolumeLevel(60));
    EXPECT_TRUE(pactlOf(server, {"get-sink-mute", PulseServer::SinkName}).contains("yes"));

    // 0.369 of the full volume reads as 36: truncated, not rounded.
    ASSERT_TRUE(server.pactl({"set-sink-volume", PulseServer::SinkName, "24183", "24183"}));
    // 24183 of PulseAudio's full volume 65536 is 0.369, i.e. 36.9 percent, and the expected answer
    // is 36.
    EXPECT_EQ(module.getVolumeLevel(), 36);
}

TEST_F(VolumeSlotsTest, NoServerOrNoSinkIsNoDevice)
{
    // The empty folder holds no socket, so the address built from it leads to no server at all.
    QTemporaryDir empty;
    {
        const PulseServerAddress address("unix:" + empty.filePath("native"));
        EXPECT_FALSE(module.setVolumeLevel(50));
        // With no device to talk to, setting reports failure and reading gives 0.
        EXPECT_EQ(module.getVolumeLevel(), 0);
    }
    // A running server without the null sink: the module must still answer as if there were no
    // device.
    PulseServer sinkless(false);
    ASSERT_TRUE(sinkless.isRunning());
    const PulseServerAddress address(sinkless.address());
    EXPECT_FALSE(module.setVolumeLevel(50));
    EXPECT_EQ(module.getVolumeLevel(), 0);
}
