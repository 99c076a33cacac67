// What pages write to their console reaches the program's output only escaped: the shell's pages
// log it, and Qt's own handling of console messages goes through the program's Qt message
// handler. A child process plays both pages on a private X server; the test reads its output.

#include "app/StartModes.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "webhost/CustomWebEnginePage.h"
#include "webhost/WebHostFixture.h"

#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const std::string Forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] forged";

// Console messages of a document named `who`: one from a script whose source address holds an
// escape sequence (first: Qt keeps the source of the first message it handles for every later
// one); an error with a line break, a forged log line and an erasing escape sequence; a warning
// with a line separator and a C1 CSI; an informational one; then `who`-done.
std::string consoleScript(const std::string& who)
{
    return "eval(\"console.error('" + who + "-sourced')\\n//# sourceURL=forged\\x1b[2K.js\");"
         + "console.error('" + who + "-error\\n" + Forged + "\\x1b[2K');"
         + "console.warn('" + who + "-warning\\u2028" + Forged + "\\u009b2K');"
         + "console.log('" + who + "-info');"
         + "console.error('" + who + "-done');";
}

// The app's document, with a foreign document in a data: frame.
std::string consolePage()
{
    const std::string frame = "<!DOCTYPE html><html><body><script>" + consoleScript("frame") + "</script></body></html>";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><iframe src=\"data:text/html,"
        + QUrl::toPercentEncoding(QString::fromStdString(frame)).toStdString() + "\"></iframe><script>"
        + consoleScript("app") + "</script></body></html>";
}

// A page that notes each console message it is given and hands it on as Base would handle it.
template <typename Base>
class NotingPage : public Base {
public:
    using Base::Base;
    QStringList seen;

    bool sawBothDocumentsEnd() const
    {
        return seen.contains(QStringLiteral("app-done")) && seen.contains(QStringLiteral("frame-done"));
    }

protected:
    void javaScriptConsoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceID) override
    {
        seen << message;
        Base::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
    }
};

// Shows the page in the shell's page and in a plain Qt page; ends once both saw every message.
int consolePagesRole()
{
    webApplication();
    installQtMessageHandler(QtMessages::Quiet);
    LoopbackServer server;
    server.route("GET", "/console.html", htmlRoute(consolePage()));
    const QUrl address(QString::fromStdString(server.baseUrl() + "/console.html"));

    auto* shellPage = new NotingPage<CustomWebEnginePage>(QStringLiteral("console"));
    auto* plainPage = new NotingPage<QWebEnginePage>(static_cast<QObject*>(nullptr));
    shellPage->load(address);
    plainPage->load(address);
    const bool done = waitUntil([&] { return shellPage->sawBothDocumentsEnd() && plainPage->sawBothDocumentsEnd(); },
                                60000);
    std::fflush(stdout);
    std::fflush(stderr);
    std::printf("shell page saw %d, plain page saw %d\n", shellPage->seen.size(), plainPage->seen.size());
    return done ? 0 : 1;
}

[[maybe_unused]] const bool consolePagesRoleRegistered = registerChildRole("console.pages", consolePagesRole);

QByteArray bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

} // namespace

TEST(ConsoleMessages, ReachTheOutputEscapedFromTheAppsDocumentAndFromAForeignFrame)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "console.pages");
    // The source address of a console message would show in Qt's line with this pattern.
    environment.insert("QT_MESSAGE_PATTERN", "%{file}:%{line} %{category}: %{message}");
    const ChildResult child = runChild(platform::ownExecutablePath(), {}, 90000, environment);
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardOutput.constData() << child.standardError.constData();

    const std::string error = "-error\\n" + Forged + "\\x1B[2K";
    const std::string warning = "-warning\\u2028" + Forged + "\\u009B2K";
    for (const char* who : {"app", "frame"}) {
        SCOPED_TRACE(who);
        // The shell's page: one log line for each warning and error, with the page's name.
        EXPECT_TRUE(child.standardOutput.contains(bytes("页面控制台错误[console]：" + std::string(who) + error)))
            << child.standardOutput.constData();
        EXPECT_TRUE(child.standardOutput.contains(bytes("页面控制台警告[console]：" + std::string(who) + warning)))
            << child.standardOutput.constData();
        EXPECT_TRUE(child.standardOutput.contains(bytes("页面控制台错误[console]：" + std::string(who) + "-sourced")))
            << child.standardOutput.constData();
        EXPECT_FALSE(child.standardOutput.contains(bytes("：" + std::string(who) + "-info")));
        EXPECT_FALSE(child.standardError.contains(bytes("js: " + std::string(who) + "-info")));
        // Qt's own handling of the plain page's messages, through the program's handler.
        EXPECT_TRUE(child.standardError.contains(bytes("js: " + std::string(who) + error)))
            << child.standardError.constData();
        EXPECT_TRUE(child.standardError.contains(bytes("js: " + std::string(who) + warning)))
            << child.standardError.constData();
    }
    const std::pair<const char*, QByteArray> outputs[] = {
        {"standard output", child.standardOutput},
        {"standard error", child.standardError},
    };
    for (const auto& [name, output] : outputs) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(output.contains('\x1b')) << output.constData();
        EXPECT_FALSE(output.contains("\xc2\x9b")) << output.constData();
        EXPECT_FALSE(output.contains("\xe2\x80\xa8")) << output.constData();
        for (const QByteArray& line : output.split('\n'))
            EXPECT_FALSE(line.startsWith("E2099")) << line.constData();
    }
}
