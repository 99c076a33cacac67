// The rule: page text, and any other outside text, reaches standard output and standard error only
// escaped. The real executable runs the home mode on a private X server, its standard output and
// standard error read apart and whole. One hostile text (a title escape, a line erase, a carriage
// return, a line break, a C1 CSI and a line in the log's own shape) goes into every input of ours
// that can end in a log line or a print:
// - the launch link (user id, role, type);
// - the app's document and a data: frame of it: console messages, and the frame's session
//   description, which Chromium's own log would quote;
// - a download named by the page, then the log upload that packs it (each packed file is printed)
//   and a file upload of it to an endpoint that fails;
// - the webapp service stand-in: an expired-token answer, then a token refresh whose reply holds
//   the text (it is printed), then the expired answer again; a second log upload, whose refresh
//   reply is not JSON, with the text in its content type (printed too);
// - a classroom: a member in another process whose id is the text answers the page's group text
//   (the text) with its echo;
// - a sweep over every slot of every page module, then of the bridge, found by their signatures on
//   the channel: each called with the text as every text argument (numbers 1, flags true), and
//   those with other arguments once more with the text as every argument (QWebChannel's warning
//   quotes what it cannot convert); apart from those that end, restart or crash the process or
//   delete the module.
// Neither stream may then hold a raw ESC, CR, BEL or C1 character, or a line starting with the
// forged line.

#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/RccPackage.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

#include <string>

namespace {

const char* const App = "lesson";
const std::string Forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] forged";
// ESC ] title BEL, ESC [2K, CR, LF, the forged line, U+009B.
const std::string Hostile = "n\x1b]0;owned\a\x1b[2K\r\n" + Forged + "\xc2\x9b" "2K";
const QByteArray Done = "page-text-done";

// The page modules as start-up registers them with the factory (a family added there belongs here
// too), and the slots left out of the sweep: they end, restart or crash the process, or delete the
// module.
const char* const PageScript = R"JS(
var FORGED = %FORGED%;
var H = 'n\x1b]0;owned\x07\x1b[2K\r\n' + FORGED + '\u009b2K';
var BASE = location.origin;
var MODULES = ['SystemUtil', 'PluginUtil', 'AudioManager', 'ImManager', 'RtcManager', 'IcManager'];
var SKIPPED = ['closeWindow', 'restart', 'manualCrash', 'deleteLater'];
var summary = { swept: {} };

function within(ms, promise) {
  return Promise.race([promise, new Promise(function (resolve) { setTimeout(resolve, ms); })]);
}
function call(object, name, args) {
  return within(5000, new Promise(function (resolve) {
    try { object[name].apply(object, args.concat([resolve])); } catch (e) { resolve(); }
  }));
}
function signal(object, name, ms) {
  return within(ms, new Promise(function (resolve) {
    object[name].connect(function () { resolve(Array.prototype.slice.call(arguments)); });
  }));
}
// QWebChannel names each slot also by its signature ("setCustomData(QString,QString,QString)"): the
// text for every text argument, in a list for a list, 1 for a number, true for a flag.
function argumentFor(type) {
  if (type === 'QString') return H;
  if (type === 'QStringList') return [H];
  if (type === 'bool') return true;
  return 1;
}
function sweep(object) {
  var slots = Object.keys(object).filter(function (key) {
    return typeof object[key] === 'function' && /^\w+\(.*\)$/.test(key)
      && SKIPPED.indexOf(key.split('(')[0]) < 0;
  });
  // The bridge's renaming goes last: a page of another name gets no further module.
  slots.sort(function (a, b) { return (a.indexOf('SetWebPageName') === 0) - (b.indexOf('SetWebPageName') === 0); });
  return slots.reduce(function (done, key) {
    var types = key.slice(key.indexOf('(') + 1, -1).split(',').filter(Boolean);
    var calls = [types.map(argumentFor)];
    // Once more with the text where a number or a flag is due: Qt's complaint quotes it.
    if (types.some(function (type) { return type !== 'QString'; }))
      calls.push(types.map(function () { return H; }));
    return calls.reduce(function (previous, args) {
      return previous.then(function () { return call(object, key, args); });
    }, done);
  }, Promise.resolve()).then(function () { return slots.length; });
}

window.addEventListener('tarnready', function (event) {
  var bridge = event.detail.bridge;
  var sys, im, rtc, ic;
  console.error(H);
  console.warn(H);
  Promise.all(['SystemUtil', 'ImManager', 'RtcManager', 'IcManager'].map(function (n) { return tarn.module(n); }))
  .then(function (m) {
    sys = m[0]; im = m[1]; rtc = m[2]; ic = m[3];
    var downloaded = signal(sys, 'onDownloadSucc', 15000);
    sys.downloadFile(BASE + '/file.bin', H, false, H);
    return downloaded;
  }).then(function (download) {
    summary.download = !!download && /forged/.test(download[1]);
    var path = download ? download[1] : H;
    sys.uploadFile(JSON.stringify({ endPoint: 'https://127.0.0.1:1', bucketName: 'bucket', tmpSecretId: 'id',
                                    tmpSecretKey: 'key', sessionToken: 'token', expiredTime: 1, path: H }), path);
    var uploaded = signal(sys, 'onUploadLogSucc', 20000);
    sys.uploadLog();
    return uploaded;
  }).then(function (uploaded) {
    summary.uploadLog = !!uploaded;
    // Once the test has switched the service's refresh answer to one that is not JSON.
    return fetch(BASE + '/switched').then(function () {
      var again = signal(sys, 'onUploadLogSucc', 20000);
      sys.uploadLog();
      return again;
    });
  }).then(function (uploaded) {
    summary.uploadLogAgain = !!uploaded;
    var joined = signal(ic, 'onJoinClassroom', 30000);
    rtc.enableTrtc(function () {
      ic.joinClassroom(0, JSON.stringify({ sdkAppId: 1400000001, userId: 'teacher', userSig: 'page-signature',
                                           roomId: '1001', isOpenMic: false, sdkName: 'TIC' }));
    });
    return joined;
  }).then(function (joined) {
    summary.joined = !!joined && joined[0] === true;
    var echo = signal(ic, 'onRecvGroupTextMessage', 20000);
    im.sendGroupTextMessage(H);
    return echo;
  }).then(function (echo) {
    summary.echo = !!echo && /forged/.test(echo[1]) && /echo/.test(echo[2]);
    return MODULES.reduce(function (done, name) {
      return done.then(function () { return tarn.module(name); }).then(function (module) {
        return sweep(module).then(function (count) { summary.swept[name] = count; });
      });
    }, Promise.resolve());
  }).then(function () {
    sys.showNormal();
    return sweep(bridge).then(function (count) { summary.swept.bridge = count; });
  }).then(function () {
    // What the calls set off (transfers, the frame's description) has its time to be written.
    return new Promise(function (resolve) { setTimeout(resolve, 3000); });
  }).then(function () {
    console.error('page-text-done ' + JSON.stringify(summary));
  }, function (error) {
    console.error('page-text-done failed: ' + error);
  });
});
)JS";

const char* const FrameScript = R"JS(
var H = 'n\x1b]0;owned\x07\x1b[2K\r\n' + %FORGED% + '\u009b2K';
console.error(H);
new RTCPeerConnection().setRemoteDescription({ type: 'offer', sdp: 'v=0\r\nx' + H }).catch(function () {});
)JS";

QString withForged(const char* script)
{
    return QString::fromUtf8(script).replace("%FORGED%", QString::fromStdString("'" + Forged + "'"));
}

QString homePage()
{
    const QString frame = "<!DOCTYPE html><html><body><script>" + withForged(FrameScript) + "</script></body></html>";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>home</p>"
           "<iframe src=\"data:text/html;charset=utf-8,"
        + QString::fromUtf8(QUrl::toPercentEncoding(frame)) + "\"></iframe><script>" + withForged(PageScript)
        + "</script></body></html>";
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

Route answer(const std::string& body, const char* type)
{
    Route route = Route::reply(200, body);
    route.contentType = type;
    return route;
}

// What a stream may not hold: a raw ESC, BEL, CR or C1 character, a line starting with the forged
// line. Empty when it holds none; else the first offence.
std::string offence(const QByteArray& output)
{
    for (const char raw : {'\x1b', '\a', '\r'}) {
        if (output.contains(raw))
            return "a raw control character " + std::to_string(int(raw));
    }
    for (int c = 0x80; c < 0xa0; ++c) {
        if (output.contains(QByteArray("\xc2") + char(c)))
            return "a raw C1 character " + std::to_string(c);
    }
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("E2099"))
            return "a forged line: " + line.toStdString();
    }
    return std::string();
}

} // namespace

TEST(PageText, ReachesStandardOutputAndStandardErrorOnlyEscaped)
{
    XvfbServer display(1280, 800);
    ASSERT_TRUE(display.isRunning());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString publicRoot = folder.filePath("public");
    QDir().mkpath(folder.filePath("runtime"));
    QFile::setPermissions(folder.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    LoopbackServer server;
    ASSERT_TRUE(server.isRunning());
    server.route("GET", "/home.html", answer(homePage().toStdString(), "text/html; charset=utf-8"));
    Route switchedRoute = Route::reply(200, "");
    switchedRoute.gate = "switch";
    server.closeGate("switch");
    server.route("GET", "/switched", switchedRoute);
    server.route("GET", "/file.bin", answer("downloaded bytes", "application/octet-stream"));
    server.route("POST", "/zoza-webapp//common/getOSSToken",
                 answer(R"({"errorCode":-3,"errorMsg":"n\u001b]0;owned\u0007\r\n)" + Forged + R"(\u009b"})",
                        "application/json"));
    server.route("GET", "/zoza-webapp//common/refreshToken",
                 answer(R"({"errorCode":0,"result":{"token":"TOKEN-0123456789abcdef","note":"n\u001b]0;owned\u0007\r\n)"
                            + Forged + R"(\u009b2K"}})",
                        "application/json"));

    const std::string webapp = server.baseUrl() + "/zoza-webapp/";
    writeFile(folder.filePath("tarn.ini"),
              QByteArray::fromStdString("[Service]\nWebappBase=" + webapp + "\nWebappTestBase=" + webapp
                                        + "\n[Security]\nSignKey=key\n"));
    const QString source = folder.filePath("package");
    writeFile(source + "/HomePage.html", "<p>packaged</p>");
    writeFile(source + "/config.json",
              QString(R"({"version": "2.4.6", "webPages": [{"webName": "HomePage", "title": "HomePage", "width": 640,)"
                      R"( "height": 480, "url": ["qrc:/%1/HomePage.html"]}]})")
                  .arg(App)
                  .toUtf8());
    ASSERT_TRUE(packWithRcc(source, {"config.json", "HomePage.html"}, publicRoot + "/" + App + ".rcc",
                            QStringLiteral("/") + App));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QTWEBENGINE_REMOTE_DEBUGGING", "QTWEBENGINE_CHROMIUM_FLAGS", "WAYLAND_DISPLAY",
                             "TARN_QT_DEBUG", "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"})
        environment.remove(name);
    environment.insert("DISPLAY", display.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    if (geteuid() == 0)
        environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    environment.insert("TARN_PUBLIC_ROOT", publicRoot);
    environment.insert("TARN_CONFIG", folder.filePath("tarn.ini"));
    environment.insert("TARN_NONINTERACTIVE", "1");
    environment.insert("TARN_IM_HUB", folder.filePath("hub"));
    environment.insert("XDG_DATA_HOME", folder.filePath("data"));
    environment.insert("XDG_CACHE_HOME", folder.filePath("cache"));
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder.filePath("no-bus"));
    // No sound server: the volume slots fail at once and touch nobody's sound.
    environment.insert("PULSE_SERVER", "unix:" + folder.filePath("no-pulse"));

    // The member whose id is the text, in a process of its own, over the same IM hub.
    RunningChild classmate(QString::fromUtf8(TARN_CLASSMATE),
                           {"-room:1001", QString::fromStdString("-user:" + Hostile)}, environment);
    ASSERT_TRUE(classmate.line("classmate: joined room 1001 as ", 30000).has_value());

    const QString link = QString::fromStdString("tarn:app=" + std::string(App) + "&userId=" + Hostile
                                                + "&role=" + Hostile + "&type=" + Hostile);
    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.start(TARN_EXECUTABLE, {link, QString("-serve:%1/home.html").arg(QString::fromStdString(server.baseUrl()))});
    ASSERT_TRUE(shell.waitForStarted(10000));
    QByteArray output;
    QByteArray error;
    QElapsedTimer clock;
    clock.start();
    bool switched = false;
    while (!output.contains(Done) && shell.state() != QProcess::NotRunning && clock.elapsed() < 100000) {
        shell.waitForReadyRead(200);
        output += shell.readAllStandardOutput();
        error += shell.readAllStandardError();
        if (!switched && output.contains("callback\n")) {
            server.route("GET", "/zoza-webapp//common/refreshToken",
                         answer("not JSON", "text/x-n\x1b]0;owned\a\x1b[2K\xc2\x9b" "2K"));
            server.openGate("switch");
            switched = true;
        }
    }
    shell.kill();
    shell.waitForFinished(10000);
    output += shell.readAllStandardOutput();
    error += shell.readAllStandardError();

    ASSERT_TRUE(output.contains(Done)) << output.toStdString() << error.toStdString();
    // The page's summary, in its console line: "page-text-done {...}（<source>:<line>）".
    QByteArray line = output.mid(output.indexOf(Done) + Done.size()).split('\n').first();
    line.truncate(line.lastIndexOf("（"));
    const QJsonObject summary = QJsonDocument::fromJson(line).object();
    // Each road was taken: the transfers and the classroom ran, the sweep reached every module.
    for (const char* reached : {"download", "uploadLog", "uploadLogAgain", "joined", "echo"})
        EXPECT_TRUE(summary.value(reached).toBool()) << reached << " in " << line.toStdString();
    const QJsonObject swept = summary.value("swept").toObject();
    for (const char* module : {"SystemUtil", "PluginUtil", "AudioManager", "ImManager", "RtcManager", "IcManager"})
        EXPECT_GT(swept.value(module).toInt(), 0) << module << " in " << line.toStdString();
    EXPECT_EQ(swept.value("bridge").toInt(), 6) << line.toStdString();
    // The escaped text shows where a print or log line carried it.
    const QByteArray escapedName = "n\\x1B]0;owned\\x07\\x1B[2K\\r\\n" + QByteArray::fromStdString(Forged);
    EXPECT_TRUE(output.contains("key: Download/" + escapedName)) << output.toStdString();
    EXPECT_TRUE(output.contains("content {\\n   \"errorCode\" : 0,")) << output.toStdString();
    EXPECT_TRUE(output.contains("content reply of 8 bytes, content type text/x-n\\x1B]0;owned\\x07\\x1B[2K\\u009B2K"))
        << output.toStdString();

    const std::pair<const char*, QByteArray> streams[] = {{"standard output", output}, {"standard error", error}};
    for (const auto& [name, stream] : streams)
        EXPECT_EQ(offence(stream), "") << name << ":\n" << stream.toStdString();
}
