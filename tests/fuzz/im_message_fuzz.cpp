// The IM stand-in's message JSON: its own reader and compact writer, and the TIM functions that
// read a message, list request, group or member-list text the caller passes.
//
// Input: parts split at '\0': a message (sent one-to-one, to a group and by a peer), a message
// reference (list request, revoke, read report), a group or member-list request, and lines that
// other processes left in the hub's files for this user and its group.
// Properties: what the compact writer writes reads back as the same value; every request
// either is refused at once or completes exactly once; a sent message comes back filled in;
// new messages arrive as a JSON array of objects.
// Each input starts from a fresh service and empty hub files, so nothing piles up between inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/value.h>

#include "FuzzSupport.h"
#include "ImControl.h"
#include "ImJson.h"
#include "ImSDK.h"

namespace {

constexpr const char* Login = "fuzz-user";
constexpr const char* Peer = "fuzz-peer";
constexpr const char* Group = "fuzz-room";

std::atomic<int> completions{0};
std::atomic<int> badEchoes{0};
std::atomic<int> badBatches{0};

const std::string& hubFolder()
{
    static const std::string folder = [] {
        const std::string path = fuzzFolder() + "/hub";
        ::mkdir(path.c_str(), 0700);
        ::setenv("TARN_IM_HUB", path.c_str(), 1);
        return path;
    }();
    return folder;
}

std::string hubFile(const std::string& name)
{
    return hubFolder() + "/" + name + ".jsonl";
}

void writeHubFile(const std::string& name, const std::string& lines)
{
    FILE* file = std::fopen(hubFile(name).c_str(), "ab");
    fuzzRequire(file != nullptr, "the hub file opens", name);
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

void checkBatch(const char* json, void*)
{
    Json::Value batch;
    if (!json || !imParse(json, &batch) || !batch.isArray()) {
        ++badBatches;
        return;
    }
    for (const Json::Value& message : batch) {
        if (!message.isObject())
            ++badBatches;
    }
}

void countCompletion(int, const char*, const char*, void*)
{
    ++completions;
}

// A sent message's echo: the message filled in by the service.
void checkEcho(int code, const char*, const char* json, void*)
{
    ++completions;
    if (code != 0)
        return;
    Json::Value echo;
    if (!imParseObject(json, &echo) || imText(echo, "message_sender") != Login || imInt(echo, "message_status") != 2)
        ++badEchoes;
}

void checkCompactRoundTrip(const std::string& text)
{
    Json::Value parsed;
    if (!imParse(text, &parsed))
        return;
    const std::string compact = imCompact(parsed);
    Json::Value again;
    fuzzRequire(imParse(compact, &again), "compact text parses", compact);
    fuzzRequire(again == parsed, "compact text reads back the same value", compact);
}

void freshService()
{
    tarnImReset();
    for (const char* name : {"c2c-fuzz-user", "c2c-fuzz-peer", "group-fuzz-room"})
        ::unlink(hubFile(name).c_str());
    fuzzRequire(TIMInit(1400000001, "{}") == 0, "the service starts");
    fuzzRequire(TIMLogin(Login, "fuzz-sig", &countCompletion, nullptr) == 0, "the login is accepted");
    fuzzRequire(TIMGroupCreate("{\"create_group_param_group_id\":\"fuzz-room\"}", &countCompletion, nullptr) == 0,
                "the group is made");
    fuzzRequire(tarnImPeerJoin(Peer, Group) == 0, "the peer joins");
    TIMAddRecvNewMsgCallback(&checkBatch, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzQuiet();
    checkCompactRoundTrip(fuzzText(data, size));

    FuzzParts parts(data, size);
    const std::string message = parts.next();
    const std::string reference = parts.next();
    const std::string request = parts.next();
    const std::string hubLines = parts.next();
    checkCompactRoundTrip(message);

    completions = 0;
    badEchoes = 0;
    badBatches = 0;
    freshService();
    writeHubFile("c2c-fuzz-user", hubLines);
    writeHubFile("group-fuzz-room", hubLines);
    int accepted = 2; // the login and the group
    const auto count = [&accepted](int result) {
        if (result == 0)
            ++accepted;
    };
    count(TIMMsgSendNewMsg(Peer, 1, message.c_str(), &checkEcho, nullptr));
    count(TIMMsgSendNewMsg(Group, 2, message.c_str(), &checkEcho, nullptr));
    (void)tarnImPeerSend(Peer, Login, 1, message.c_str());
    (void)tarnImPeerSend(Peer, Group, 2, message.c_str());
    for (const std::string& text : {reference, message}) {
        count(TIMMsgGetMsgList(Peer, 1, text.c_str(), &countCompletion, nullptr));
        count(TIMMsgReportReaded(Peer, 1, text.c_str(), &countCompletion, nullptr));
        count(TIMMsgRevoke(Group, 2, text.c_str(), &countCompletion, nullptr));
    }
    count(TIMGroupCreate(request.c_str(), &countCompletion, nullptr));
    count(TIMGroupGetMemberInfoList(request.c_str(), &countCompletion, nullptr));
    count(TIMGroupModifyMemberInfo(request.c_str(), &countCompletion, nullptr));
    count(TIMSetConfig(request.c_str(), &countCompletion, nullptr));
    count(TIMConvGetConvList(&countCompletion, nullptr));

    fuzzRequire(tarnImDrain(10000) == 0, "the service settles");
    fuzzRequire(completions == accepted, "every accepted request completes once",
                std::to_string(completions) + " of " + std::to_string(accepted));
    fuzzRequire(badEchoes == 0, "a sent message comes back filled in", message);
    fuzzRequire(badBatches == 0, "new messages arrive as an array of objects", hubLines);
    if (char* inbox = tarnImPeerInbox(Peer))
        tarnImFree(inbox);
    return 0;
}
