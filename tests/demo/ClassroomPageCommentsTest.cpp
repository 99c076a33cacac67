/*
 * Checks that a classmate's comment-carrying messages reach the classroom page whole and forge no
 * extra events. The page script signs in as alice through the tarn modules, records each message
 * or classroom event in window.events, and summary() turns them into "kind from content" lines.
 * The test reruns this executable in the demo.commentClassmate role as bob, who sends every row of
 * commentCarriedRows. It then polls summary() until the last expected line of each conversation
 * appears, and compares each conversation's lines in order.
 */
#include "demo/ClassroomPageFixture.h"

#include <QRegularExpression>

#include <cstdio>
#include <functional>
#include <string>

#include "ImSDK.h"
#include "ImControl.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/CommentCarriedMessages.h"

using ostrel_lumio::CWebEngine;

namespace {

// The page signs in as alice, makes classroom 1001 and keeps every message and classroom event.
const char* const kCommentsPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>
window.events = [];
function keep(kind, from, body) {
  var entry = { kind: kind, from: from };
  try { entry.message = JSON.parse(body); } catch (e) { entry.unparsed = body; }
  events.push(entry);
}
window.joined = new Promise(function (resolve) {
  window.addEventListener('tarnready', function () {
    Promise.all(['IcManager', 'ImManager', 'RtcManager'].map(function (name) { return tarn.module(name); }))
      .then(function (modules) {
        var ic = modules[0], rtc = modules[2];
        ic.onJoinClassroom.connect(function (ok) { resolve(ok); });
        ic.onRecvTextMessage.connect(function (from, body) { keep('c2c text', from, body); });
        ic.onRecvCustomMessage.connect(function (from, body) { keep('c2c custom', from, body); });
        ic.onRecvGroupTextMessage.connect(function (id, from, body) { keep('group text', from, body); });
        ic.onRecvGroupCustomMessage.connect(function (from, body) { keep('group custom', from, body); });
        ic.onClassRoomCallback.connect(function (type, users) { events.push({ kind: type, users: users }); });
        rtc.enableTrtc(function () {
          ic.joinClassroom(0, JSON.stringify({ sdkAppId: 1400000001, userId: 'alice', userSig: 'page-signature',
                                               roomId: '1001', isOpenMic: false, sdkName: 'TIC' }));
        });
      }, function (error) { resolve('modules: ' + error.message); });
  });
});
// Each event as "kind from content", the content of a text its Content, of custom data its note.
function summary() {
  return events.map(function (e) {
    if (e.users !== undefined) return e.kind + ' ' + e.users.replace(/\s/g, '');
    if (e.message === undefined) return e.kind + ' ' + e.from + ' unparsed ' + e.unparsed;
    return e.kind + ' ' + e.from + ' ' + (e.kind.indexOf('custom') >= 0 ? e.message.note : e.message.Content);
  });
}
</script></body></html>)";

// bob, in a process of his own, joins classroom 1001 through the hub, sends every
// comment-carrying message to the classroom or to alice (printing each completion code), and
// says "done".
int commentClassmateRole()
{
    if (TIMInit(1400000001, "{}") != 0 || TIMLogin("bob", "sig", nullptr, nullptr) != 0)
        return 2;
    // Turns a callback-style call into its completion code, which the callback stores through the
    // user pointer. A nonzero return from the request is passed on as is, and -1 is returned
    // unless tarnImDrain(5000) returns 0.
    const auto completion = [](const std::function<int(TIMCommCallback, void*)>& request) {
        int code = -1;
        // The lambda captures nothing, so it converts to the plain function pointer
        // TIMCommCallback.
        const int refused = request([](int c, const char*, const char*, void* u) { *static_cast<int*>(u) = c; }, &code);
        return refused != 0 ? refused : tarnImDrain(5000) == 0 ? code : -1;
    };
    if (completion([](TIMCommCallback cb, void* u) { return TIMGroupJoin("1001", nullptr, cb, u); }) != 0)
        return 3;
    for (const CommentCarriedRow& row : commentCarriedRows("1001", "alice")) {
        // Rows of conversation type 2 go to room 1001, all others to alice, matching the group and
        // c2c split the test expects.
        const char* convId = row.convType == 2 ? "1001" : "alice";
        // Prints "name: code" lines, from which the test expects a code of 0 for every row.
        std::printf("%s: %d\n", row.name.c_str(), completion([&](TIMCommCallback cb, void* u) {
                        return TIMMsgSendNewMsg(convId, row.convType, row.json.c_str(), cb, u);
                    }));
    }
    std::printf("done\n");
    return 0;
}

// Registered at static initialisation under the name the test puts in TARN_TEST_ROLE.
[[maybe_unused]] const bool commentClassmateRegistered = registerChildRole("demo.commentClassmate", commentClassmateRole);

} // namespace

TEST(ClassroomPageCommentsTest, AClassmatesCommentsForgeNothingAndItsMessagesReachThePageWhole)
{
    ASSERT_NE(webApplication(), nullptr);
    const QString hub = freshImHub();
    ASSERT_FALSE(hub.isEmpty());
    QProcessEnvironment environment = shareImHub(hub);

    ClassroomPageSession session;
    LoopbackServer server;
    CWebEngine* view = nullptr;
    ASSERT_TRUE(openClassroomPage(server, kCommentsPage, view));

    environment.insert("TARN_TEST_ROLE", "demo.commentClassmate");
    environment.remove("TARN_SDK_JOURNAL");
    // The target of /proc/self/exe is this test binary, started again in bob's role with a 60 s
    // limit.
    const ChildResult bob = runChild(QFile::symLinkTarget("/proc/self/exe"), {}, 60000, environment);
    ASSERT_TRUE(bob.finished);
    EXPECT_EQ(bob.exitCode, 0) << bob.standardOutput.toStdString() << bob.standardError.toStdString();

    // bob's join reaches the page as a MemberJoin event, and summary strips the whitespace from
    // its user list.
    QStringList expected{"MemberJoin [\"bob\"]"};
    for (const CommentCarriedRow& row : commentCarriedRows("1001", "alice")) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(findLine(bob.standardOutput, (row.name + ": ").c_str()).value_or("none").toStdString(), "0");
        // A group custom row named n, for example, is expected as "group custom bob n", since
        // summary shows a custom message's note and a text's Content.
        expected << QString::fromStdString(std::string(row.convType == 2 ? "group " : "c2c ") +
                                           (row.custom ? "custom bob " : "text bob ") + row.name);
    }
    // The two conversations are read from two files, each in its own order and at its own time:
    // once the last message of each reached the page, everything before it has been read.
    const char* const conversations[] = {"MemberJoin", "group ", "c2c "};
    // Keeps the lines that begin with a conversation's prefix, so "group " picks both group text
    // and group custom lines.
    const auto of = [](const QStringList& lines, const char* conversation) {
        return lines.filter(QRegularExpression(QString("^") + conversation));
    };
    QStringList seen;
    waitUntil(
        [&] {
            seen = evaluate(view->page(), "summary()").toStringList();
            for (const char* conversation : conversations) {
                // Each conversation needs at least one expected line, since last() requires a
                // non-empty list.
                if (!seen.contains(of(expected, conversation).last()))
                    return false;
            }
            return true;
        },
        30000);
    for (const char* conversation : conversations) {
        SCOPED_TRACE(conversation);
        // Order is compared only within a conversation, the one order the two files keep.
        EXPECT_EQ(of(seen, conversation).join("\n").toStdString(), of(expected, conversation).join("\n").toStdString());
    }
    // An event whose kind no prefix matches is caught only by this size check.
    EXPECT_EQ(seen.size(), expected.size()) << seen.join("\n").toStdString();
}
