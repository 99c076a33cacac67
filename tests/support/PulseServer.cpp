/*
 * Starts a private PulseAudio server for tests and keeps two smaller helpers beside it: a guard
 * that sets PULSE_SERVER for this process, and a socket that never answers. environment() puts the
 * home, runtime and config folders and PULSE_SERVER inside the object's temporary folder. The
 * server and every pactl call get that same environment, so pactl reaches this server and no
 * other. The constructor blocks until pactl info succeeds, the child exits or ten seconds pass,
 * and isRunning() reads that result together with the process state.
 */
#include "support/PulseServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/ChildProcess.h"

PulseServer::PulseServer(bool withSink)
{
    // Without a temporary folder there is no socket path: process stays null and answering false,
    // so isRunning() is false and the destructor does nothing.
    if (!folder.isValid())
        return;
    QStringList arguments{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disable-shm=yes", "-L",
                          "module-native-protocol-unix socket=" + folder.filePath("native") + " auth-anonymous=1"};
    if (withSink)
        arguments << "-L" << QStringLiteral("module-null-sink sink_name=%1").arg(QLatin1String(SinkName));
    QProcessEnvironment serverEnvironment = environment();
    // Without a display it cannot autolaunch a D-Bus daemon that would outlive it.
    serverEnvironment.remove("DISPLAY");
    serverEnvironment.remove("DBUS_SESSION_BUS_ADDRESS");
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(serverEnvironment);
    // The helper program gets the whole pulseaudio command line as its arguments.
    process->setProgram(TEST_HELPERS_DIR "/run_with_parent");
    process->setArguments(arguments);
    // As root it warns that it should not run as root, and more; none of it matters here.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    // A start that fails or takes more than ten seconds leaves answering false.
    if (!process->waitForStarted(10000))
        return;
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms; leaving the loop because the process exited or ten seconds passed leaves
    // answering false.
    while (process->state() == QProcess::Running && waited.elapsed() < 10000) {
        if (pactl({"info"})) {
            answering = true;
            return;
        }
        QThread::msleep(50);
    }
}

PulseServer::~PulseServer()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        // Asks the server to end first and kills it only after five seconds, then waits again, so
        // the process has ended before the members, the temporary folder among them, are
        // destroyed.
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
}

bool PulseServer::isRunning() const
{
    return answering && process && process->state() == QProcess::Running;
}

QString PulseServer::address() const
{
    return "unix:" + folder.filePath("native");
}

std::optional<QString> PulseServer::pactl(const QStringList& arguments) const
{
    const ChildResult result = runChild("pactl", arguments, 10000, environment());
    if (!result.finished || result.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(result.standardOutput);
}

QProcessEnvironment PulseServer::environment() const
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    result.insert("HOME", folder.path());
    result.insert("XDG_RUNTIME_DIR", folder.path());
    result.insert("XDG_CONFIG_HOME", folder.filePath(".config"));
    result.insert("PULSE_SERVER", address());
    return result;
}

PulseServerAddress::PulseServerAddress(const QString& address) : previous(qgetenv("PULSE_SERVER"))
{
    qputenv("PULSE_SERVER", address.toUtf8());
}

PulseServerAddress::~PulseServerAddress()
{
    // qgetenv gives a null array only when the variable was unset, so an unset variable is unset
    // again instead of being left set to empty.
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

SilentPulseServer::SilentPulseServer()
{
    const QByteArray path = QFile::encodeName(folder.filePath("silent"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed, so copying at most one byte less than sun_path keeps the path
    // terminated.
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A backlog for every connection attempt a test makes: a full one would refuse at once.
    if (descriptor >= 0 && ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(descriptor, 64) == 0)
        serverAddress = "unix:" + QString::fromUtf8(path);
}

SilentPulseServer::~SilentPulseServer()
{
    close();
}

void SilentPulseServer::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    // Resetting to -1 makes a second close(), as the destructor does after an explicit one, do
    // nothing.
    descriptor = -1;
}
