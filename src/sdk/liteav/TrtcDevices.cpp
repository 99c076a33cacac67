#include "TrtcDevices.h"

#include "TrtcJson.h"

#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>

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
// reconnects later on that same thread. So Qt is asked on a thread of its own, never destroyed,
// and a caller waits for it at most TrtcDevices::kQtAnswerBoundMs. While an answer is overdue, the
// next callers do not wait at all. Requests travel in a queue of our own, under our own lock, and
// the queued Qt call carries nothing: its hand-over is not one that ThreadSanitizer can see.
// Qt's media plug-ins go with the application object: its end waits for a call still in Qt (at
// most TrtcDevices::kQtEndWaitMs) and no call starts after it, until another application asks.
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
        auto request = std::make_shared<Request>(kind);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!endWatched) {
                qAddPostRoutine(&QtDeviceThread::applicationEnds);
                endWatched = true;
            }
            ending = false;
            if (overdue && !overdue->isAnswered())
                return std::nullopt;
            overdue.reset();
            requests.push_back(request);
        }
        QMetaObject::invokeMethod(&context, [] { instance().serve(); }, Qt::QueuedConnection);
        std::optional<std::vector<TrtcDevice>> devices =
            request->wait(std::chrono::milliseconds(TrtcDevices::kQtAnswerBoundMs));
        if (!devices) {
            std::lock_guard<std::mutex> lock(mutex);
            overdue = request;
        }
        return devices;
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

    QtDeviceThread()
    {
        thread.setObjectName(QStringLiteral("trtc-devices"));
        context.moveToThread(&thread);
        thread.start();
    }

    // On the thread: answers what is queued. A request nobody waits for any more, and any once the
    // application ends, is answered empty without asking Qt: answered, it is no longer overdue.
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
                inQt = askQt;
            }
            request->answer(askQt ? qtDevices(request->kind) : std::vector<TrtcDevice>());
            if (!askQt)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                inQt = false;
            }
            leftQt.notify_all();
        }
    }

    // Called by Qt as the application object goes, before its plug-ins do.
    static void applicationEnds()
    {
        QtDeviceThread& self = instance();
        std::unique_lock<std::mutex> lock(self.mutex);
        self.ending = true;
        self.endWatched = false;
        const bool left = self.leftQt.wait_for(lock, std::chrono::milliseconds(TrtcDevices::kQtEndWaitMs),
                                               [&self] { return !self.inQt; });
        lock.unlock();
        if (!left)
            qWarning("TRTC stand-in: Qt Multimedia still lists devices after %d ms; the application ends without "
                     "waiting longer",
                     TrtcDevices::kQtEndWaitMs);
    }

    QThread thread;
    QObject context;
    std::mutex mutex;
    std::condition_variable leftQt;
    std::deque<std::shared_ptr<Request>> requests;
    std::shared_ptr<Request> overdue;
    bool inQt = false;
    bool ending = false;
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
