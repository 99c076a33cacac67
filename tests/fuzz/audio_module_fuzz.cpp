// The "AudioManager" page module's slots, called as the channel calls them, with arguments from
// the fuzzer's bytes (ModuleSlotCall.h). The module records and plays nothing: its
// recording slots answer true, playing answers false, whatever the page passes.
#include <QCoreApplication>


#include "FuzzSupport.h"
#include "ModuleSlotCall.h"
#include "modules/audio/AudioModules.h"
#include "webhost/ModuleBase.h"
#include "webhost/RegisterFactory.h"

namespace {

ostrel_lumio::ModuleBase* audioModule()
{
    // One for the run, as a page keeps its module for as long as it is open.
    static ostrel_lumio::ModuleBase* module = [] {
        registerAudioModules();
        return ostrel_lumio::RegisterFactory::instance()->createModule(QStringLiteral("AudioManager"));
    }();
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    fuzzApplication();
    ostrel_lumio::ModuleBase* module = audioModule();
    fuzzRequire(module != nullptr, "the factory makes AudioManager");
    static const std::vector<QMetaMethod> callable = pageSlots(*module);
    FuzzParts parts(data, size);
    std::string first;
    for (int call = 0, index = 0; call < MaxPageCalls && (index = nextPageCall(parts, callable.size(), &first)) >= 0;
         ++call) {
        const QMetaMethod& slot = callable[size_t(index)];
        QVariant result;
        fuzzRequire(invokePageSlot(module, slot, pageArguments(slot, first, parts), &result), "the slot takes the call",
                    slot.methodSignature().toStdString());
        const QByteArray name = slot.name();
        if (name == "startRecord" || name == "stopRecord")
            fuzzRequire(result.toBool(), "recording slots answer true", name.toStdString());
        if (name == "playAudio")
            fuzzRequire(!result.toBool(), "playAudio answers false", name.toStdString());
        QCoreApplication::processEvents();
    }
    return 0;
}
