#include "TrtcDevices.h"

#include "TrtcJson.h"

#include <QAudioDeviceInfo>
#include <QCameraInfo>
#include <QCoreApplication>

#include <cstdlib>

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
    // Qt's media back-ends need the application object; without one there is nothing to ask.
    if (!QCoreApplication::instance())
        return {};
    switch (kind) {
    case 0:
        return audioDevices(QAudio::AudioInput);
    case 1:
        return audioDevices(QAudio::AudioOutput);
    default:
        return cameras();
    }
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
    return qtDevices(kind);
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
