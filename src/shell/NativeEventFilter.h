#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>

#include <functional>

class QWidget;

// Watches the application's native messages for the machine going to sleep and waking up, the
// session being locked and unlocked, and the screen saver starting. It keeps the process-wide
// flags (setSystemSlept, setSystemLocked), tells every named listener the event's name ("sleep",
// "awake", "screenLock", "screenUnlock", "screenSave") and, after the first wake-up, tells the
// user and restarts the program, since the classroom data may be stale.
//
// Guarantees: never consumes a message or writes its result; listeners are called in ascending
// key order from a copy of the map, so a listener may register others (they hear the next
// event); the wake-up prompt and restart happen at most once per process. Does not: lock
// anything (the map and the flags belong to the GUI thread).
// Threads: GUI thread only. Creating the instance subscribes to the desktop's power, session and
// screen-saver signals once an application object exists.
class NativeEventFilter : public QAbstractNativeEventFilter {
public:
    static NativeEventFilter* instance();

    // Registering under an existing key replaces that listener.
    static void addListener(const QString& key, std::function<void(QString)> listener);
    static void notifyListeners(const QString& eventName);

    // How the wake-up prompt finds the HomePage window (the top-level widget of the view registered
    // as "HomePage"); without one there is no window, so no prompt.
    static void setHomeWindowLookup(std::function<QWidget*()> lookup);

    ~NativeEventFilter() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    NativeEventFilter();
};
