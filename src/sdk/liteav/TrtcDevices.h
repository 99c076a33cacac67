#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TrtcDevice {
    std::string id;
    std::string name;
};

// The device lists the stand-in reports, per kind (0 microphones, 1 speakers, 2 cameras): a
// script (TARN_TRTC_DEVICES, read at construction, or script()) or else Qt Multimedia's devices.
// Without a QCoreApplication Qt is not asked and the lists are empty. Qt is asked on a thread of
// its own, so a sound server that does not answer never holds the caller (the GUI thread) for
// more than kQtAnswerBoundMs, and not at all while an earlier answer is still overdue: the list is
// then empty and a warning says so. The application object's end waits for a Qt call still in
// flight, at most kQtEndWaitMs (a warning when that passes). Any function from any thread; Qt is
// asked without the lock held.
class TrtcDevices
{
public:
    static constexpr int kKinds = 3;
    static constexpr int kQtAnswerBoundMs = 2000;
    static constexpr int kQtEndWaitMs = 5000;

    TrtcDevices();

    std::vector<TrtcDevice> list(int kind) const;
    // 0, or -1 for an unknown kind or a json that is not an array.
    int script(int kind, const char* json);
    // Back to the lists of the environment.
    void reset();

private:
    using Scripts = std::array<std::optional<std::vector<TrtcDevice>>, kKinds>;

    mutable std::mutex mutex;
    Scripts fromEnvironment;
    Scripts scripts;
};
