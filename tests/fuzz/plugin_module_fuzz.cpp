// The "PluginUtil" page module's slots, called as the channel calls them, with arguments from the
// fuzzer's bytes (ModuleSlotCall.h). The plugins folder is the one beside this
// program, which the build fills with the plugin tests' two fixtures only, so a page's names can
// reach those and nothing else.
//
// What must hold: a listing shows only files inside the plugins folder, each entry a styled JSON
// object; a library function that the listing does not show is never called (-1); a plugin that
// loads lists its methods; a plugin call always answers a JSON object with "succ" and "msg".
// A listed library function is called only with the arguments its fixture code can take: what a
// plugin's own code does with wrong arguments is the installed program's business, not the
// module's.
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <map>

#include "FuzzSupport.h"
#include "ModuleSlotCall.h"
#include "modules/plugin/PluginModules.h"
#include "webhost/ModuleBase.h"
#include "webhost/RegisterFactory.h"

namespace {

ostrel_lumio::ModuleBase* pluginModule()
{
    // One for the run, as a page keeps its module for as long as it is open.
    static ostrel_lumio::ModuleBase* module = [] {
        registerPluginModules();
        return ostrel_lumio::RegisterFactory::instance()->createModule(QStringLiteral("PluginUtil"));
    }();
    return module;
}

QString pluginsFolder()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins")).canonicalFilePath();
}

bool insidePluginsFolder(const QString& name)
{
    const QString canonical = QFileInfo(pluginsFolder() + QLatin1Char('/') + name).canonicalFilePath();
    return !canonical.isEmpty() && canonical.startsWith(pluginsFolder() + QLatin1Char('/'));
}

QJsonObject jsonObject(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    fuzzRequire(error.error == QJsonParseError::NoError && document.isObject(), "answer is a JSON object",
                text.toStdString());
    return document.object();
}

// When the fixture library's function can take the call: (types, params, needCallback).
using CallCheck = std::function<bool(const QStringList&, const QStringList&, bool)>;

bool firstIs(const QStringList& types, const QStringList& params, const char* type)
{
    return !params.isEmpty() && !types.isEmpty() && types.first() == QLatin1String(type);
}

const std::map<QString, CallCheck>& callableFixtureFunctions()
{
    static const auto any = [](const QStringList&, const QStringList&, bool) { return true; };
    static const std::map<QString, CallCheck> table = {
        {"fx_sum", any},
        {"fx_bool", any},
        {"fx_weighted", any},
        {"_ZN4Math4Calc3AddEii", any},
        {"fx_weak", any},
        {"fx_late_done", any},
        {"fx_hold_late", any},
        {"fx_release_late", any},
        {"fx_double_times_ten",
         [](const QStringList& t, const QStringList& p, bool) { return firstIs(t, p, "double"); }},
        {"fx_string_length", [](const QStringList& t, const QStringList& p, bool) { return firstIs(t, p, "string"); }},
        {"fx_uses_import", [](const QStringList& t, const QStringList& p, bool) { return firstIs(t, p, "string"); }},
        {"fx_call_back_now",
         [](const QStringList& t, const QStringList& p, bool callback) {
             return callback && p.size() == 1 && firstIs(t, p, "string");
         }},
        // fx_call_back_later starts a thread that waits up to ten seconds; Counter::value reads
        // through its this pointer: neither is called.
    };
    return table;
}

QStringList listedNames(QObject* module, const QString& library)
{
    QStringList names;
    QStringList list;
    QMetaObject::invokeMethod(module, "getLibFunctionList", Qt::DirectConnection, Q_RETURN_ARG(QStringList, list),
                              Q_ARG(QString, library));
    for (const QString& entry : list)
        names << jsonObject(entry).value(QStringLiteral("libFuncName")).toString();
    return names;
}

void checkListing(const QString& library, const QStringList& list)
{
    fuzzRequire(list.isEmpty() || insidePluginsFolder(library), "only files in the plugins folder are listed",
                library.toStdString());
    for (const QString& entry : list) {
        const QJsonObject object = jsonObject(entry);
        fuzzRequire(object.value(QStringLiteral("libFuncName")).isString() &&
                        object.value(QStringLiteral("funcName")).isString(),
                    "an entry names its function", entry.toStdString());
        fuzzRequire(entry.endsWith(QLatin1Char('\n')) && !entry.endsWith(QStringLiteral("\n\n")),
                    "an entry is styled JSON", entry.toStdString());
    }
}

// Callback contexts live for the process per (module, token): a handful of tokens keeps them
// from piling up over millions of inputs.
QString boundedToken(const QString& token)
{
    return QStringLiteral("t%1").arg(qHash(token) % 4);
}

// False when the call must not be made (see callableFixtureFunctions).
bool execLibFunction(QObject* module, const QMetaMethod& slot, std::vector<QVariant>& values, QVariant* result)
{
    const QString library = values[0].toString();
    const QString function = values[1].toString();
    const QStringList types = values[2].toStringList();
    const QStringList params = values[3].toStringList();
    const bool callback = values[4].toBool();
    values[5] = boundedToken(values[5].toString());
    const bool listed = listedNames(module, library).contains(function);
    if (listed) {
        const auto check = callableFixtureFunctions().find(function);
        if (check == callableFixtureFunctions().end() || !check->second(types, params, callback))
            return false;
    }
    fuzzRequire(invokePageSlot(module, slot, values, result), "the slot takes the call");
    if (!listed)
        fuzzRequire(result->toInt() == -1, "an unlisted function is refused", function.toStdString());
    return true;
}

void callAndCheck(QObject* module, const QMetaMethod& slot, std::vector<QVariant> values)
{
    const QByteArray name = slot.name();
    QVariant result;
    if (name == "execLibFunction") {
        execLibFunction(module, slot, values, &result);
    } else {
        if (name == "execPluginFunction")
            values[6] = boundedToken(values[6].toString());
        fuzzRequire(invokePageSlot(module, slot, values, &result), "the slot takes the call",
                    slot.methodSignature().toStdString());
    }

    if (name == "getLibFunctionList") {
        checkListing(values[0].toString(), result.toStringList());
    } else if (name == "loadPlugin") {
        const QString plugin = values[0].toString();
        fuzzRequire(result.toInt() == -1 || insidePluginsFolder(plugin), "only plugins in the folder load",
                    plugin.toStdString());
        QStringList methods;
        QMetaObject::invokeMethod(module, "getPluginFuncList", Qt::DirectConnection,
                                  Q_RETURN_ARG(QStringList, methods), Q_ARG(QString, plugin));
        fuzzRequire(result.toInt() == -1 || !methods.isEmpty(), "a loaded plugin lists its methods",
                    plugin.toStdString());
    } else if (name == "getPluginFuncList") {
        for (const QString& entry : result.toStringList())
            jsonObject(entry);
    } else if (name == "execPluginFunction") {
        const QJsonObject answer = jsonObject(result.toString());
        fuzzRequire(answer.value(QStringLiteral("succ")).isBool() && answer.value(QStringLiteral("msg")).isString(),
                    "a plugin call answers succ and msg", result.toString().toStdString());
    }
    // Callbacks reach the module through queued calls, and deleteLater waits for the event loop:
    // run both now, as the product's event loop would after the call.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    fuzzApplication();
    QObject* module = pluginModule();
    fuzzRequire(module != nullptr, "the factory makes PluginUtil");
    static const std::vector<QMetaMethod> callable = pageSlots(*module);
    FuzzParts parts(data, size);
    std::string first;
    for (int call = 0, index = 0; call < MaxPageCalls && (index = nextPageCall(parts, callable.size(), &first)) >= 0;
         ++call)
        callAndCheck(module, callable[size_t(index)], pageArguments(callable[size_t(index)], first, parts));
    return 0;
}
