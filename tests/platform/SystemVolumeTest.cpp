/*
 * Tests reading and setting the system volume against a private PulseAudio server that the fixture
 * starts, and checks each result against what pactl reports for the test sink. sinkState parses
 * pactl's per-channel output. setRaw and setMute change the sink directly, so a test can set up a
 * state before it calls the code under test. A last test has no working server and checks that
 * both calls fail within a time bound.
 */
#include "platform/SystemVolume.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/PulseServer.h"

namespace {

// What pactl shows of the test sink: each channel's raw volume and percentage, and its mute.
struct SinkState {
    std::vector<int> raw;
    std::vector<int> percent;
    bool muted = false;
};

SinkState sinkState(const PulseServer& server)
{
    SinkState state;
    const QString volume = server.pactl({"get-sink-volume", PulseServer::SinkName}).value_or(QString());
    // pactl shows each channel as its raw volume, a slash and a percentage, and one match per
    // channel fills both vectors in channel order. A failed pactl call gives an empty string, and
    // so empty vectors and muted false.
    QRegularExpressionMatchIterator channels = QRegularExpression(R"((\d+) /\s*(\d+)%)").globalMatch(volume);
    while (channels.hasNext()) {
        const QRegularExpressionMatch channel = channels.next();
        state.raw.push_back(channel.captured(1).toInt());
        state.percent.push_back(channel.captured(2).toInt());
    }
    state.muted = server.pactl({"get-sink-mute", PulseServer::SinkName}).value_or(QString()).contains("yes");
    return state;
}

class SystemVolumeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning()) << "the private PulseAudio server did not start"; }

    void setRaw(int left, int right)
    {
        ASSERT_TRUE(server.pactl({"set-sink-volume", PulseServer::SinkName, QString::number(left), QString::number(right)}));
    }

    void setMute(bool muted)
    {
        ASSERT_TRUE(server.pactl({"set-sink-mute", PulseServer::SinkName, muted ? "1" : "0"}));
    }

    PulseServer server;
    // Members are constructed in declaration order, so server already exists when address reads
    // server.address().
    PulseServerAddress address{server.address()};
};

} // namespace

TEST_F(SystemVolumeTest, EveryLevelReadsBackAsItselfAlsoInPactl)
{
    for (int level = 0; level <= 100; ++level) {
        ASSERT_TRUE(platform::setSystemVolume(level)) << level;
        EXPECT_EQ(platform::systemVolume(), std::optional<int>(level));
        EXPECT_EQ(sinkState(server).percent, std::vector<int>({level, level})) << level;
    }
    struct Case {
        int level;
        int set;
    };
    // Levels outside 0..100 are still accepted and clamped: 150 and 101 give 100, and -5 and -1000
    // give 0.
    for (const Case& c : std::vector<Case>{{150, 100}, {101, 100}, {-5, 0}, {-1000, 0}}) {
        EXPECT_TRUE(platform::setSystemVolume(c.level)) << c.level;
        EXPECT_EQ(platform::systemVolume(), std::optional<int>(c.set)) << c.level;
        EXPECT_EQ(sinkState(server).percent, std::vector<int>({c.set, c.set})) << c.level;
    }
}

TEST_F(SystemVolumeTest, ReadingTakesTheLoudestChannelTruncatedAndAtMostAHundred)
{
    struct Case {
        int left;
        int right;
        int read;
    };
    // The expected reading is the louder channel as a share of 65536, truncated and capped at 100.
    // For example, 24183 / 65536 = 0.369 gives 36, 65535 gives 99.998 and so 99, and 98304 is 150
    // capped to 100.
    const std::vector<Case> cases = {
        {24183, 24183, 36}, // 0.369 of the full volume
        {10000, 24183, 36},
        {24183, 0, 36},
        {65535, 65535, 99},
        {65536, 30000, 100},
        {98304, 98304, 100}, // 150 %, above what the slider reaches
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        setRaw(c.left, c.right);
        EXPECT_EQ(platform::systemVolume(), std::optional<int>(c.read)) << c.left << " " << c.right;
    }
}

TEST_F(SystemVolumeTest, SettingKeepsTheBalanceAndLeavesTheMuteAlone)
{
    setRaw(20000, 40000);
    setMute(true);
    ASSERT_TRUE(platform::setSystemVolume(50));
    SinkState state = sinkState(server);
    // Setting 50 moves the louder channel to 32768, half of 65536, and scales the other channel by
    // the same factor: 20000 × 32768 / 40000 = 16384.
    EXPECT_EQ(state.raw, std::vector<int>({16384, 32768}));
    EXPECT_TRUE(state.muted);

    setMute(false);
    ASSERT_TRUE(platform::setSystemVolume(0));
    state = sinkState(server);
    EXPECT_EQ(state.raw, std::vector<int>({0, 0}));
    EXPECT_FALSE(state.muted);

    // From silence there is no balance left to keep: every channel gets the level.
    ASSERT_TRUE(platform::setSystemVolume(25));
    // 25 percent of 65536 is 16384, and both channels get it.
    EXPECT_EQ(sinkState(server).raw, std::vector<int>({16384, 16384}));
}

TEST(SystemVolumeWithoutDevice, NoServerNoSinkOrNoAnswerIsNoDeviceWithinTheBound)
{
    QTemporaryDir empty;
    PulseServer sinkless(false);
    ASSERT_TRUE(sinkless.isRunning());
    SilentPulseServer silent;
    ASSERT_FALSE(silent.serverAddress.isEmpty());
    struct Case {
        const char* name;
        QString address;
    };
    const std::vector<Case> cases = {
        {"no server", "unix:" + empty.filePath("missing")},
        {"server without a sink", sinkless.address()},
        {"server that never answers", silent.serverAddress},
    };
    // Generous for a loaded machine; a wait without a bound would never end.
    const qint64 limitMs = platform::VolumeCallBoundMs + 3000;
    for (const Case& c : cases) {
        PulseServerAddress address(c.address);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(platform::setSystemVolume(50)) << c.name;
        // restart returns the elapsed time and starts the timer again, so setSystemVolume and
        // systemVolume are each held to the limit on their own.
        EXPECT_LT(timer.restart(), limitMs) << c.name;
        EXPECT_EQ(platform::systemVolume(), std::nullopt) << c.name;
        EXPECT_LT(timer.elapsed(), limitMs) << c.name;
    }
}
