// The IM stand-in's message JSON: its own reader and compact writer, and the TIM functions that
// read a message, list request, group or member-list text the caller passes.
//
// Input: parts split at '\0': a message (sent one-to-one, to a group and by a peer), a message
// reference (list request, revoke, read report), a group or member-list request, and lines that
// other processes left in the hub's files for this user and its group.
// Properties: what the compact writer writes reads back as the same value; every request
// either is refused at once or completes exactly once; a sent message comes back filled in;
// new messages arrive as a JSON array of objects. And only the service announces: a message the
// member sends either is refused (at once, or by its completion, writing nothing) or adds exactly
// one line to its conversation's hub file and nothing anywhere else: strict JSON (no comment), of
// the kind "message", naming the member as sender, holding the echoed message; another user's
// service, reading that line, gets exactly that one message. A message's values counted without
// parsing are never fewer than the reader makes, and a report's key is never missed.
// Each input starts from a fresh service and empty hub files, so nothing piles up between inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "FuzzSupport.h"
#include "ImControl.h"
#include "ImJson.h"
#include "ImSDK.h"
#include "support/JsonText.h"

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

// The member's sends, as their completions answered.
struct SendAnswer {
    std::mutex mutex;
    bool done = false;
    int code = -1;
    std::string json;
} sendAnswer;

void recordSend(int code, const char* desc, const char* json, void* userData)
{
    checkEcho(code, desc, json, userData);
    std::lock_guard<std::mutex> lock(sendAnswer.mutex);
    sendAnswer.done = true;
    sendAnswer.code = code;
    sendAnswer.json = json ? json : "";
}

// New-message batches of the reading user.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> batches;
} heard;

void keepBatch(const char* json, void*)
{
    std::lock_guard<std::mutex> lock(heard.mutex);
    heard.batches.push_back(json ? json : "");
}

const char* const hubNames[] = {"c2c-fuzz-user", "c2c-fuzz-peer", "group-fuzz-room"};

std::map<std::string, std::string> hubTexts()
{
    std::map<std::string, std::string> texts;
    for (const char* name : hubNames) {
        std::string& text = texts[name];
        if (FILE* file = std::fopen(hubFile(name).c_str(), "rb")) {
            char buffer[65536];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                text.append(buffer, n);
            std::fclose(file);
        }
    }
    return texts;
}

// JSON as written by this system: no comment, nothing after the value.
bool parseStrict(const std::string& text, Json::Value* out)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = 2000;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// A line the member's send added, and the message another reader must get from it.
struct Written {
    std::string file;
    std::string line;
    Json::Value expected;
};

// The member sends message to convId; what it adds to the hub is checked and, when a line, kept.
// Returns whether the request was accepted (it then completed).
bool sendAsMember(const std::string& message, const char* convId, int convType, const char* file,
                  std::vector<Written>* written)
{
    {
        std::lock_guard<std::mutex> lock(sendAnswer.mutex);
        sendAnswer.done = false;
    }
    const std::map<std::string, std::string> before = hubTexts();
    const int refused = TIMMsgSendNewMsg(convId, convType, message.c_str(), &recordSend, nullptr);
    fuzzRequire(tarnImDrain(10000) == 0, "the service settles after a send");
    std::map<std::string, std::string> after = hubTexts();
    std::string added;
    for (const char* name : hubNames) {
        const std::string& old = before.at(name);
        const std::string& now = after[name];
        fuzzRequire(now.compare(0, old.size(), old) == 0, "a send only appends to the hub", name);
        if (name == std::string(file))
            added = now.substr(old.size());
        else
            fuzzRequire(now.size() == old.size(), "a send writes only its conversation's hub file", name);
    }
    std::lock_guard<std::mutex> lock(sendAnswer.mutex);
    if (refused != 0 || sendAnswer.code != 0) {
        fuzzRequire(added.empty(), "a refused send writes nothing to the hub", added);
        return refused == 0;
    }
    fuzzRequire(sendAnswer.done, "an accepted send completed");
    fuzzRequire(!added.empty() && added.find('\n') == added.size() - 1, "a send adds exactly one hub line", added);
    Json::Value line;
    fuzzRequire(parseStrict(added.substr(0, added.size() - 1), &line), "the hub line is strict JSON", added);
    fuzzRequire(line.isObject() && line.size() == 1 && line["message"].isObject(), "the hub line is a message",
                added);
    fuzzRequire(line["message"]["message_sender"] == Login, "the hub line names the member as sender", added);
    Json::Value echo;
    fuzzRequire(imParse(sendAnswer.json, &echo) && echo == line["message"], "the hub line holds the echo", added);
    if (convType == 1)
        echo["message_conv_id"] = Login; // the receiver's conversation is with the sender
    written->push_back({file, added, echo});
    return true;
}

// Another user's service reads each kept line on its own and gets exactly its message.
void readAsAnotherUser(const std::vector<Written>& written)
{
    tarnImReset();
    for (const char* name : hubNames)
        ::unlink(hubFile(name).c_str());
    fuzzRequire(TIMInit(1400000001, "{}") == 0, "the reader's service starts");
    fuzzRequire(TIMLogin(Peer, "fuzz-sig", nullptr, nullptr) == 0, "the reader logs in");
    fuzzRequire(TIMGroupCreate("{\"create_group_param_group_id\":\"fuzz-room\"}", nullptr, nullptr) == 0,
                "the reader's group is made");
    fuzzRequire(tarnImDrain(10000) == 0, "the reader settles");
    TIMAddRecvNewMsgCallback(&keepBatch, nullptr);
    for (const Written& w : written) {
        {
            std::lock_guard<std::mutex> lock(heard.mutex);
            heard.batches.clear();
        }
        FILE* file = std::fopen(hubFile(w.file).c_str(), "ab");
        fuzzRequire(file != nullptr, "the hub file opens", w.file);
        std::fwrite(w.line.data(), 1, w.line.size(), file);
        std::fclose(file);
        fuzzRequire(tarnImDrain(10000) == 0, "the reader settles after a line");
        std::lock_guard<std::mutex> lock(heard.mutex);
        fuzzRequire(heard.batches.size() == 1, "the reader gets one batch from the line", w.line);
        Json::Value batch;
        fuzzRequire(imParse(heard.batches[0], &batch, 2000) && batch.isArray() && batch.size() == 1 &&
                        batch[0] == w.expected,
                    "the reader gets exactly the sent message", heard.batches[0]);
    }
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

// What the message bound and a join's look rest on, for any text the reader takes: the count made
// without parsing is never below the values the reader makes, and a text the reader takes as an
// object of the one key "report" is looked at.
void checkBoundCounts(const std::string& text)
{
    Json::Value parsed;
    if (!imParse(text, &parsed))
        return;
    fuzzRequire(imValueCount(text.data(), text.data() + text.size()) >= valuesOf(parsed),
                "the value count is never below the values read", text);
    if (parsed.isObject() && parsed.size() == 1 && parsed.isMember("report"))
        fuzzRequire(imFirstKeyReads(text, "report"), "a report's key is read as the reader reads it", text);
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
    checkBoundCounts(fuzzText(data, size));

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
    std::vector<Written> written;
    accepted += sendAsMember(message, Peer, 1, "c2c-fuzz-peer", &written) ? 1 : 0;
    accepted += sendAsMember(message, Group, 2, "group-fuzz-room", &written) ? 1 : 0;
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
    if (!written.empty())
        readAsAnotherUser(written);
    return 0;
}
