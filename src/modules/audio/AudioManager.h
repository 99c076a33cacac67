#pragma once

#include <QString>

#include "modules/audio/AudioInterface.h"

// The "AudioManager" page module: one per page, created by the module factory when the page asks
// for it, released with the page. Pages may call it, but it records and plays nothing: starting
// and stopping a recording answer true, playing answers false, and none of its signals is ever
// emitted.
//
// Guarantees: keeps no state; once the crash callback has started every slot answers false or "".
// GUI thread only (QWebChannel calls the slots there).

namespace ostrel_lumio {

class AudioManager : public AudioInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit AudioManager(QObject* parent = nullptr);
    ~AudioManager() override;

    // The page API. Not declared as slots again here: QWebChannel would see every slot twice and
    // warn about an ambiguous overload on each call; the interface's slots dispatch to these.
    bool startRecord() override;
    bool stopRecord() override;
    bool playAudio(QString path) override;

public slots:
    QString getJsObjName() override;
    QString getPageName() override;
};

} // namespace ostrel_lumio
