// Every Qt message the program writes reaches standard error escaped, on one line, whatever its
// type and category: not only a page's console messages ("js") quote outside text. A child
// process installs the program's handler, sends the messages and ends; the test reads its output.

#include "Log/log_helper.h"
#include "app/StartModes.h"
#include "platform/Processes.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"

#include <QLoggingCategory>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const std::string Forged = "E20991231 00:00:00.000000 4242 Uploads.cpp:1] forged";

Q_LOGGING_CATEGORY(shellCategory, "tarn.shell")

// Every control character, DEL, the C1 range, the line and paragraph separators, a title escape
// and a line erase, with a line in the log's shape after a line break and after a carriage return.
std::string hostileText()
{
    std::string text = "\x1b]0;owned\a\x1b[2K\r" + Forged + "\n" + Forged + "|";
    for (int c = 1; c < 0x20; ++c)
        text += char(c);
    text += '\x7f';
    for (unsigned c = 0x80; c < 0xa0; ++c) {
        text += char(0xc2);
        text += char(c);
    }
    return text + "\xe2\x80\xa8\xe2\x80\xa9|" + "\r\n" + Forged;
}

// Each message type, of the default category and of one of our own, tagged with its row.
int qtMessagesRole()
{
    installQtMessageHandler(QtMessages::All);
    const QByteArray text = QByteArray::fromStdString(hostileText());
    qDebug("debug-default %s", text.constData());
    qInfo("info-default %s", text.constData());
    qWarning("warning-default %s", text.constData());
    qCritical("critical-default %s", text.constData());
    qCWarning(shellCategory, "warning-category %s", text.constData());
    qCCritical(shellCategory, "critical-category %s", text.constData());
    qWarning().noquote() << "stream-default" << QString::fromStdString(hostileText());
    std::fflush(stderr);
    return 0;
}

bool holdsC1OrSeparator(const QByteArray& line)
{
    for (unsigned c = 0x80; c < 0xa0; ++c) {
        if (line.contains(QByteArray("\xc2") + char(c)))
            return true;
    }
    return line.contains("\xe2\x80\xa8") || line.contains("\xe2\x80\xa9");
}

[[maybe_unused]] const bool qtMessagesRoleRegistered = registerChildRole("qt.messages", qtMessagesRole);

} // namespace

TEST(QtMessages, ReachStandardErrorEscapedOnOneLineWhateverTheirTypeAndCategory)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TARN_TEST_ROLE", "qt.messages");
    environment.insert("QT_MESSAGE_PATTERN", "%{category}: %{message}");
    environment.remove("QT_LOGGING_RULES");
    const ChildResult child = runChild(platform::ownExecutablePath(), {}, 30000, environment);
    ASSERT_TRUE(child.finished);
    ASSERT_EQ(child.exitCode, 0) << child.standardError.constData();

    const std::string escaped = escapedForLog(hostileText());
    ASSERT_EQ(escaped.find('\n'), std::string::npos);
    const char* const rows[] = {"default: debug-default ",       "default: info-default ",
                                "default: warning-default ",     "default: critical-default ",
                                "tarn.shell: warning-category ", "tarn.shell: critical-category ",
                                "default: stream-default "};
    const QList<QByteArray> lines = child.standardError.split('\n');
    for (const char* row : rows)
        EXPECT_TRUE(lines.contains(QByteArray(row) + QByteArray::fromStdString(escaped)))
            << row << "\n" << child.standardError.constData();
    for (const QByteArray& line : lines) {
        EXPECT_FALSE(line.startsWith("E2099")) << line.constData();
        for (const char c : line)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << int(c) << " in " << line.constData();
        EXPECT_FALSE(holdsC1OrSeparator(line)) << line.constData();
    }
}
