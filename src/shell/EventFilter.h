#pragma once

#include <QObject>

// An application-wide filter for the client's start-up: native gesture events are written to
// the debug output and dropped; every other event passes untouched. It filters only while it
// is installed and alive (start-up keeps it as a local object).
// Threads: GUI thread only.
class EventFilter : public QObject {
public:
    explicit EventFilter(QObject* parent = nullptr);
    ~EventFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
};
