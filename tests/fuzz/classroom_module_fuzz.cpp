// The classroom page modules ("ImManager", "IcManager", "RtcManager") over the real classroom
// adapter, classroom core and SDK stand-ins, called as the channel calls them, with arguments
// from the fuzzer's bytes (ModuleSlotCall.h). Each input starts from the same state,
// so that a crash found reproduces from its input alone: stand-ins reset and the user just joined
// classroom 1001 again. The stand-ins' answers are awaited (they come on their own threads)
// before the input ends.
//
// What must hold: every signal is emitted on the GUI thread; each messaging slot of ImManager
// answers by its signal; a join answers exactly once, a quit at most once; custom data a page
// stores reads back the same. The media slots act on the page's window, which there
// is none of here.
//
// The cache database (a file) starts empty every few thousand inputs, so that it stays small.
// Each join hands the classroom core new listeners, and it keeps the ones they replace (a call
// may still be under way in them): so every input ends with a few more allocations than frees.
// libFuzzer's per-input leak check would then scan the whole heap after every input (15 inputs a
// second instead of 250) until it gives up after a thousand: it is off for this target, and
// LeakSanitizer checks the whole run at exit instead.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QThread>

#include <json/value.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ImControl.h"
#include "ModuleSlotCall.h"
#include "TrtcControl.h"
#include "classroom/SdkManager.h"
#include "common/StyledJson.h"
#include "database/CacheDatabase.h"
#include "modules/classroom/ClassroomModules.h"
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "webhost/ModuleBase.h"
#include "webhost/RegisterFactory.h"

namespace {

const char* const JoinParam =
    R"({"sdkAppId":1400000001,"userId":"teacher","userSig":"s","roomId":"1001","sdkName":"TIC"})";
constexpr int FreshDatabaseEvery = 4096;

// Counts the signals of the modules it watches by name; notes any emitted off the GUI thread.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    void watch(QObject* module)
    {
        const QMetaObject* meta = module->metaObject();
        const QMetaMethod hit = staticMetaObject.method(staticMetaObject.indexOfSlot("hit()"));
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                connect(module, meta->method(i), this, hit, Qt::DirectConnection);
        }
    }
    int count(const QByteArray& name) const { return counts.value(name); }
    void clear() { counts.clear(); }

public slots:
    void hit()
    {
        const QMetaMethod signal = sender()->metaObject()->method(senderSignalIndex());
        fuzzRequire(QThread::currentThread() == QCoreApplication::instance()->thread(),
                    "signals are emitted on the GUI thread", signal.methodSignature().toStdString());
        ++counts[signal.name()];
    }

private:
    QHash<QByteArray, int> counts;
};

struct Classroom {
    SignalCounter signalCounter;
    ostrel_lumio::ModuleBase* im = nullptr;
    ostrel_lumio::ModuleBase* rtc = nullptr;
    ostrel_lumio::ModuleBase* ic = nullptr;
    int inputs = 0;
};

std::string databasePath()
{
    return fuzzFolder() + "/TarnCache.db";
}

// Until neither stand-in has anything queued and what they posted to the GUI thread ran.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        fuzzRequire(tarnImDrain(10000) == 0, "the IM stand-in goes idle");
        fuzzRequire(tarnTrtcDrain(10000) == 0, "the TRTC stand-in goes idle");
        QCoreApplication::processEvents();
    }
}

ostrel_lumio::ModuleBase* created(Classroom& room, const char* name)
{
    ostrel_lumio::ModuleBase* module = ostrel_lumio::RegisterFactory::instance()->createModule(QString::fromLatin1(name));
    fuzzRequire(module != nullptr, "the factory makes the module", name);
    room.signalCounter.watch(module);
    return module;
}

Classroom& classroom()
{
    static Classroom* room = [] {
        const QByteArray folder = QFile::encodeName(QString::fromStdString(fuzzFolder()));
        qputenv("TARN_PUBLIC_ROOT", folder + "/public");
        qunsetenv("TARN_SDK_JOURNAL");
        qunsetenv("TARN_IM_HUB");
        // Fixed devices: the stand-in would otherwise ask Qt Multimedia on every reset.
        qputenv("TARN_TRTC_DEVICES", R"({"mic":[{"id":"mic-1","name":"Microphone"}],)"
                                     R"("speaker":[{"id":"speaker-1","name":"Speaker"}],)"
                                     R"("camera":[{"id":"camera-1","name":"Camera"}]})");
        fuzzApplication();
        setAppName(QStringLiteral("fuzz_classroom_app"));
        fuzzRequire(initDataRoot(), "the data root is made");
        components_database::SetDbPath(databasePath());
        registerClassroomModules();
        auto* made = new Classroom;
        made->im = created(*made, "ImManager");
        made->rtc = created(*made, "RtcManager");
        return made;
    }();
    return *room;
}

// A user who just joined classroom 1001, with nothing sent, as after a page's first join.
void join(Classroom& room)
{
    SetSdkType("TIC");
    // The stand-in's unscripted entry waits a while, as a network would.
    tarnTrtcNextEnterRoom(0, 0, 0);
    room.ic = created(room, "IcManager");
    room.signalCounter.clear();
    QMetaObject::invokeMethod(room.ic, "joinClassroom", Qt::DirectConnection, Q_ARG(int, 0),
                              Q_ARG(QString, QString::fromLatin1(JoinParam)));
    settle();
    fuzzRequire(room.signalCounter.count("onJoinClassroom") == 1, "the set-up join answers");
}

// Everything join and the input made, gone again within the same input, so that libFuzzer's
// leak check sees an input free what it allocated.
void leave(Classroom& room)
{
    delete room.ic;
    room.ic = nullptr;
    settle();
    tarnImReset();
    tarnTrtcReset();
    QCoreApplication::processEvents();
}

QString customDataOf(ostrel_lumio::ModuleBase* im, const QString& uniqueId)
{
    Json::Value ids(Json::arrayValue);
    ids.append(uniqueId.toStdString());
    QString answer;
    QMetaObject::invokeMethod(im, "getCustomData", Qt::DirectConnection, Q_RETURN_ARG(QString, answer),
                              Q_ARG(QString, QString::fromStdString(styledJson(ids))));
    const QJsonDocument rows = QJsonDocument::fromJson(answer.toUtf8());
    fuzzRequire(rows.isArray(), "stored custom data reads back as an array", answer.toStdString());
    for (const QJsonValue& row : rows.array()) {
        if (row.toObject().value(QStringLiteral("uniqueId")).toString() == uniqueId)
            return row.toObject().value(QStringLiteral("customData")).toString();
    }
    fuzzRequire(false, "stored custom data reads back", answer.toStdString());
    return {};
}

// The slot a page calls and the module it belongs to.
struct PageSlot {
    ostrel_lumio::ModuleBase* Classroom::*module;
    QMetaMethod method;
};

const std::vector<PageSlot>& everySlot(Classroom& room)
{
    static const std::vector<PageSlot> all = [&room] {
        std::vector<PageSlot> found;
        join(room);
        for (ostrel_lumio::ModuleBase* Classroom::*module : {&Classroom::im, &Classroom::ic, &Classroom::rtc}) {
            for (const QMetaMethod& method : pageSlots(*(room.*module)))
                found.push_back({module, method});
        }
        leave(room);
        return found;
    }();
    return all;
}

// The signal a messaging slot answers with: "sendTextMessage" -> "onSendTextMessage".
QByteArray answerSignal(const QByteArray& slot)
{
    return "on" + slot.left(1).toUpper() + slot.mid(1);
}

bool isMessagingSlot(const PageSlot& slot, Classroom& room)
{
    const QByteArray signal = answerSignal(slot.method.name());
    const QMetaObject* meta = (room.*slot.module)->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).name() == signal)
            return true;
    }
    return false;
}

// Calls one slot, waits for what it started and checks its answers.
void callAndCheck(Classroom& room, const PageSlot& slot, const std::string& first, FuzzParts& parts)
{
    const std::vector<QVariant> values = pageArguments(slot.method, first, parts);
    const QByteArray name = slot.method.name();
    room.signalCounter.clear();
    QVariant result;
    fuzzRequire(invokePageSlot(room.*slot.module, slot.method, values, &result), "the slot takes the call",
                slot.method.methodSignature().toStdString());
    settle();

    if (name == "quitClassroom") {
        fuzzRequire(room.signalCounter.count("onQuitClassroom") <= 1, "a quit answers at most once");
    } else if (name == "joinClassroom") {
        fuzzRequire(room.signalCounter.count("onJoinClassroom") == 1, "a join answers exactly once");
    } else if (isMessagingSlot(slot, room)) {
        // A request the classroom core refuses at once may be answered twice: the core reports
        // its refusal, then the adapter its own ("请求失败").
        const int answers = room.signalCounter.count(answerSignal(name));
        fuzzRequire(answers == 1 || answers == 2, "the slot answers", answerSignal(name).toStdString());
    } else if (name == "setCustomData" && result.toBool()) {
        const QString stored = customDataOf(room.im, values[0].toString());
        fuzzRequire(stored == values[1].toString(), "custom data reads back the same", stored.toStdString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Appended last, so that it wins over the command line's flags.
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char noLeakCheckPerInput[] = "-detect_leaks=0";
    arguments.push_back(noLeakCheckPerInput);
    arguments.push_back(nullptr);
    *argc = int(arguments.size()) - 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    Classroom& room = classroom();
    const std::vector<PageSlot>& all = everySlot(room);
    if (size == 0)
        return 0;
    if (++room.inputs % FreshDatabaseEvery == 0)
        QFile::remove(QString::fromStdString(databasePath()));
    join(room);
    FuzzParts parts(data, size);
    std::string first;
    for (int call = 0, index = 0; call < MaxPageCalls && (index = nextPageCall(parts, all.size(), &first)) >= 0; ++call)
        callAndCheck(room, all[size_t(index)], first, parts);
    leave(room);
    return 0;
}

#include "classroom_module_fuzz.moc"
