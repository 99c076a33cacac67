/*
 * Loads a page served by a loopback server into a view registered as "audio", waits until the page
 * reports it is connected, then has the page fetch the AudioManager module and connect a recorder
 * to its three record signals. Each call in the table runs in the page and its answer is compared
 * as JSON text. With the crash callback flag set, startRecord and stopRecord answer false. At the
 * end the page must have received no signal at all.
 */
#include "webhost/WebHostFixture.h"

#include <QStringList>

#include <vector>

#include "shell/CrashRecord.h"
#include "modules/audio/AudioManager.h"
#include "modules/audio/AudioModules.h"
#include "webhost/AppOrigins.h"
#include "webhost/PageRegistry.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::AudioManager;
using ostrel_lumio::CWebEngine;

TEST(AudioManagerTest, PagesGetAModuleThatAnswersFixedResultsAndNeverSignals)
{
    ASSERT_NE(webApplication(), nullptr);
    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    server.route("GET", "/page.html", htmlRoute(sdkPage("page")));
    addAppOrigin(QString::fromStdString(server.baseUrl()));
    registerAudioModules();

    auto* view = new CWebEngine();
    view->setPageName("audio");
    registerPage("audio", view);
    ASSERT_TRUE(loadAndWait(view, QString::fromStdString(server.baseUrl()) + "/page.html"));
    ASSERT_TRUE(waitUntil([&] { return evaluate(view->page(), "window.tarnConnected === true").toBool(); }));
    ASSERT_EQ(evaluateAsync(view->page(), "tarn.module('AudioManager').then(function (m) {"
                                          " window.am = m; window.signals = [];"
                                          " ['onStartRecord', 'onStopRecord', 'onRecordFinish'].forEach(function (s) {"
                                          "   m[s].connect(function () { signals.push(s); }); });"
                                          " return true; })"),
              QVariant(true));
    EXPECT_NE(qobject_cast<AudioManager*>(getModule("audio", "AudioManager")), nullptr);

    // playAudio answers false for this path as well as for a missing path and an empty one.
    const QString existing = QString::fromUtf8(TEST_HELPERS_DIR "/run_with_parent");
    struct Case {
        QString call;
        QString answer;
    };
    // The calls repeat in different orders, including stopRecord before any start and two starts
    // in a row, and each still answers true.
    const std::vector<Case> cases = {
        {"getJsObjName()", "\"AudioManager\""},
        {"getPageName()", "\"audio\""},
        {"stopRecord()", "true"},
        {"startRecord()", "true"},
        {"startRecord()", "true"},
        {"stopRecord()", "true"},
        {"stopRecord()", "true"},
        {"playAudio('" + existing + "')", "false"},
        {"playAudio('/no/such/file.mp3')", "false"},
        {"playAudio('')", "false"},
    };
    // Drops the call's closing parenthesis and adds the promise's resolver as the last argument:
    // "stopRecord()" becomes "am.stopRecord(r)" and "playAudio('x')" becomes "am.playAudio('x',
    // r)". Stringifying the answer returns a string quoted, as in "\"audio\"".
    const auto answerOf = [view](const QString& call) {
        return evaluateAsync(view->page(), "new Promise(function (r) { am." + call.left(call.size() - 1) +
                                               (call.endsWith("()") ? "" : ", ") + "r); })"
                                               ".then(function (v) { return JSON.stringify(v); })")
            .toString();
    };
    for (const Case& c : cases)
        EXPECT_EQ(answerOf(c.call), c.answer) << c.call.toStdString();

    // The flag is cleared again right after the two checks so it does not stay set for later
    // tests.
    setCrashCallbackStarted(true);
    EXPECT_EQ(answerOf("startRecord()"), "false");
    EXPECT_EQ(answerOf("stopRecord()"), "false");
    setCrashCallbackStarted(false);

    // Signals would have arrived before the answers of the calls that followed them.
    EXPECT_EQ(evaluate(view->page(), "signals.length").toInt(), 0);
    removePage("audio");
}
