#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

// What every page module shares: its JavaScript name (set by its own constructor) and the name of
// the page it belongs to (set once by bridge.RegistModule right after creation). Modules are
// created without a QObject parent; the page registry releases them when their page is removed.
// Each slot of a module begins with servesCalls(), so a crashed process serves no page, and a
// page's view that shows an address not of the app gets only refusals.
// GUI thread only: the name fields have no lock.

namespace ostrel_lumio {

class ModuleBase : public QObject {
    Q_OBJECT
public:
    explicit ModuleBase(QObject* parent = nullptr);
    ~ModuleBase() override;

    virtual void setJsObjName(const QString& name);
    virtual void setPageName(const QString& name);
    virtual QString getJsObjName();
    virtual QString getPageName();

protected:
    // False once the process has crashed (crashCallbackStarted), and while the view of the
    // module's page (PageRegistry.h) shows an address that is not the app's (the bridge's rule,
    // CWebEngine::servesCall): the slot then answers its refusal value (nothing, false, 0 or "")
    // and starts nothing. A module whose page has no view is called only by native code and is
    // served. The view is looked at only on the GUI thread; on another thread only the crash counts.
    bool servesCalls();

private:
    QString jsObjName;
    QString pageName;
};

// Runs call on the GUI thread (the application object's), queued behind everything posted there
// before it (calls posted from one thread keep their order); nothing when there is no
// application object. Any thread.
void postToGuiThread(std::function<void()> call);

// Runs call(module) on the GUI thread as postToGuiThread does, and not at all once the module is
// gone. Any thread: this is how work on a worker reaches a module's signals.
template <typename Module, typename Call>
void postToModule(const QPointer<Module>& module, Call call)
{
    postToGuiThread([module, call] {
        if (module)
            call(module.data());
    });
}

} // namespace ostrel_lumio

// The second base of every module class; answered with the ModuleBase values.
class IRegisterable {
public:
    virtual ~IRegisterable() = default;
    virtual QString getJsObjName() = 0;
    virtual QString getPageName() = 0;
};
