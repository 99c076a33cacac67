#pragma once

#include <QString>

#include "webhost/ModuleBase.h"

// The page API of the "AudioManager" module: a recording and playback interface, its signals and
// its JavaScript-callable operations as pure virtual slots (the meta-object QWebChannel
// publishes), in the order the pages know.
//
// Guarantees nothing by itself. Slots are called on the GUI thread.

namespace ostrel_lumio {

class AudioInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit AudioInterface(QObject* parent = nullptr);
    ~AudioInterface() override;

signals:
    void onStartRecord(int second);
    void onStopRecord(bool isSucc, QString msg);
    void onRecordFinish();

public slots:
    virtual bool startRecord() = 0;
    virtual bool stopRecord() = 0;
    virtual bool playAudio(QString path) = 0;
};

} // namespace ostrel_lumio
