#include "ImHubFixture.h"

#include "ImHistory.h"
#include "ImJson.h"

#include "support/AddressSpaceLimit.h"
#include "support/ChildRoles.h"
#include "support/FileBytes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

// What a member keeps of its messages is each message's compact text, bounded per conversation:
// the oldest are let go past ImHistory::kMaxBytes, and the history answers, pages, revokes and
// reports read within what is kept as it did before.

namespace {

using Clock = std::chrono::steady_clock;

// A message of about 20 KB: its first element names it; the second holds values of every kind a
// writer spells its own way, which the kept text must give back as they were written.
std::string largeMessage(const std::string& name)
{
    return "{\"message_elem_array\":[{\"elem_type\":0,\"text_elem_content\":\"" + name +
           "\"},{\"elem_type\":3,\"custom_elem_data\":\"" + std::string(20000, 'x') +
           "\",\"d\":0.1,\"e\":1e300,\"z\":-0.0,\"u\":18446744073709551615,\"i\":-9223372036854775808,"
           "\"s\":\"\xC3\xA9\\u0001\\\"/*\",\"a\":[[],{},null,true]} /* dropped */]}";
}

// A message at the value bound as a member may send it: about 20 KB, 2000 elements {"k":"v"}.
std::string denseMessage(const std::string& name)
{
    std::string text = "{\"message_elem_array\":[{\"elem_type\":0,\"text_elem_content\":\"" + name + "\"}";
    for (int i = 0; i < 2000; ++i)
        text += ",{\"k\":\"v\"}";
    return text + "]}";
}

// How many of the newest texts (oldest first) a history keeps.
size_t newestWithin(const std::vector<std::string>& texts)
{
    size_t bytes = 0;
    size_t kept = 0;
    for (auto text = texts.rbegin(); text != texts.rend(); ++text, ++kept) {
        bytes += text->size() + ImHistory::kEntryBytes;
        if (bytes > ImHistory::kMaxBytes && kept > 0)
            break;
    }
    return kept;
}

// The answer of one request made as a caller does: its code, and its JSON text.
template <typename Request>
std::pair<int, std::string> answerOf(Request request)
{
    Completions done;
    const int code = done.call(request);
    EXPECT_EQ(tarnImDrain(10000), 0);
    if (code != 0)
        return {code, ""};
    const auto entries = done.all();
    EXPECT_EQ(entries.size(), 1u);
    return entries.size() == 1 ? std::make_pair(entries[0].code, entries[0].json) : std::make_pair(-1, std::string());
}

std::string historyParams(int count, bool forward, const Json::Value& last)
{
    Json::Value params(Json::objectValue);
    params["msg_getmsglist_param_last_msg"] = last;
    params["msg_getmsglist_param_is_remble"] = true;
    params["msg_getmsglist_param_is_forward"] = forward;
    params["msg_getmsglist_param_count"] = count;
    return Json::writeString(Json::StreamWriterBuilder(), params);
}

Json::Value history(const std::string& convId, int convType, int count, bool forward,
                    const Json::Value& last = Json::Value(Json::objectValue))
{
    const std::string params = historyParams(count, forward, last);
    const auto answer = answerOf([&](auto cb, auto u) {
        return TIMMsgGetMsgList(convId.c_str(), convType, params.c_str(), cb, u);
    });
    EXPECT_EQ(answer.first, 0);
    return parseJson(answer.second);
}

// The whole history, page after page of `count` from either end, oldest first.
std::vector<Json::Value> pagedThrough(const std::string& convId, int convType, int count, bool forward)
{
    std::vector<Json::Value> all;
    Json::Value last(Json::objectValue);
    for (int pages = 0; pages < 10000; ++pages) {
        const Json::Value page = history(convId, convType, count, forward, last);
        if (page.empty())
            break;
        EXPECT_LE(page.size(), Json::ArrayIndex(count));
        all.insert(all.end(), page.begin(), page.end());
        last = page[page.size() - 1];
    }
    if (!forward)
        std::reverse(all.begin(), all.end());
    return all;
}

// The texts of the new messages heard, each as the service wrote it in its batch of one.
std::vector<std::string> heardTexts(Notifications& heard)
{
    std::vector<std::string> texts;
    for (const std::string& line : heard.take()) {
        if (line.rfind("new|0|[", 0) == 0 && line.back() == ']')
            texts.push_back(line.substr(7, line.size() - 8));
    }
    return texts;
}

std::string firstTextOf(const std::string& messageText)
{
    return firstText(parseJson(messageText));
}

std::string vmKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::to_string(std::atol(line.c_str() + std::strlen(key)));
    return "-1";
}

// The texts of the text elements of a history's answer, in its order, read without parsing it:
// the test's own parse of the whole answer would cost what the member spares.
std::vector<std::string> textElements(const std::string& answer)
{
    static const std::string key = "\"text_elem_content\":\"";
    std::vector<std::string> texts;
    for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
        at += key.size();
        texts.push_back(answer.substr(at, answer.find('"', at) - at));
    }
    return texts;
}

// TARN_TEST_USER joins TARN_TEST_GROUP and says "ready: <code>"; it hears the group's messages
// until one named "last" (120 s at most), then says "heard: <count>" and "peak: <KiB>", how far
// its peak resident memory grew since it was ready; then asks for its group history whole and
// says "answer peak: <KiB>", how far that grew it, and "kept: <names>", the names of the messages
// answered, oldest first.
// Counts what it hears as it comes, keeping none of it: the peak is the member's own.
struct Heard {
    static void onMessages(const char* json, void* userData)
    {
        auto* self = static_cast<Heard*>(userData);
        for (const std::string& name : textElements(json))
            self->last = self->last || name == "last";
        ++self->count;
        // A listener slower than the sender, as a page's is.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<size_t> count{0};
    std::atomic<bool> last{false};
};

int historyListenerRole()
{
    Heard heard;
    TIMAddRecvNewMsgCallback(&Heard::onMessages, &heard);
    const char* user = std::getenv("TARN_TEST_USER");
    const std::string group = std::getenv("TARN_TEST_GROUP");
    if (TIMInit(1, "{}") != 0 || TIMLogin(user, "sig", nullptr, nullptr) != 0 || tarnImDrain(5000) != 0)
        return 2;
    const auto joined = answerOf([&](auto cb, auto u) { return TIMGroupJoin(group.c_str(), nullptr, cb, u); });
    std::printf("ready: %d\n", joined.first);
    std::fflush(stdout);
    // Keeping every parse would want tens of times the group file: it fails, not the machine.
    limitAddressSpaceToCurrentPlus(size_t(1) << 30);
    const long readyKiB = std::atol(vmKiB("VmHWM:").c_str());

    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(120); !heard.last && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("heard: %zu\n", heard.count.load());
    const long heardKiB = std::atol(vmKiB("VmHWM:").c_str());
    std::printf("peak: %ld\n", heardKiB - readyKiB);
    const std::string params = historyParams(1000000, false, Json::Value(Json::objectValue));
    const auto whole =
        answerOf([&](auto cb, auto u) { return TIMMsgGetMsgList(group.c_str(), 2, params.c_str(), cb, u); });
    std::printf("answer peak: %ld\n", std::atol(vmKiB("VmHWM:").c_str()) - heardKiB);
    std::fflush(stdout);
    std::string names;
    for (const std::string& name : textElements(whole.second))
        names = name + (names.empty() ? "" : " ") + names;
    std::printf("kept: %s\n", names.c_str());
    return 0;
}

[[maybe_unused]] const bool historyListenerRegistered = registerChildRole("im.historyListener", historyListenerRole);

std::vector<std::string> namesOf(const std::vector<std::string>& texts)
{
    std::vector<std::string> names;
    for (const std::string& text : texts)
        names.push_back(firstTextOf(text));
    return names;
}

} // namespace

class ImHistoryTest : public ImServiceTest {};

// Each road a message takes into a history: the texts that history should answer with, oldest
// first, and the conversation it is asked of.
struct Road {
    const char* name;
    std::string convId;
    int convType;
    // Sends `count` messages; gives the texts the login's history holds, oldest first.
    std::function<std::vector<std::string>(Notifications& heard, int count)> send;
};

TEST_F(ImHistoryTest, AConversationKeepsItsNewestMessagesWithinTheBoundAndAnswersPagesRevokesAndReadsInIt)
{
    const auto peerSends = [](const char* convId, int convType) {
        return [convId, convType](Notifications& heard, int count) {
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(tarnImPeerSend("bob", convId, convType, largeMessage("m" + std::to_string(i)).c_str()), 0);
            EXPECT_EQ(tarnImDrain(10000), 0);
            return heardTexts(heard);
        };
    };
    const std::vector<Road> roads = {
        {"one-to-one, received", "bob", 1, peerSends("alice", 1)},
        {"group, received", "room", 2, peerSends("room", 2)},
        {"group, sent",
         "room",
         2,
         [this](Notifications&, int count) {
             std::vector<std::string> echoes;
             for (int i = 0; i < count; ++i) {
                 const std::string message = largeMessage("m" + std::to_string(i));
                 const auto sent = answerOf(
                     [&](auto cb, auto u) { return TIMMsgSendNewMsg("room", 2, message.c_str(), cb, u); });
                 EXPECT_EQ(sent.first, 0);
                 echoes.push_back(sent.second);
             }
             // The peer's inbox is bounded the same way.
             std::vector<std::string> received;
             for (const Json::Value& message : inbox("bob"))
                 received.push_back(firstText(message));
             const std::vector<std::string> names = namesOf(echoes);
             EXPECT_EQ(received, std::vector<std::string>(names.end() - long(newestWithin(echoes)), names.end()));
             return echoes;
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        tarnImReset();
        loginAs("alice");
        createGroup("room");
        ASSERT_EQ(tarnImPeerJoin("bob", "room"), 0);
        Notifications heard;
        heard.registerAll();
        ASSERT_EQ(tarnImDrain(5000), 0);
        heard.take();

        // Half as much again as the bound holds.
        const int count = int(ImHistory::kMaxBytes * 3 / 2 / largeMessage("m0").size());
        const std::vector<std::string> texts = road.send(heard, count);
        ASSERT_EQ(texts.size(), size_t(count));
        const size_t kept = newestWithin(texts);
        ASSERT_LT(kept, texts.size());
        const std::vector<std::string> keptTexts(texts.end() - long(kept), texts.end());

        // Whole, newest first: the kept ones, each as it was written.
        const Json::Value whole = history(road.convId, road.convType, count * 2, false);
        ASSERT_EQ(whole.size(), kept);
        for (size_t i = 0; i < kept; ++i)
            EXPECT_EQ(whole[Json::ArrayIndex(i)], parseJson(keptTexts[kept - 1 - i])) << i;
        EXPECT_EQ(answerOf([&](auto cb, auto u) {
                      return TIMMsgGetMsgList(road.convId.c_str(), road.convType,
                                              historyParams(1, false, Json::Value(Json::objectValue)).c_str(), cb, u);
                  }).second,
                  "[" + texts.back() + "]");

        // Page by page from either end: the same messages.
        const std::vector<std::string> names = namesOf(keptTexts);
        for (const bool forward : {false, true}) {
            SCOPED_TRACE(forward);
            std::vector<std::string> paged;
            for (const Json::Value& message : pagedThrough(road.convId, road.convType, 37, forward))
                paged.push_back(firstText(message));
            EXPECT_EQ(paged, names);
        }

        // A message let go is no longer found; the oldest kept one is, and so are those up to a
        // sequence number reported read.
        const Json::Value goneOne = parseJson(texts[texts.size() - kept - 1]);
        const Json::Value oldestKept = parseJson(keptTexts.front());
        for (const Json::Value* message : {&goneOne, &oldestKept}) {
            const std::string text = Json::writeString(Json::StreamWriterBuilder(), *message);
            EXPECT_EQ(answerOf([&](auto cb, auto u) {
                          return TIMMsgRevoke(road.convId.c_str(), road.convType, text.c_str(), cb, u);
                      }).first,
                      message == &goneOne ? 9005 : 0);
        }
        const uint64_t readUpTo = parseJson(keptTexts[9])["message_seq"].asUInt64();
        const std::string report = "{\"message_seq\":" + std::to_string(readUpTo) + "}";
        EXPECT_EQ(answerOf([&](auto cb, auto u) {
                      return TIMMsgReportReaded(road.convId.c_str(), road.convType, report.c_str(), cb, u);
                  }).first,
                  0);
        const Json::Value marked = history(road.convId, road.convType, count * 2, true);
        ASSERT_EQ(marked.size(), kept);
        for (Json::ArrayIndex i = 0; i < marked.size(); ++i) {
            Json::Value expected = parseJson(keptTexts[i]);
            if (i < 10)
                expected["message_is_read"] = true;
            if (i == 0)
                expected["message_status"] = 6;
            EXPECT_EQ(marked[i], expected) << i;
        }
    }
}

class ImHistoryHubTest : public ImHubServiceTest {};

// Dense messages at the value bound cost a member their parse only while each is handled, and
// then about their text for as long as they are kept: a member that hears a group file of five
// times the history's bound, faster than it takes them, grows by the bound and a read's worth,
// where keeping each parse would take thirty times the file.
TEST_F(ImHistoryHubTest, AMemberHearingManyDenseMessagesHoldsAboutTheBoundsWorthOfThemNotTheirParse)
{
    loginAs("mallory");
    createGroup("dense");
    const std::unique_ptr<RunningChild> bob = startMember(memberEnvironment("im.historyListener", "bob", "dense"));

    // Sent as fast as the sender can, far faster than bob takes them.
    Completions sent;
    const size_t perMessage = denseMessage("m0").size();
    const int count = int(ImHistory::kMaxBytes * 5 / perMessage);
    for (int i = 0; i <= count; ++i) {
        const std::string message = denseMessage(i == count ? "last" : "m" + std::to_string(i));
        ASSERT_EQ(sent.call([&](auto cb, auto u) { return TIMMsgSendNewMsg("dense", 2, message.c_str(), cb, u); }), 0);
    }
    ASSERT_EQ(tarnImDrain(30000), 0);
    std::vector<std::string> echoes;
    for (const Completions::Entry& entry : sent.all()) {
        EXPECT_EQ(entry.code, 0);
        echoes.push_back(entry.json);
    }
    ASSERT_EQ(echoes.size(), size_t(count + 1));
    const long fileKiB = long(fileBytes(groupFile("dense")).size() >> 10);

    EXPECT_EQ(bob->line("heard: ", 120000).value_or("none").toStdString(), std::to_string(echoes.size()));
    const std::vector<std::string> names = namesOf(echoes);
    std::string keptNames;
    for (auto name = names.end() - long(newestWithin(echoes)); name != names.end(); ++name)
        keptNames += (keptNames.empty() ? "" : " ") + *name;
    EXPECT_EQ(bob->line("kept: ", 30000).value_or("none").toStdString(), keptNames);
    const long peakKiB = bob->line("peak: ", 30000).value_or("-1").toLong();
    const long answerKiB = bob->line("answer peak: ", 30000).value_or("-1").toLong();
    EXPECT_TRUE(bob->waitForEnd(30000));
    EXPECT_EQ(bob->exitCode(), 0);
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps what was freed: the peak does not tell what is kept";
#endif

    // The history's bound and room for a read of the hub and its notifications on their way,
    // whatever the file's size.
    const long boundKiB = long(ImHistory::kMaxBytes >> 10);
    EXPECT_GE(peakKiB, 0);
    EXPECT_LE(peakKiB, boundKiB + 32 * 1024);
    EXPECT_LT(peakKiB, 2 * fileKiB);
    EXPECT_GT(fileKiB, 4 * boundKiB);
    // The whole history's answer costs a few copies of its text, not its parse.
    EXPECT_GE(answerKiB, 0);
    EXPECT_LE(answerKiB, 8 * boundKiB);
}
