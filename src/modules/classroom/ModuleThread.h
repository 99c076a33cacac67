#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "webhost/ModuleBase.h"

// How the classroom modules take results and events from the classroom adapter, which reports on
// whatever thread the SDKs use: call(module) runs on the GUI thread (where the modules live), at
// once when the caller is already there (so an immediate refusal answers before the slot
// returns), otherwise queued behind what that thread posted before. A module that is gone by then
// is never touched. Any thread; everything the call needs must be captured by value.

namespace ostrel_lumio {

template <typename Module, typename Call>
void runOnModuleThread(const QPointer<Module>& module, Call call)
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread()) {
        if (module)
            call(module.data());
        return;
    }
    postToModule(module, call);
}

} // namespace ostrel_lumio
