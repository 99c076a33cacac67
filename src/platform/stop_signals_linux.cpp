#include "platform/StopSignals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the event loop; -1 until the first watch.
int pipeEnds[2] = {-1, -1};

StopSignalFunction& stopFunction()
{
    static StopSignalFunction function;
    return function;
}

QPointer<QSocketNotifier>& notifier()
{
    static QPointer<QSocketNotifier> reader;
    return reader;
}

void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe drops the byte: the signals already in it end the program all the same.
    const ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

// One shot: SA_RESETHAND restores the default until the signal has been handled.
void installHandler(int signalNumber)
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
}

void readSignals()
{
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            const int signalNumber = bytes[i];
            // A copy: the function may replace itself while it runs.
            const StopSignalFunction function = stopFunction();
            if (function)
                function(signalNumber);
            installHandler(signalNumber);
        }
    }
}

bool makePipe()
{
    if (pipeEnds[0] >= 0)
        return true;
    return ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0;
}

} // namespace

bool watchStopSignals(StopSignalFunction function)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || !makePipe())
        return false;
    stopFunction() = std::move(function);
    if (!notifier()) {
        // Owned by the application object: it goes with it, and a later one gets its own.
        notifier() = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, application);
        QObject::connect(notifier().data(), &QSocketNotifier::activated, application, [] { readSignals(); });
        // With nobody left to read the pipe, a stop request must not be swallowed.
        QObject::connect(notifier().data(), &QObject::destroyed, [] {
            for (int signalNumber : StopSignals) {
                struct sigaction current {};
                sigaction(signalNumber, nullptr, &current);
                if (current.sa_handler == onStopSignal)
                    std::signal(signalNumber, SIG_DFL);
            }
        });
        for (int signalNumber : StopSignals) {
            // Ignored at start (nohup, a background job): the one who started us chose that.
            struct sigaction current {};
            sigaction(signalNumber, nullptr, &current);
            if (current.sa_handler != SIG_IGN)
                installHandler(signalNumber);
        }
    }
    return true;
}

const char* stopSignalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "";
    }
}

} // namespace platform
