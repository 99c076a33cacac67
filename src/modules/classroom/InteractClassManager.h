#pragma once

#include <QString>

#include <atomic>
#include <string>

#include "modules/classroom/InteractClassInterface.h"

class SdkManager;

// The "IcManager" page module: joins the live classroom with one call (parameters, SDK type,
// listeners, SDK initialisation, login, creation when asked, entry) and relays the classroom's
// events to the page. One per page, created by the module factory.
//
// Guarantees: every join ends with exactly one onJoinClassroom, false on any failure (each
// failure logged); a join while joined answers true at once and starts nothing; quitClassroom
// does nothing unless joined and otherwise answers onQuitClassroom once the logout answered,
// whatever its code. Every later step and every signal runs on the GUI thread; results and
// events for a deleted module are dropped. The join parameters, userSig and token are never
// logged. Without an adapter (SDK type other than "TIC") a join fails and a quit does nothing.
// Does not: stop a second join started while one is under way, or remove its listeners after a
// quit (events keep reaching the module that installed them last).
// GUI thread only (QWebChannel calls the slots there).

namespace ostrel_lumio {

class InteractClassManager : public InteractClassInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit InteractClassManager(QObject* parent = nullptr);
    ~InteractClassManager() override;

    // The page API. Not declared as slots again: QWebChannel would see every slot twice.
    void joinClassroom(int roomStatus, QString param) override;
    void quitClassroom() override;

public slots:
    QString getJsObjName() override;
    QString getPageName() override;

private:
    void installListeners(SdkManager* manager);
    void onInitialised(int code, const std::string& desc);
    void onLoggedIn(bool create, int code, const std::string& desc);
    void createThenEnter();
    void onCreated(int code, const std::string& desc);
    void enter();
    void onEntered(int code, const std::string& desc);
    void onQuit(int ticModule, int code, const std::string& desc);
    void failJoin();
    // The adapter for the join's next step; null (logged, join failed) when it is gone.
    SdkManager* adapterBefore(const char* step);

    std::atomic<bool> initialised{false};
};

} // namespace ostrel_lumio
