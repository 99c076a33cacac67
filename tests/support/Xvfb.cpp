#include "support/Xvfb.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    process_ = std::make_unique<QProcess>();
    const QString screen = QString("%1x%2x24").arg(width).arg(height);
    process_->setProgram("Xvfb");
    process_->setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                            "-noreset"});
    // The child inherits the pipe's write end and writes its display number there once ready.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start();
    ::close(fds[1]);
    if (!process_->waitForStarted(10000)) {
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    fd_set readable;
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
    if (number.isEmpty())
        return;
    display_ = ":" + QString::fromLatin1(number);
    qputenv("DISPLAY", display_.toLatin1());
    qunsetenv("WAYLAND_DISPLAY");
}

XvfbServer::~XvfbServer()
{
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished(5000);
    }
}

bool XvfbServer::isRunning() const
{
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
        server_ = std::make_unique<XvfbServer>();
        ASSERT_TRUE(server_->isRunning()) << "Xvfb did not start";
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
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
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);
}
