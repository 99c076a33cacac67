#include "platform/DisplayKeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <atomic>

namespace platform {

namespace {

constexpr int CallTimeoutMs = 5000;

std::atomic<bool> held{false};
std::atomic<unsigned> cookie{0};

void report(const KeepAwakeDone& done, bool ok, const std::string& detail)
{
    if (done)
        done(ok, detail);
}

} // namespace

void keepDisplayAwake(const std::string& applicationName, const std::string& reason, KeepAwakeDone done)
{
    if (held) {
        report(done, true, std::to_string(cookie.load()));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        report(done, false, "no session bus: " + bus.lastError().message().toStdString());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
    call << QString::fromStdString(applicationName) << QString::fromStdString(reason);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CallTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [done](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<uint> reply = *finished;
        finished->deleteLater();
        if (reply.isError()) {
            report(done, false, (reply.error().name() + ": " + reply.error().message()).toStdString());
            return;
        }
        cookie = reply.value();
        held = true;
        report(done, true, std::to_string(reply.value()));
    });
}

bool displayKeptAwake()
{
    return held;
}

} // namespace platform
