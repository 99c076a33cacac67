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
// then empty and a warning says so. Neither the application object's end nor the process's
// (exit) meets that thread inside Qt: each waits until Qt lets it go (Qt's sound back end gives up
// on a server that never answers after about 30 s), whichever thread calls exit. Does not: hold an
// exit on a thread other than the main one, or on a main thread that never asked, while Qt lists a
// kind for the first time and that list's caller still waits (not yet overdue).
// Any function from any thread; Qt is asked without the lock held.
class TrtcDevices
{
public:
    static constexpr int kKinds = 3;
    static constexpr int kQtAnswerBoundMs = 2000;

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
