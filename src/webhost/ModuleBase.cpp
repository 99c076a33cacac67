#include "webhost/ModuleBase.h"

#include <QEvent>
#include <QThread>

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "shell/CrashRecord.h"
#include "webhost/PageRegistry.h"

namespace ostrel_lumio {

namespace {

// Qt's queue of posted events is guarded by futex locks that ThreadSanitizer does not see; these
// tell it that what the posting thread wrote happens before the receiving thread reads it.
#if defined(__SANITIZE_THREAD__)
void handOver(QEvent* event)
{
    __tsan_release(event);
}
void takeOver(QEvent* event)
{
    __tsan_acquire(event);
}
#else
void handOver(QEvent*) {}
void takeOver(QEvent*) {}
#endif

class PostedCall : public QEvent {
public:
    explicit PostedCall(std::function<void()> posted) : QEvent(kind()), call(std::move(posted)) {}
    // An event dropped unrun never reaches the receiver but is still destroyed on its thread.
    ~PostedCall() override { takeOver(this); }

    static QEvent::Type kind()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    const std::function<void()> call;
};

// Lives on the GUI thread and runs the calls posted to it; never destroyed.
class PostedCallReceiver : public QObject {
public:
    bool event(QEvent* event) override
    {
        takeOver(event);
        if (event->type() != PostedCall::kind())
            return QObject::event(event);
        static_cast<PostedCall*>(event)->call();
        return true;
    }
};

QObject* receiverOnThreadOf(const QCoreApplication& application)
{
    static QObject* const receiver = [&application] {
        QObject* created = new PostedCallReceiver;
        created->moveToThread(application.thread());
        return created;
    }();
    return receiver;
}

} // namespace

void postToGuiThread(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QObject* receiver = receiverOnThreadOf(*application);
    auto* event = new PostedCall(std::move(call));
    handOver(event);
    QCoreApplication::postEvent(receiver, event);
}

ModuleBase::ModuleBase(QObject* parent) : QObject(parent) {}

ModuleBase::~ModuleBase() = default;

void ModuleBase::setJsObjName(const QString& name)
{
    jsObjName = name;
}

void ModuleBase::setPageName(const QString& name)
{
    pageName = name;
}

QString ModuleBase::getJsObjName()
{
    return jsObjName;
}

QString ModuleBase::getPageName()
{
    return pageName;
}

bool ModuleBase::servesCalls()
{
    if (crashCallbackStarted())
        return false;
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return true;
    CWebEngine* view = getPage(pageName);
    return !view || view->servesCall(jsObjName.toUtf8().constData());
}

} // namespace ostrel_lumio
