#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

// A private PulseAudio server for tests: a child of the test program (it ends with the program,
// however that ends), with its home, runtime folder and socket in a temporary folder, so the
// user's own server and settings are never touched. With a sink it has one null sink, SinkName,
// which is then the default sink. The wait for the server is bounded. Not thread-safe.
class PulseServer {
public:
    static constexpr const char* SinkName = "tarn_test";

    explicit PulseServer(bool withSink = true);
    ~PulseServer();

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // True once the server answers pactl.
    bool isRunning() const;

    // The value of PULSE_SERVER that reaches it: "unix:<folder>/native".
    QString address() const;

    // Runs pactl against the server: its standard output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;

private:
    QProcessEnvironment environment() const;

    QTemporaryDir folder;
    std::unique_ptr<QProcess> process;
    bool answering = false;
};

// A Unix socket that accepts connections (the kernel does, into its backlog) and never answers:
// a sound server that hangs. serverAddress is its PULSE_SERVER value, empty when it could not
// be made.
class SilentPulseServer {
public:
    SilentPulseServer();
    ~SilentPulseServer();
    SilentPulseServer(const SilentPulseServer&) = delete;
    SilentPulseServer& operator=(const SilentPulseServer&) = delete;

    QString serverAddress;

    // Stops listening: the connections still waiting are reset, so their clients fail at once.
    // Not while another thread destroys the server.
    void close();

private:
    QTemporaryDir folder;
    int descriptor = -1;
};

// Points libpulse clients of this process (PULSE_SERVER) at an address for as long as the guard
// lives, then restores what was set before.
class PulseServerAddress {
public:
    explicit PulseServerAddress(const QString& address);
    ~PulseServerAddress();
    PulseServerAddress(const PulseServerAddress&) = delete;
    PulseServerAddress& operator=(const PulseServerAddress&) = delete;

private:
    QByteArray previous;
};
