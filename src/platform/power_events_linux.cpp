#include "platform/PowerEvents.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <functional>
#include <unistd.h>

namespace platform {

namespace {

const QString DBusService = QStringLiteral("org.freedesktop.DBus");
const QString DBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString DBusInterface = QStringLiteral("org.freedesktop.DBus");

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString Login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString Login1Session = QStringLiteral("org.freedesktop.login1.Session");

const QString ScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString ScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString ScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

constexpr int CallTimeoutMs = 5000;

NativeMessage message(unsigned number, std::uintptr_t wParam)
{
    NativeMessage m;
    m.message = number;
    m.wParam = wParam;
    return m;
}

// Follows which connection owns a well-known name. Signals are subscribed without a sender
// (naming one makes Qt look the owner up with a blocking call), so each signal is checked here.
class NameOwner : public QObject {
    Q_OBJECT
public:
    NameOwner(const QDBusConnection& bus, const QString& name, std::function<void()> onOwned, QObject* parent)
        : QObject(parent), bus_(bus), name_(name), onOwned_(std::move(onOwned))
    {
        // The match goes to the bus before the question, so no change can fall between the two.
        bus_.connect(QString(), DBusPath, DBusInterface, QStringLiteral("NameOwnerChanged"), QStringList{name_},
                     QString(), this, SLOT(nameOwnerChanged(QString, QString, QString, QDBusMessage)));
        QDBusMessage ask = QDBusMessage::createMethodCall(DBusService, DBusPath, DBusInterface,
                                                          QStringLiteral("GetNameOwner"));
        ask << name_;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, CallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            QDBusPendingReply<QString> reply = *call;
            if (!changeSeen_ && !reply.isError())
                setOwner(reply.value());
            call->deleteLater();
        });
    }

    bool known() const { return !owner_.isEmpty(); }
    bool sent(const QDBusMessage& message) const { return known() && message.service() == owner_; }

private slots:
    void nameOwnerChanged(const QString& name, const QString&, const QString& newOwner, const QDBusMessage& message)
    {
        if (message.service() != DBusService || name != name_)
            return;
        changeSeen_ = true;
        setOwner(newOwner);
    }

private:
    void setOwner(const QString& owner)
    {
        owner_ = owner;
        if (known() && onOwned_)
            onOwned_();
    }

    QDBusConnection bus_;
    QString name_;
    QString owner_;
    bool changeSeen_ = false;
    std::function<void()> onOwned_;
};

class PowerEventSource : public QObject {
    Q_OBJECT
public:
    explicit PowerEventSource(QObject* parent)
        : QObject(parent), system_(QDBusConnection::systemBus()), session_(QDBusConnection::sessionBus())
    {
        if (system_.isConnected()) {
            login1_ = new NameOwner(system_, Login1Service, [this] { findOwnSession(); }, this);
            system_.connect(QString(), Login1Path, Login1Manager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(bool, QDBusMessage)));
        }
        if (session_.isConnected()) {
            screenSaver_ = new NameOwner(session_, ScreenSaverService, nullptr, this);
            session_.connect(QString(), ScreenSaverPath, ScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                             SLOT(screenSaverActiveChanged(bool, QDBusMessage)));
        }
    }

    PowerEventSources sources() const
    {
        PowerEventSources s;
        s.sleep = login1_ && login1_->known();
        s.sessionLock = s.sleep && !sessionPath_.isEmpty();
        s.screenSaver = screenSaver_ && screenSaver_->known();
        return s;
    }

private slots:
    void prepareForSleep(bool start, const QDBusMessage& message)
    {
        if (login1_->sent(message))
            deliverPowerEvent(start ? PowerEvent::Suspend : PowerEvent::Resume);
    }

    void sessionLocked(const QDBusMessage& message)
    {
        if (login1_->sent(message))
            deliverPowerEvent(PowerEvent::SessionLock);
    }

    void sessionUnlocked(const QDBusMessage& message)
    {
        if (login1_->sent(message))
            deliverPowerEvent(PowerEvent::SessionUnlock);
    }

    void screenSaverActiveChanged(bool active, const QDBusMessage& message)
    {
        if (screenSaver_->sent(message))
            deliverPowerEvent(active ? PowerEvent::ScreenSaverStart : PowerEvent::ScreenSaverStop);
    }

private:
    // Lock and Unlock are sent on the session's own object only, so that object must be known
    // before they can be subscribed.
    void findOwnSession()
    {
        if (!sessionPath_.isEmpty() || lookingUp_)
            return;
        lookingUp_ = true;
        QDBusMessage byPid = QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager,
                                                            QStringLiteral("GetSessionByPID"));
        byPid << static_cast<uint>(::getpid());
        askForSession(byPid, [this] {
            const QString id = qEnvironmentVariable("XDG_SESSION_ID");
            if (id.isEmpty()) {
                lookingUp_ = false;
                return;
            }
            QDBusMessage byId = QDBusMessage::createMethodCall(Login1Service, Login1Path, Login1Manager,
                                                               QStringLiteral("GetSession"));
            byId << id;
            askForSession(byId, [this] { lookingUp_ = false; });
        });
    }

    void askForSession(const QDBusMessage& question, std::function<void()> onError)
    {
        auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(question, CallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, onError](QDBusPendingCallWatcher* call) {
                    QDBusPendingReply<QDBusObjectPath> reply = *call;
                    call->deleteLater();
                    if (reply.isError() || reply.value().path().isEmpty()) {
                        onError();
                        return;
                    }
                    subscribeSession(reply.value().path());
                });
    }

    void subscribeSession(const QString& path)
    {
        lookingUp_ = false;
        sessionPath_ = path;
        system_.connect(QString(), path, Login1Session, QStringLiteral("Lock"), this,
                        SLOT(sessionLocked(QDBusMessage)));
        system_.connect(QString(), path, Login1Session, QStringLiteral("Unlock"), this,
                        SLOT(sessionUnlocked(QDBusMessage)));
    }

    QDBusConnection system_;
    QDBusConnection session_;
    NameOwner* login1_ = nullptr;
    NameOwner* screenSaver_ = nullptr;
    QString sessionPath_;
    bool lookingUp_ = false;
};

QPointer<PowerEventSource>& source()
{
    static QPointer<PowerEventSource> instance;
    return instance;
}

} // namespace

std::vector<NativeMessage> messagesFor(PowerEvent event)
{
    switch (event) {
    case PowerEvent::Suspend:
        return {message(WmPowerBroadcast, PbtApmSuspend)};
    case PowerEvent::Resume:
        // Windows always reports the automatic resume, then the one that follows user input.
        return {message(WmPowerBroadcast, PbtApmResumeAutomatic), message(WmPowerBroadcast, PbtApmResumeSuspend)};
    case PowerEvent::SessionLock:
        return {message(WmWtsSessionChange, WtsSessionLock)};
    case PowerEvent::SessionUnlock:
        return {message(WmWtsSessionChange, WtsSessionUnlock)};
    case PowerEvent::ScreenSaverStart:
        return {message(WmSysCommand, ScScreenSave)};
    case PowerEvent::ScreenSaverStop:
        break;
    }
    return {};
}

bool deliverPowerEvent(PowerEvent event)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return false;
    for (NativeMessage m : messagesFor(event)) {
        long result = 0;
        dispatcher->filterNativeEvent(QByteArray(NativeMessageEventType), &m, &result);
    }
    return true;
}

bool watchPowerEvents()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (!source())
        source() = new PowerEventSource(app);
    return true;
}

PowerEventSources watchedPowerEventSources()
{
    return source() ? source()->sources() : PowerEventSources();
}

} // namespace platform

#include "power_events_linux.moc"
