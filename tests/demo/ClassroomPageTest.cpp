/*
 * Starts a classmate child process on a fresh IM hub, then opens the classroom page, which joins
 * room 1001 as teacher and sends one group text. The test waits until the page records a received
 * message, then checks the page's send answer and the classmate's echo of that text. It ends by
 * checking that the classmate printed the text, and that it stops normally on SIGTERM. The session
 * is made before the page opens, so that logout and page removal run however the test ends.
 */
#include "demo/ClassroomPageFixture.h"

#include <signal.h>

#include "support/ChildProcess.h"

using ostrel_lumio::CWebEngine;

namespace {

// The three classroom modules taken over `bridge`, with every answer of interest collected.
const char* const kClassroomPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<script>
window.events = [];
window.joined = new Promise(function (resolve) {
  window.addEventListener('tarnready', function () {
    Promise.all(['IcManager', 'ImManager', 'RtcManager'].map(function (name) { return tarn.module(name); }))
      .then(function (modules) {
        var ic = modules[0], im = modules[1], rtc = modules[2];
        window.im = im;
        ic.onJoinClassroom.connect(function (ok) { events.push({ kind: 'joined', ok: ok }); resolve(ok); });
        im.onSendGroupTextMessage.connect(function (module, code, text) {
          events.push({ kind: 'sent', code: code, message: JSON.parse(text) });
        });
        ic.onRecvGroupTextMessage.connect(function (uniqueId, from, body) {
          events.push({ kind: 'received', from: from, message: JSON.parse(body) });
        });
        rtc.enableTrtc(function () {
          ic.joinClassroom(0, JSON.stringify({ sdkAppId: 1400000001, userId: 'teacher', userSig: 'page-signature',
                                               roomId: '1001', isOpenMic: false, sdkName: 'TIC' }));
        });
      }, function (error) { resolve('modules: ' + error.message); });
  });
});
function firstOf(kind) {
  return events.filter(function (e) { return e.kind === kind; })[0] || null;
}
</script></body></html>)";

} // namespace

TEST(ClassroomPageTest, PageJoinsWithTheClassmateAndReceivesTheEchoOfItsGroupText)
{
    ASSERT_NE(webApplication(), nullptr);
    const QString hub = freshImHub();
    ASSERT_FALSE(hub.isEmpty());
    RunningChild classmate(QString::fromUtf8(TARN_CLASSMATE), {"-room:1001", "-user:classmate"}, shareImHub(hub));
    // Waiting for the join line before opening the page makes the classmate's room exist when the
    // page joins.
    ASSERT_TRUE(classmate.line("classmate: joined room 1001 as classmate", 30000).has_value());

    ClassroomPageSession session;
    LoopbackServer server;
    CWebEngine* view = nullptr;
    // The classmate made the room first: creation answers "exists" and the join goes on.
    ASSERT_TRUE(openClassroomPage(server, kClassroomPage, view));

    // Leading and trailing spaces, CJK and a character outside the BMP check that the text
    // survives both ways unchanged. It holds no quote or backslash, so wrapping it in single
    // quotes below yields a valid JS string.
    const QString text = QStringLiteral(" 你好, class \U0001F44B ");
    // The trailing "; 0" makes the script's value a plain number, whatever sendGroupTextMessage
    // returns.
    evaluate(view->page(), QStringLiteral("im.sendGroupTextMessage(%1); 0").arg(QStringLiteral("'") + text + "'"));
    ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "firstOf('received') !== null").toBool(); }, 30000));

    const QVariantMap sent = evaluate(view->page(), "firstOf('sent')").toMap();
    EXPECT_EQ(sent.value("code").toInt(), 0);
    EXPECT_EQ(sent.value("message").toMap().value("Sender").toString().toStdString(), "teacher");
    EXPECT_EQ(sent.value("message").toMap().value("Content").toString().toStdString(), text.toStdString());
    const QVariantMap received = evaluate(view->page(), "firstOf('received')").toMap();
    EXPECT_EQ(received.value("from").toString().toStdString(), "classmate");
    EXPECT_EQ(received.value("message").toMap().value("Sender").toString().toStdString(), "classmate");
    // The classmate answers with "echo: " before the exact text it received.
    EXPECT_EQ(received.value("message").toMap().value("Content").toString().toStdString(), ("echo: " + text).toStdString());
    EXPECT_EQ(received.value("message").toMap().value("ConvId").toString().toStdString(), "1001");

    // The classmate saw the page's text and ends on SIGTERM.
    EXPECT_EQ(classmate.line("classmate: teacher: ").value_or(QString()).toStdString(), text.toStdString());
    ASSERT_EQ(::kill(static_cast<pid_t>(classmate.pid()), SIGTERM), 0);
    EXPECT_TRUE(classmate.line("classmate: ended").has_value());
    EXPECT_TRUE(classmate.waitForEnd());
    // NormalExit means the child handled SIGTERM and returned, rather than being ended by the
    // signal.
    EXPECT_EQ(classmate.exitStatus(), QProcess::NormalExit);
}
