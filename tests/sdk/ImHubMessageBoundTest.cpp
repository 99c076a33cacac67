#include "ImHubFixture.h"

#include "ImJson.h"
#include "WholeLines.h"

#include "support/ChildProcess.h"
#include "support/AddressSpaceLimit.h"
#include "support/ChildRoles.h"
#include "support/FileBytes.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

// A member's message is bounded in bytes and in values: one past the bound is refused at the send
// and a hub line past it is skipped unparsed, so what any message costs a member, in memory and in
// time holding the service's lock, grows at most with the bound, whatever the message's shape.

namespace {

using Clock = std::chrono::steady_clock;

// What a member may spend on hearing messages at the bound: a few hundred bound's worth of memory,
// and a hold of the service's lock far below what parsing a message past it takes.
constexpr long kPeakGrowthKiB = long(1024 * kImMessageMaxBytes) >> 10;
constexpr long long kLongestHoldMs = 1000;

long maxRssKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// TARN_TEST_USER creates TARN_TEST_GROUP (TARN_TEST_CREATE=1) or joins it, says "ready: <code>" and
// "join peak: <KiB>" (what the creation or join grew its peak memory by),
// and prints "got: <sender> <name>" for each group message of another until one named "last"
// (60 s at most); then "longest: <ms>", the longest a call that takes the service's lock waited,
// and "peak: <KiB>", how far its peak memory grew since it was ready.
int boundedMemberRole()
{
    Notifications heard;
    heard.registerAll();
    const char* user = std::getenv("TARN_TEST_USER");
    const std::string group = std::getenv("TARN_TEST_GROUP");
    if (TIMInit(1, "{}") != 0 || TIMLogin(user, "sig", nullptr, nullptr) != 0 || tarnImDrain(kDrainMs) != 0)
        return 2;
    // A join's look through the group's file is bounded as well.
    if (std::getenv("TARN_TEST_BOUND_THE_JOIN"))
        limitAddressSpaceToCurrentPlus(size_t(768) << 20);
    const long beforeJoinKiB = maxRssKiB();
    Completions done;
    const std::string params = "{\"create_group_param_group_id\":\"" + group + "\"}";
    done.call([&](auto cb, auto u) {
        return std::getenv("TARN_TEST_CREATE") ? TIMGroupCreate(params.c_str(), cb, u)
                                               : TIMGroupJoin(group.c_str(), nullptr, cb, u);
    });
    tarnImDrain(kDrainMs);
    std::printf("ready: %d\n", done.all().size() == 1 ? done.all()[0].code : -1);
    std::printf("join peak: %ld\n", maxRssKiB() - beforeJoinKiB);
    std::fflush(stdout);
    if (!std::getenv("TARN_TEST_BOUND_THE_JOIN"))
        limitAddressSpaceToCurrentPlus(size_t(768) << 20);
    const long readyKiB = maxRssKiB();

    std::atomic<bool> listening{true};
    std::atomic<long long> longest{0};
    std::thread probe([&] {
        while (listening) {
            const Clock::time_point start = Clock::now();
            // Takes the service's lock and changes nothing.
            tarnImNextReturn("TIMGetSDKVersion", 0);
            const long long took =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            longest = std::max(longest.load(), took);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool last = false;
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(60); !last && Clock::now() < end;) {
        for (const Json::Value& batch : heard.jsonOf("new")) {
            for (const Json::Value& message : batch) {
                if (message["message_conv_type"] != 2 || message["message_sender"] == user)
                    continue;
                std::printf("got: %s %s\n", message["message_sender"].asString().c_str(), firstText(message).c_str());
                last = last || firstText(message) == "last";
            }
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listening = false;
    probe.join();
    std::printf("longest: %lld\n", longest.load());
    std::printf("peak: %ld\n", maxRssKiB() - readyKiB);
    return 0;
}

[[maybe_unused]] const bool boundedMemberRegistered = registerChildRole("im.boundedMember", boundedMemberRole);

// A message whose first element names it, then `payload` (JSON text of more elements, or "").
std::string namedMessage(const std::string& name, const std::string& payload)
{
    return "{\"message_elem_array\":[{\"elem_type\":0,\"text_elem_content\":\"" + name + "\"}" +
           (payload.empty() ? "" : "," + payload) + "]}";
}

std::string repeated(const std::string& part, size_t times, const std::string& separator = ",")
{
    std::string text;
    text.reserve((part.size() + separator.size()) * times);
    for (size_t i = 0; i < times; ++i)
        text += (i ? separator : "") + part;
    return text;
}

// Shapes of a message's payload, each made `n` units big (at most `most` within the bound).
struct Shape {
    const char* name;
    std::function<std::string(size_t n)> payload;
    size_t most = SIZE_MAX;
};

const Shape kShapes[] = {
    {"tiny", [](size_t n) { return repeated("0", n); }},
    // Nesting has a bound of its own: 998 levels, the message's two outer ones counted.
    {"deep", [](size_t n) { return std::string(n, '[') + std::string(n, ']'); }, 990},
    {"string", [](size_t n) { return "{\"elem_type\":3,\"custom_elem_data\":\"" + std::string(n, 'x') + "\"}"; }},
    {"commas", [](size_t n) { return "{\"elem_type\":3,\"custom_elem_data\":\"" + std::string(n, ',') + "\"}"; }},
    // A line's comment ends at a carriage return as at a line break: the values after it count.
    {"comment", [](size_t n) { return "//\r" + repeated("0", n); }},
    // Values a count could miss: brackets side by side, and values after a quote escaped in a string.
    {"arrays", [](size_t n) { return repeated("[[[[0]]]]", n); }},
    {"quote", [](size_t n) { return "{\"elem_type\":3,\"custom_elem_data\":\"\\\"\"}," + repeated("0", n); }},
    // And none inside a string, escaped quotes among them.
    {"quotes",
     [](size_t n) { return "{\"elem_type\":3,\"custom_elem_data\":\"" + repeated("\\\",", n, "") + "\"}"; }},
    {"keys",
     [](size_t n) {
         std::string keys = "{\"elem_type\":3";
         for (size_t i = 0; i < n; ++i)
             keys += ",\"k" + std::to_string(i) + "\":0";
         return keys + "}";
     }},
};

// The most units of the shape a message takes that is within the bound once the service adds
// its fields (under a kibibyte and 16 values), found by halving.
size_t largestWithin(const Shape& shape)
{
    const auto fits = [&shape](size_t n) {
        const std::string text = namedMessage(shape.name, shape.payload(n));
        return n <= shape.most && text.size() + 1024 <= kImMessageMaxBytes &&
               valuesOf(parseJson(text)) + 16 <= kImMessageMaxValues;
    };
    size_t low = 0;
    size_t high = kImMessageMaxBytes;
    while (low < high) {
        const size_t middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// Sends a message as the login and gives its return code, or the completion's.
int send(const std::string& group, const std::string& message)
{
    return completionCode([&](auto cb, auto u) { return TIMMsgSendNewMsg(group.c_str(), 2, message.c_str(), cb, u); });
}

// A line another process of the hub appends: eve's message of the given text.
std::string evesLine(const std::string& group, const std::string& message)
{
    return "{\"message\":{\"message_sender\":\"eve\",\"message_conv_type\":2,\"message_conv_id\":\"" + group +
           "\"," + message.substr(1) + "}\n";
}

} // namespace

class ImHubMessageBoundTest : public ImHubServiceTest {
protected:
    // A member in a process of its own, ready in the group.
    std::unique_ptr<RunningChild> member(const char* user, const std::string& group, bool create,
                                         bool boundTheJoin = false) const
    {
        QProcessEnvironment environment = memberEnvironment("im.boundedMember", user, group);
        if (boundTheJoin)
            environment.insert("TARN_TEST_BOUND_THE_JOIN", "1");
        else
            environment.remove("TARN_TEST_BOUND_THE_JOIN");
        if (create)
            environment.insert("TARN_TEST_CREATE", "1");
        else
            environment.remove("TARN_TEST_CREATE");
        return startMember(environment);
    }

    // What the member heard up to "last", and that it spent no more than the bound allows.
    static QList<QByteArray> heardWithinTheBound(RunningChild& child)
    {
        QList<QByteArray> heard;
        for (const QByteArray& line : child.linesUntil("got: mallory last", 60000))
            if (line.startsWith("got: "))
                heard << line.mid(5);
        const long long longest = child.line("longest: ", 10000).value_or("-1").toLongLong();
        const long peak = child.line("peak: ", 10000).value_or("-1").toLong();
        EXPECT_TRUE(child.waitForEnd());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_GE(longest, 0);
        EXPECT_LE(longest, kLongestHoldMs);
        EXPECT_GE(peak, 0);
        EXPECT_LE(peak, kPeakGrowthKiB);
        return heard;
    }
};

TEST_F(ImHubMessageBoundTest, FiveMillionZerosAreRefusedAtTheSendAndALineOfThirtyOneMillionIsSkippedByEveryMember)
{
    const std::unique_ptr<RunningChild> teacher = member("teacher", "1001", true);
    const std::unique_ptr<RunningChild> bob = member("bob", "1001", false);
    loginAs("mallory");
    ASSERT_EQ(completionCode([](auto cb, auto u) { return TIMGroupJoin("1001", nullptr, cb, u); }), 0);

    const std::string before = fileBytes(groupFile("1001"));
    const std::string zeros = "{\"message_elem_array\":[" + repeated("0", 5000000) + "]}";
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TIMMsgSendNewMsg("1001", 2, zeros.c_str(), nullptr, nullptr), 9004);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(fileBytes(groupFile("1001")), before);

    // Another process of the hub appends 62 MB, under the readers' line limit of old; its text
    // names a report, so a join looking for the group's dismissal would parse it.
    ASSERT_TRUE(WholeLines::append(groupFile("1001").c_str(),
                                   evesLine("1001", namedMessage("zeros", "{\"report\":0}," + repeated("0", 31000000)))));
    const std::unique_ptr<RunningChild> carol = member("carol", "1001", false, true);
    const long joinPeak = carol->line("join peak: ", 10000).value_or("-1").toLong();
    EXPECT_GE(joinPeak, 0);
    EXPECT_LE(joinPeak, kPeakGrowthKiB);
    EXPECT_EQ(send("1001", namedMessage("last", "")), 0);
    for (RunningChild* child : {teacher.get(), bob.get(), carol.get()})
        EXPECT_EQ(heardWithinTheBound(*child), QList<QByteArray>{"mallory last"});
}

TEST_F(ImHubMessageBoundTest, WhatAnyMessageCostsAMemberGrowsAtMostWithTheBoundWhateverItsShape)
{
    const std::unique_ptr<RunningChild> bob = member("bob", "shapes", true);
    loginAs("mallory");
    ASSERT_EQ(completionCode([](auto cb, auto u) { return TIMGroupJoin("shapes", nullptr, cb, u); }), 0);

    QList<QByteArray> expected;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const size_t within = largestWithin(shape);
        ASSERT_GT(within, 0u);
        // At the bound: taken and heard, more than once.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(send("shapes", namedMessage(shape.name, shape.payload(within))), 0);
            expected << QByteArray("mallory ") + shape.name;
        }
        // Past it, by a little and by far: refused at the send, and skipped by readers.
        for (const size_t times : {size_t(2), size_t(64), size_t(512)}) {
            SCOPED_TRACE(times);
            const std::string message = namedMessage(shape.name, shape.payload(within * times));
            EXPECT_EQ(send("shapes", message), 9004);
            ASSERT_TRUE(WholeLines::append(groupFile("shapes").c_str(), evesLine("shapes", message)));
        }
    }
    EXPECT_EQ(send("shapes", namedMessage("last", "")), 0);
    expected << "mallory last";
    EXPECT_EQ(heardWithinTheBound(*bob), expected);
}

// Control characters a member hands raw are written escaped, six bytes each: the bound holds for
// the message as written, and one past it goes nowhere and takes no sequence number.
TEST_F(ImHubMessageBoundTest, AMessageWithinTheBoundAsHandedButPastItAsWrittenCompletes9004AndWritesNothing)
{
    loginAs("mallory");
    createGroup("written");
    const std::string before = fileBytes(groupFile("written"));
    const std::string raw = "{\"message_elem_array\":[{\"elem_type\":3,\"custom_elem_data\":\"" +
                            std::string(kImMessageMaxBytes / 2, '\x01') + "\"}]}";
    ASSERT_LT(raw.size(), kImMessageMaxBytes);
    Completions sent;
    ASSERT_EQ(sent.call([&](auto cb, auto u) { return TIMMsgSendNewMsg("written", 2, raw.c_str(), cb, u); }), 0);
    EXPECT_EQ(onlyCompletion(sent).code, 9004);
    EXPECT_EQ(fileBytes(groupFile("written")), before);

    Completions next;
    ASSERT_EQ(next.call([](auto cb, auto u) {
        return TIMMsgSendNewMsg("written", 2, messageText("fits").c_str(), cb, u);
    }), 0);
    const Completions::Entry entry = onlyCompletion(next);
    EXPECT_EQ(entry.code, 0);
    EXPECT_EQ(parseJson(entry.json)["message_seq"], 1);
}

namespace {

// A send's code (its refusal, or its completion's) and, when it completed 0, the message as written.
struct Sent {
    int code = -1;
    std::string written;
};

Sent sendForEcho(const std::string& group, const std::string& message)
{
    Completions done;
    Sent sent;
    sent.code = done.call([&](auto cb, auto u) { return TIMMsgSendNewMsg(group.c_str(), 2, message.c_str(), cb, u); });
    if (sent.code != 0)
        return sent;
    tarnImDrain(kDrainMs);
    const auto entries = done.all();
    sent.code = entries.size() == 1 ? entries[0].code : -1;
    sent.written = entries.size() == 1 ? entries[0].json : "";
    return sent;
}

size_t digits(const Json::Value& number)
{
    return std::to_string(number.asUInt64()).size();
}

// A custom element of `bytes` bytes of data.
std::string padding(size_t bytes)
{
    return "{\"elem_type\":3,\"custom_elem_data\":\"" + std::string(bytes, 'x') + "\"}";
}

} // namespace

// The bound counts the message as written, the service's fields in, and holds at its exact size
// everywhere: at the send, in the completion, and in the hub line a member writes and another
// reads. The service's random numbers vary in length, so a message is made for their longest
// and sent again until they were.
TEST_F(ImHubMessageBoundTest, AMessageExactlyAtTheBoundIsTakenAndHeardAndOneByteOrOneValueMoreCompletes9004)
{
    const std::unique_ptr<RunningChild> bob = member("bob", "exact", true);
    loginAs("mallory");
    ASSERT_EQ(completionCode([](auto cb, auto u) { return TIMGroupJoin("exact", nullptr, cb, u); }), 0);
    QList<QByteArray> expected;

    // What the service adds, the lengths of its numbers aside.
    const Sent probe = sendForEcho("exact", namedMessage("bytes", padding(0)));
    ASSERT_EQ(probe.code, 0);
    expected << "mallory bytes";
    const Json::Value probed = parseJson(probe.written);
    const size_t added = probe.written.size() - digits(probed["message_rand"]) -
                         digits(probed["message_unique_id"]) - digits(probed["message_seq"]);
    uint64_t seq = probed["message_seq"].asUInt64();
    // Sent until the numbers took their longest (10 and 16 digits); the code it then completed with.
    const auto sendWritten = [&](size_t bytes) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const size_t longest = added + 10 + 16 + std::to_string(seq + 1).size();
            const Sent sent = sendForEcho("exact", namedMessage("bytes", padding(bytes - longest)));
            if (sent.code == 0) {
                expected << "mallory bytes";
                ++seq;
            }
            if (sent.code != 0 || sent.written.size() == bytes)
                return sent.code;
            // Shorter numbers: taken, within the bound; again.
            EXPECT_LT(sent.written.size(), bytes);
        }
        return -1;
    };
    EXPECT_EQ(sendWritten(kImMessageMaxBytes), 0);
    // A completion of 9004 is for exactly one byte more: written shorter, it would have been taken.
    EXPECT_EQ(sendWritten(kImMessageMaxBytes + 1), 9004);

    // Values do not vary: exactly the bound as written, then one more.
    const size_t addedValues = valuesOf(probed) - valuesOf(parseJson(namedMessage("bytes", padding(0))));
    const auto zeros = [](size_t n) { return namedMessage("values", repeated("0", n)); };
    const size_t within = kImMessageMaxValues - addedValues - valuesOf(parseJson(zeros(0)));
    const Sent atTheBound = sendForEcho("exact", zeros(within));
    EXPECT_EQ(atTheBound.code, 0);
    EXPECT_EQ(valuesOf(parseJson(atTheBound.written)), kImMessageMaxValues);
    expected << "mallory values";
    EXPECT_EQ(sendForEcho("exact", zeros(within + 1)).code, 9004);

    // As handed: exactly the bound is taken at the call, one more refused there.
    const std::string handedBytes = namedMessage("bytes", padding(0));
    const std::string bytesAtTheBound =
        namedMessage("bytes", padding(kImMessageMaxBytes - handedBytes.size()));
    ASSERT_EQ(bytesAtTheBound.size(), kImMessageMaxBytes);
    const std::string valuesAtTheBound = zeros(kImMessageMaxValues - valuesOf(parseJson(zeros(0))));
    ASSERT_EQ(valuesOf(parseJson(valuesAtTheBound)), kImMessageMaxValues);
    const struct {
        const char* name;
        std::string text;
        int returned;
    } handed[] = {
        {"exactly the bytes", bytesAtTheBound, 0},
        {"one byte more", namedMessage("bytes", padding(kImMessageMaxBytes - handedBytes.size() + 1)), 9004},
        {"exactly the values", valuesAtTheBound, 0},
        {"one value more", zeros(kImMessageMaxValues - valuesOf(parseJson(zeros(0))) + 1), 9004},
    };
    for (const auto& row : handed) {
        SCOPED_TRACE(row.name);
        Completions done;
        EXPECT_EQ(done.call([&](auto cb, auto u) { return TIMMsgSendNewMsg("exact", 2, row.text.c_str(), cb, u); }),
                  row.returned);
        tarnImDrain(kDrainMs);
        // Taken at the call, past the bound once the service's fields are in.
        if (row.returned == 0) {
            EXPECT_EQ(onlyCompletion(done).code, 9004);
        }
    }

    EXPECT_EQ(send("exact", namedMessage("last", "")), 0);
    expected << "mallory last";
    EXPECT_EQ(heardWithinTheBound(*bob), expected);
}
