/*
 * Starts Xvfb through the run_with_parent helper and learns the display number the server picks,
 * read from a pipe through -displayfd. It can export that display as DISPLAY and terminates the
 * process on destruction. A failure at any step leaves display_ empty, so isRunning reports false.
 * XvfbEnvironment ties one such server to gtest's global set-up and tear-down.
 */
#include "support/Xvfb.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height)
    : XvfbServer(QStringList{QString("%1x%2").arg(width).arg(height)}, true)
{
}

XvfbServer::XvfbServer(const QStringList& screens, bool exportDisplay)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // -displayfd makes Xvfb pick a free display and write its number, then a newline, to this
    // descriptor. -noreset keeps the server as it is when its last client leaves.
    QStringList arguments{"Xvfb", "-displayfd", QString::number(fds[1]), "-nolisten", "tcp", "-noreset"};
    for (int i = 0; i < screens.size(); ++i)
        arguments << "-screen" << QString::number(i) << screens.at(i) + "x24";
    process_ = std::make_unique<QProcess>();
    // The server ends with the test program, also when the program ends with _Exit or a crash.
    process_->setProgram(TEST_HELPERS_DIR "/run_with_parent");
    process_->setArguments(arguments);
    // It reports every display number it finds taken on the way to a free one.
    process_->setStandardErrorFile(QProcess::nullDevice());
    // The child inherits the pipe's write end and writes its display number there once ready.
    process_->start();
    ::close(fds[1]);
    // The parent's write end is closed before this point. So if the child dies, the read below
    // sees end of file instead of waiting out the whole bound.
    if (!process_->waitForStarted(10000)) {
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    fd_set readable;
    // At most 100 waits of 100 ms, about 10 s, reading one byte per ready wait. It stops at the
    // newline, at end of file or on a read error.
    for (int waited = 0; waited < 100; ++waited) {
        FD_ZERO(&readable);
        FD_SET(fds[0], &readable);
        timeval tick{0, 100000};
        if (select(fds[0] + 1, &readable, nullptr, nullptr, &tick) > 0) {
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    ::close(fds[0]);
    // No digits means the server never reported a display, and display_ stays empty.
    if (number.isEmpty())
        return;
    display_ = ":" + QString::fromLatin1(number);
    if (exportDisplay) {
        qputenv("DISPLAY", display_.toLatin1());
        // Without this, clients started later could connect to a Wayland session instead of this X
        // display.
        qunsetenv("WAYLAND_DISPLAY");
    }
}

XvfbServer::~XvfbServer()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        // Asks politely first, kills after 5 s, and the last wait reaps the process.
        process_->terminate();
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished(5000);
    }
}

bool XvfbServer::isRunning() const
{
    // True only while the process runs and a display number was read.
    return process_ && process_->state() == QProcess::Running && !display_.isEmpty();
}

QString XvfbServer::display() const
{
    return display_;
}

namespace {

class XvfbEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The defaults give one 1600x1000 screen and export DISPLAY before any Qt application
        // exists.
        server_ = std::make_unique<XvfbServer>();
        ASSERT_TRUE(server_->isRunning()) << "Xvfb did not start";
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        // The WebEngine sandbox is disabled only when running as root.
        if (geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<XvfbServer> server_;
};

} // namespace

void useXvfbForAllTests()
{
    // gtest owns the environment and calls SetUp before the first test and TearDown after the last
    // one.
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);
}
