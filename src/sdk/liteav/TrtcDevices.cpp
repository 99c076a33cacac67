#include "TrtcDevices.h"

#include "TrtcJson.h"

#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::vector<TrtcDevice> devicesFromArray(const Json::Value& array)
{
    std::vector<TrtcDevice> devices;
    if (!array.isArray())
        return devices;
    for (const Json::Value& element : array) {
        if (!element.isObject() || !element["id"].isString())
            continue;
        devices.push_back({element["id"].asString(), TrtcJson::text(element, "name")});
    }
    return devices;
}

std::vector<TrtcDevice> audioDevices(QAudio::Mode mode)
{
    std::vector<TrtcDevice> devices;
    for (const QAudioDeviceInfo& info : QAudioDeviceInfo::availableDevices(mode)) {
        std::string name = info.deviceName().toStdString();
        devices.push_back({name, name});
    }
    return devices;
}

std::vector<TrtcDevice> cameras()
{
    std::vector<TrtcDevice> devices;
    for (const QCameraInfo& info : QCameraInfo::availableCameras())
        devices.push_back({info.deviceName().toStdString(), info.description().toStdString()});
    return devices;
}

std::vector<TrtcDevice> qtDevices(int kind)
{
    switch (kind) {
    case 0:
        return audioDevices(QAudio::AudioInput);
    case 1:
        return audioDevices(QAudio::AudioOutput);
    default:
        return cameras();
    }
}

// Qt's audio back end connects to the sound server on the thread that first asks it for devices,
// waits there for the answer (about 30 s from a server that accepts and never answers) and
// reconnects later on that same thread, from its event loop. So Qt is asked on a thread of its
// own, and a caller waits for it at most TrtcDevices::kQtAnswerBoundMs. While an answer is
// overdue, the next callers do not wait at all. Requests travel in a queue of our own, under our
// own lock, and the queued Qt call carries nothing: its hand-over is not one that ThreadSanitizer
// can see.
// Nothing Qt keeps may go while that thread runs Qt's code, however long Qt takes: the
// application's end (a post routine) and the process's end stop the thread, waiting until it has
// left Qt; the next request starts it again. The process's end is met twice: exit runs the exiting
// thread's thread_local destructors before anything else, so the main thread, once it asked,
// stops the thread first; an exit handler, registered once the thread has come back from Qt with
// each kind, and another once a kind's list is first overdue, runs before what Qt made by then
// goes, whichever thread exits.
class QtDeviceThread
{
public:
    static QtDeviceThread& instance()
    {
        static QtDeviceThread* thread = new QtDeviceThread;
        return *thread;
    }

    // Qt's devices of the kind; nothing when they did not come in time.
    std::optional<std::vector<TrtcDevice>> ask(int kind)
    {
        if (::syscall(SYS_gettid) == ::getpid()) {
            static thread_local StopsAtMainThreadEnd stopsAtExit;
            stopsAtExit.touch();
        }
        auto request = std::make_shared<Request>(kind);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping > 0)
                return std::nullopt;
            if (!endWatched) {
                qAddPostRoutine(&QtDeviceThread::applicationEnds);
                endWatched = true;
            }
            ending = false;
            if (overdue && !overdue->isAnswered())
                return std::nullopt;
            overdue.reset();
            requests.push_back(request);
            if (!thread.isRunning())
                thread.start();
        }
        QMetaObject::invokeMethod(&context, [] { instance().serve(); }, Qt::QueuedConnection);
        std::optional<std::vector<TrtcDevice>> devices =
            request->wait(std::chrono::milliseconds(TrtcDevices::kQtAnswerBoundMs));
        if (!devices) {
            std::lock_guard<std::mutex> lock(mutex);
            overdue = request;
        }
        if (!devices)
            watchProcessEndWhileOverdue(kind);
        return devices;
    }

    // Answers what is queued empty and ends the thread, waiting until it has left Qt.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++stopping;
            ending = true;
        }
        thread.quit();
        thread.wait();
        std::deque<std::shared_ptr<Request>> unanswered;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (--stopping == 0)
                unanswered.swap(requests);
        }
        for (const std::shared_ptr<Request>& request : unanswered)
            request->answer({});
    }

private:
    class Request
    {
    public:
        explicit Request(int kind) : kind(kind) {}

        const int kind;

        void answer(std::vector<TrtcDevice> given)
        {
            std::lock_guard<std::mutex> lock(mutex);
            devices = std::move(given);
            answered = true;
            changed.notify_all();
        }

        // The devices, or nothing after `bound`: the request is then abandoned.
        std::optional<std::vector<TrtcDevice>> wait(std::chrono::milliseconds bound)
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!changed.wait_for(lock, bound, [this] { return answered; })) {
                abandoned = true;
                return std::nullopt;
            }
            return std::move(devices);
        }

        bool isAbandoned() const
        {
            std::lock_guard<std::mutex> lock(mutex);
            return abandoned;
        }

        bool isAnswered() const
        {
            std::lock_guard<std::mutex> lock(mutex);
            return answered;
        }

    private:
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        bool abandoned = false;
        std::vector<TrtcDevice> devices;
    };

    // The main thread ends only as the process does.
    struct StopsAtMainThreadEnd {
        void touch() {}
        ~StopsAtMainThreadEnd() { instance().stop(); }
    };

    QtDeviceThread()
    {
        thread.setObjectName(QStringLiteral("trtc-devices"));
        context.moveToThread(&thread);
    }

    // On the thread: answers what is queued. A request nobody waits for any more, and any once the
    // thread is stopping, is answered empty without asking Qt: answered, it is no longer overdue.
    void serve()
    {
        for (;;) {
            std::shared_ptr<Request> request;
            bool askQt = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (requests.empty())
                    return;
                request = std::move(requests.front());
                requests.pop_front();
                askQt = !ending && !request->isAbandoned();
            }
            request->answer(askQt ? qtDevices(request->kind) : std::vector<TrtcDevice>());
            if (askQt)
                watchProcessEndAfter(request->kind);
        }
    }

    // Exit handlers run last registered first: one registered now runs before anything Qt made
    // while listing this kind goes.
    void watchProcessEndAfter(int kind) { watchProcessEnd(exitWatched, kind); }

    // A kind's list overdue for the first time: Qt holds the thread, and what it made so far goes
    // only after a handler registered now, whichever thread exits before the list comes back.
    void watchProcessEndWhileOverdue(int kind) { watchProcessEnd(exitWatchedWhileOverdue, kind); }

    void watchProcessEnd(std::array<bool, TrtcDevices::kKinds>& watched, int kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (watched[kind])
            return;
        watched[kind] = true;
        std::atexit(&QtDeviceThread::processEnds);
    }

    // Called by Qt as the application object goes, before its plug-ins do.
    static void applicationEnds()
    {
        QtDeviceThread& self = instance();
        {
            std::lock_guard<std::mutex> lock(self.mutex);
            self.endWatched = false;
        }
        self.stop();
    }

    static void processEnds() { instance().stop(); }

    QThread thread;
    QObject context;
    std::mutex mutex;
    std::deque<std::shared_ptr<Request>> requests;
    std::shared_ptr<Request> overdue;
    std::array<bool, TrtcDevices::kKinds> exitWatched{};
    std::array<bool, TrtcDevices::kKinds> exitWatchedWhileOverdue{};
    bool ending = false;
    int stopping = 0;
    bool endWatched = false;
};

std::vector<TrtcDevice> boundedQtDevices(int kind)
{
    // Qt's media back-ends need the application object; without one there is nothing to ask.
    if (!QCoreApplication::instance())
        return {};
    std::optional<std::vector<TrtcDevice>> devices = QtDeviceThread::instance().ask(kind);
    if (devices)
        return std::move(*devices);
    static const char* const kinds[TrtcDevices::kKinds] = {"microphones", "speakers", "cameras"};
    qWarning("TRTC stand-in: Qt Multimedia did not list the %s within %d ms (is the sound server answering?); "
             "the list is empty",
             kinds[kind], TrtcDevices::kQtAnswerBoundMs);
    return {};
}

} // namespace

TrtcDevices::TrtcDevices()
{
    const char* text = std::getenv("TARN_TRTC_DEVICES");
    if (!text)
        return;
    // A scripted environment names every kind: those it leaves out have no devices.
    Json::Value root = TrtcJson::parse(text);
    static const char* const keys[kKinds] = {"mic", "speaker", "camera"};
    for (int kind = 0; kind < kKinds; ++kind)
        fromEnvironment[kind] = devicesFromArray(root.isObject() ? root[keys[kind]] : Json::Value());
    scripts = fromEnvironment;
}

std::vector<TrtcDevice> TrtcDevices::list(int kind) const
{
    if (kind < 0 || kind >= kKinds)
        return {};
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (scripts[kind])
            return *scripts[kind];
    }
    return boundedQtDevices(kind);
}

int TrtcDevices::script(int kind, const char* json)
{
    Json::Value array = TrtcJson::parse(json);
    if (kind < 0 || kind >= kKinds || !array.isArray())
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    scripts[kind] = devicesFromArray(array);
    return 0;
}

void TrtcDevices::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    scripts = fromEnvironment;
}
