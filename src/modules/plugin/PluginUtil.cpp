/*
 * Lets a page list and call functions of shared libraries and Qt plugins under the application's
 * plugins folder. Every name from a page passes through pluginFilePath. A library function may be
 * called only when listedFunctions shows its raw name; it is then resolved with dlopen/dlsym and
 * called with ten intptr_t slots. Qt plugins are loaded by QPluginLoader into a process-wide table
 * keyed by the page's name, listed from their meta-object and invoked by method name with
 * QVariant-converted arguments. A callback request appends pluginCallback and the context for the
 * (module, token) pair; callbacks are queued to the module and emitted as onCallback, and the
 * destructor disarms the module's contexts.
 */
#include "modules/plugin/PluginUtil.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaMethod>
#include <QPluginLoader>
#include <QPointer>
#include <QVariant>

#include <dlfcn.h>

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Log/log_helper.h"
#include "common/PathConfinement.h"
#include "common/StyledJson.h"
#include "modules/plugin/PluginCallback.h"
#include "modules/plugin/PluginFunctionNames.h"
#include "platform/LibraryExports.h"

namespace ostrel_lumio {

namespace {

const char* const JsObjName = "PluginUtil";
// Ten matches the ten slots of LibraryFunction and the ten arguments of QMetaObject::invokeMethod.
constexpr int MaxArguments = 10;
// Two fewer, so the callback function and its context still fit into the ten.
constexpr int MaxArgumentsWithCallback = 8;

// What a plugin hands back with a callback. Never freed: a plugin may call back at any time.
struct PluginCallbackContext {
    // Cleared by disarmCallbackContexts; it is read and written only under the mutex of
    // callbackContexts.
    PluginUtil* module = nullptr;
    QString token;
};

struct CallbackContexts {
    std::mutex mutex;
    // Keyed by module, then token, so a second call with the same token gets the same context
    // pointer.
    QHash<const PluginUtil*, QHash<QString, PluginCallbackContext*>> byModule;
};

CallbackContexts& callbackContexts()
{
    // Allocated and never destroyed, so a callback that arrives during static destruction still
    // finds a live mutex.
    static auto* contexts = new CallbackContexts;
    return *contexts;
}

PluginCallbackContext* callbackContext(PluginUtil* module, const QString& token)
{
    CallbackContexts& contexts = callbackContexts();
    std::lock_guard<std::mutex> lock(contexts.mutex);
    // operator[] creates empty entries on first use, so the reference can be filled in place.
    PluginCallbackContext*& context = contexts.byModule[module][token];
    if (!context)
        context = new PluginCallbackContext{module, token};
    return context;
}

void disarmCallbackContexts(const PluginUtil* module)
{
    CallbackContexts& contexts = callbackContexts();
    std::lock_guard<std::mutex> lock(contexts.mutex);
    // Only the module pointer is cleared; the contexts themselves are not deleted, because plugins
    // may still hold their addresses.
    for (PluginCallbackContext* context : contexts.byModule.value(module))
        context->module = nullptr;
    contexts.byModule.remove(module);
}

void pluginCallback(const char* message, void* contextPointer)
{
    auto* context = static_cast<PluginCallbackContext*>(contextPointer);
    if (!context)
        return;
    // Converted before the lock is taken; a null message becomes a null QString.
    const QString text = message ? QString::fromUtf8(message) : QString();
    CallbackContexts& contexts = callbackContexts();
    std::lock_guard<std::mutex> lock(contexts.mutex);
    if (!context->module)
        return;
    // The lock keeps the module alive while the call is queued; a module destroyed before the
    // queued call runs drops it.
    const QPointer<PluginUtil> module(context->module);
    const QString token = context->token;
    // The call is queued even when the plugin calls back on the GUI thread, so onCallback is never
    // emitted inside the plugin's own call, and the functor runs in the module's thread.
    QMetaObject::invokeMethod(
        context->module,
        [module, text, token] {
            if (module)
                emit module->onCallback(text, token);
        },
        Qt::QueuedConnection);
}

bool tooManyParams(const QStringList& params, bool needCallback)
{
    // With a callback, nine parameters give 9 > 8 and are refused; without one, up to ten pass.
    return params.size() > (needCallback ? MaxArgumentsWithCallback : MaxArguments);
}

// "<app dir>/plugins/<name>" resolved, when that is a file inside the plugins folder
// (PathConfinement.h), else "".
QString pluginFilePath(const QString& name)
{
    // A NUL would cut the path short once it is encoded for the system. Without an application
    // object, the application folder cannot be found.
    if (name.isEmpty() || name.contains(QChar(0)) || !QCoreApplication::instance())
        return {};
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
    // Resolved once: what is judged is what is loaded.
    const QString file = PathConfinement::resolved(folder + QLatin1Char('/') + name);
    // isFile also refuses folders and names whose target does not exist.
    if (!PathConfinement::liesInsideAny(file, {folder}) || !QFileInfo(file).isFile())
        return {};
    return file;
}

QString boundedForLog(const QString& text)
{
    // Cut to 200 characters, and line breaks become blanks, so a name from a page stays on one log
    // line.
    QString shown = text.left(200);
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

// The exported functions pages see, or false when the file is not a library this reader knows.
bool listedFunctions(const QString& path, std::vector<ExportedFunctionName>& out)
{
    std::vector<std::string> names;
    std::string error;
    if (!platform::readExportedFunctions(QFile::encodeName(path).toStdString(), names, error)) {
        LogWarning("插件导出函数读取失败: %s: %s", QFile::encodeName(path).constData(), error.c_str());
        return false;
    }
    for (const std::string& name : names) {
        ExportedFunctionName described;
        // Names that describeExportedFunction refuses (constructors, destructors, operators) are
        // left out of the list.
        if (describeExportedFunction(name, described))
            out.push_back(described);
    }
    return true;
}

// strtoll's reading (leading blanks, a sign, digits up to the first other character, 0 for none),
// kept in range instead of overflowing.
long long parsedInteger(const QString& text, int base)
{
    const QByteArray bytes = text.toUtf8();
    // The end pointer is not used, so trailing text is ignored. With base 10, "12abc" gives 12.
    // With base 0, "0x10" gives 16 and "010" gives 8.
    return std::strtoll(bytes.constData(), nullptr, base);
}

int parsedInt(const QString& text)
{
    // "99999999999" reads as 99999999999 and is clamped to 2147483647.
    return int(std::clamp<long long>(parsedInteger(text, 10), INT_MIN, INT_MAX));
}

// The leading number of the text in the C locale (the process locale may write commas); 0 when none.
double parsedDouble(const QString& text)
{
    // "  +2.5e3x" trims to "+2.5e3x", skips the '+', and from_chars reads 2500, stopping at 'x'.
    // "abc" fails and gives 0.
    const QByteArray bytes = text.trimmed().toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

bool parsedBool(const QString& text)
{
    // Only the exact text "true" counts; "True" and "1" give false.
    return text == QLatin1String("true");
}

using LibraryFunction = int (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);

// Loaded libraries stay loaded: a function may call back after it returned.
LibraryFunction libraryFunction(const QString& path, const QString& funcName)
{
    // dlopen is called on every call; dlopen hands back the same handle for a library that is
    // already open, and no dlclose follows. RTLD_NOW reports unresolved symbols here instead of at
    // the first call, and RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        LogWarning("插件库加载失败: %s", error ? error : "");
        return nullptr;
    }
    // A missing symbol gives null, which the caller logs as "fun is null".
    void* symbol = ::dlsym(library, funcName.toUtf8().constData());
    return reinterpret_cast<LibraryFunction>(symbol);
}

// A page can have a root object deleted (its deleteLater is a method like any other): the entry
// then reads as not loaded, and loading the plugin again makes a new root object.
QHash<QString, QPointer<QObject>>& pluginTable()
{
    // Keyed by the name the page passed, not by the resolved path.
    static auto* table = new QHash<QString, QPointer<QObject>>;
    return *table;
}

Json::Value textArray(const QList<QByteArray>& texts)
{
    Json::Value array(Json::arrayValue);
    for (const QByteArray& text : texts)
        array.append(text.toStdString());
    return array;
}

std::string pluginResult(bool succ, const QString& msg, const Json::Value* ret = nullptr)
{
    Json::Value result(Json::objectValue);
    // The reply is an object of the form {"succ", "msg"}, with "ret" added only when a result is
    // given.
    result["succ"] = succ;
    result["msg"] = msg.toStdString();
    if (ret)
        result["ret"] = *ret;
    return styledJson(result);
}

// The converted value of a Qt plugin argument; its type name is the one the method's signature
// must use. An unknown type name gives an invalid variant, which ends the argument list.
struct PluginArgumentType {
    const char* name;
    QVariant (*convert)(const QString&);
};

// "int" reads in base 10 and is clamped; "short", "long" and "long long" read with base 0 (so "0x"
// and a leading 0 count) and are then cast.
const PluginArgumentType PluginArgumentTypes[] = {
    {"int", [](const QString& text) { return QVariant::fromValue(parsedInt(text)); }},
    {"short", [](const QString& text) { return QVariant::fromValue(short(parsedInteger(text, 0))); }},
    {"long", [](const QString& text) { return QVariant::fromValue(long(parsedInteger(text, 0))); }},
    {"long long", [](const QString& text) { return QVariant::fromValue(qlonglong(parsedInteger(text, 0))); }},
    {"double", [](const QString& text) { return QVariant::fromValue(parsedDouble(text)); }},
    {"float", [](const QString& text) { return QVariant::fromValue(float(parsedDouble(text))); }},
    {"bool", [](const QString& text) { return QVariant::fromValue(parsedBool(text)); }},
    {"QString", [](const QString& text) { return QVariant::fromValue(text); }},
};

const PluginArgumentType* pluginArgumentType(const QString& name)
{
    for (const PluginArgumentType& type : PluginArgumentTypes) {
        if (name == QLatin1String(type.name))
            return &type;
    }
    return nullptr;
}

// The result names that are reported; any other name but "void" asks for an unreported "void*".
const char* const ReportedResultTypes[] = {"QString", "bool", "int", "short", "long", "long long", "double", "float"};

// Returns a pointer to a static string, so the name stays valid for QGenericReturnArgument after
// this call.
const char* resultTypeName(const QString& name)
{
    for (const char* type : ReportedResultTypes) {
        if (name == QLatin1String(type))
            return type;
    }
    return name == QLatin1String("void") ? "void" : "void*";
}

QVariant emptyResult(const char* type)
{
    const QByteArray name(type);
    // "void" gives an invalid variant, so the caller passes no return argument.
    if (name == "void")
        return {};
    if (name == "void*")
        return QVariant::fromValue(static_cast<void*>(nullptr));
    if (name == "long")
        return QVariant::fromValue(0L);
    if (name == "long long")
        return QVariant::fromValue(qlonglong(0));
    // For the remaining names this is the type's default value, such as an empty QString or 0.
    return QVariant(QMetaType::type(type), nullptr);
}

Json::Value reportedResult(const char* type, const QVariant& value)
{
    const QByteArray name(type);
    if (name == "QString")
        return value.toString().toStdString();
    if (name == "bool")
        return value.toBool();
    if (name == "int")
        return value.toInt();
    if (name == "short")
        return int(value.value<short>());
    if (name == "long")
        return Json::Int64(value.value<long>());
    if (name == "long long")
        return Json::Int64(value.toLongLong());
    if (name == "double" || name == "float")
        return value.toDouble();
    // "void" and "void*" end up here, and their null result makes pluginResult leave out "ret".
    return Json::Value();
}

} // namespace

PluginUtil::PluginUtil(QObject* parent) : PluginUtilInterface(parent)
{
    setJsObjName(QLatin1String(JsObjName));
}

PluginUtil::~PluginUtil()
{
    // Disarmed under the same mutex that pluginCallback takes, so no callback can queue a call
    // onto this module once the destructor has passed this line.
    disarmCallbackContexts(this);
}

QStringList PluginUtil::getLibFunctionList(QString dllPath)
{
    if (!servesCalls())
        return {};
    const QString path = pluginFilePath(dllPath);
    std::vector<ExportedFunctionName> functions;
    // The same refusal covers a name outside the folder and a file the export reader cannot read.
    if (path.isEmpty() || !listedFunctions(path, functions)) {
        LogWarning("插件库不可用: %s", boundedForLog(dllPath).toUtf8().constData());
        return {};
    }
    QStringList list;
    for (const ExportedFunctionName& function : functions) {
        Json::Value item(Json::objectValue);
        item["libFuncName"] = function.libFuncName.toStdString();
        item["funcName"] = function.funcName.toStdString();
        if (!function.namespaces.isEmpty()) {
            Json::Value namespaces(Json::arrayValue);
            for (const QString& name : function.namespaces)
                namespaces.append(name.toStdString());
            item["namespaces"] = namespaces;
        }
        // Each function becomes its own JSON text in the list.
        list << QString::fromStdString(styledJson(item));
    }
    return list;
}

int PluginUtil::execLibFunction(QString dllPath, QString funcName, QStringList parameterTypes, QStringList params,
                                bool needCallback, QString token)
{
    if (!servesCalls())
        return -1;
    // Three parameters with two types are refused; extra types beyond the parameters are ignored.
    if (tooManyParams(params, needCallback) || parameterTypes.size() < params.size()) {
        LogWarning("插件函数参数不符: %d 个参数, %d 个类型", int(params.size()), int(parameterTypes.size()));
        return -1;
    }
    const QString path = pluginFilePath(dllPath);
    std::vector<ExportedFunctionName> functions;
    // The export table is read again on every call. funcName must equal a raw libFuncName (mangled
    // for C++), not the demangled name.
    if (!path.isEmpty())
        listedFunctions(path, functions);
    const bool listed = std::any_of(functions.begin(), functions.end(), [&funcName](const ExportedFunctionName& f) {
        return f.libFuncName == funcName;
    });
    // The name is checked before dlopen, so an unlisted name never gets the library loaded.
    const LibraryFunction function = listed ? libraryFunction(path, funcName) : nullptr;
    if (!function) {
        qDebug().noquote() << QStringLiteral("fun is null: ") + boundedForLog(funcName);
        return -1;
    }

    // Reserved up front: the arguments point into these until the call returns.
    std::vector<double> doubles;
    std::vector<QByteArray> strings;
    // Reserving keeps push_back from reallocating, which would move earlier doubles and leave
    // their addresses in arguments dangling.
    doubles.reserve(MaxArguments);
    strings.reserve(MaxArguments);
    std::vector<std::intptr_t> arguments;
    for (int i = 0; i < params.size(); ++i) {
        const QString& type = parameterTypes.at(i);
        const QString& text = params.at(i);
        // int and boolean go in the slot by value, double as a pointer to a double, and string as
        // a NUL-terminated UTF-8 pointer. Any other type name adds nothing, so the parameters
        // after it move one slot left.
        if (type == QLatin1String("int")) {
            arguments.push_back(parsedInt(text));
        } else if (type == QLatin1String("double")) {
            doubles.push_back(parsedDouble(text));
            arguments.push_back(reinterpret_cast<std::intptr_t>(&doubles.back()));
        } else if (type == QLatin1String("string")) {
            strings.push_back(text.toUtf8());
            arguments.push_back(reinterpret_cast<std::intptr_t>(strings.back().constData()));
        } else if (type == QLatin1String("boolean")) {
            arguments.push_back(parsedBool(text) ? 1 : 0);
        }
    }
    // These follow right after the converted arguments; with two ints they take slots 2 and 3.
    if (needCallback) {
        arguments.push_back(reinterpret_cast<std::intptr_t>(&pluginCallback));
        arguments.push_back(reinterpret_cast<std::intptr_t>(callbackContext(this, token)));
    }
    // The unused slots are padded with zeros up to ten.
    arguments.resize(MaxArguments, 0);
    // The function's int result goes to the page unchanged, so a result of -1 looks the same as a
    // refusal.
    return function(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], arguments[6],
                    arguments[7], arguments[8], arguments[9]);
}

int PluginUtil::loadPlugin(QString pluginPath)
{
    if (!servesCalls())
        return -1;
    QHash<QString, QPointer<QObject>>& table = pluginTable();
    // An entry that is already loaded answers 1 before the path is checked again; an entry whose
    // root object was deleted reads null and is loaded anew.
    if (table.value(pluginPath))
        return 1;
    const QString path = pluginFilePath(pluginPath);
    if (path.isEmpty()) {
        LogWarning("插件不可用: %s", boundedForLog(pluginPath).toUtf8().constData());
        return -1;
    }
    // The loader is never unloaded, so the root object lives for the process.
    QPluginLoader loader(path);
    QObject* root = loader.instance();
    if (!root) {
        LogWarning("插件加载失败: %s", loader.errorString().toUtf8().constData());
        return -1;
    }
    // Kept under the page's own name, so getPluginFuncList and execPluginFunction must use exactly
    // that string.
    table.insert(pluginPath, root);
    return 0;
}

QStringList PluginUtil::getPluginFuncList(QString pluginName)
{
    if (!servesCalls())
        return {};
    const QObject* plugin = pluginTable().value(pluginName).data();
    if (!plugin)
        return {};
    const QMetaObject* meta = plugin->metaObject();
    QStringList list;
    // The index starts at 0, so inherited QObject methods such as deleteLater are listed and
    // callable too.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        Json::Value item(Json::objectValue);
        item["funcName"] = method.name().toStdString();
        if (method.parameterCount() > 0) {
            item["parameterNames"] = textArray(method.parameterNames());
            item["parameterTypes"] = textArray(method.parameterTypes());
        }
        item["typeName"] = std::string(method.typeName());
        item["signature"] = 1;
        // QMetaMethod::MethodType as a number: 0 method, 1 signal, 2 slot, 3 constructor.
        item["methodType"] = int(method.methodType());
        list << QString::fromStdString(styledJson(item));
    }
    return list;
}

QString PluginUtil::execPluginFunction(QString pluginName, QString funcName, QStringList parameterTypes,
                                       QString retTypeName, QStringList params, bool needCallback, QString token)
{
    if (!servesCalls())
        return {};
    const QString tooMany = QStringLiteral("too many params");
    if (tooManyParams(params, needCallback))
        return QString::fromStdString(pluginResult(false, tooMany));
    QObject* plugin = pluginTable().value(pluginName).data();
    if (!plugin)
        return QString::fromStdString(pluginResult(false, QStringLiteral("plugin not loaded")));
    // Fewer types than parameters is reported with the same "too many params" message, but only
    // after the plugin is found.
    if (parameterTypes.size() < params.size())
        return QString::fromStdString(pluginResult(false, tooMany));

    // Reserved up front: the arguments point into these until the invocation returns.
    std::vector<QVariant> values;
    values.reserve(MaxArguments);
    // Slots left default-constructed have no name, and invokeMethod treats them as absent.
    QGenericArgument arguments[MaxArguments];
    int count = 0;
    bool ended = false;
    // An unknown type name stops the conversion. The remaining parameters and the callback pair
    // are then not passed, so a shorter signature is sought.
    for (int i = 0; i < params.size() && !ended; ++i) {
        const PluginArgumentType* type = pluginArgumentType(parameterTypes.at(i));
        if (!type) {
            ended = true;
            break;
        }
        values.push_back(type->convert(params.at(i)));
        // The name comes from the static table and the data points into values, which the reserve
        // keeps in place.
        arguments[count++] = QGenericArgument(type->name, values.back().data());
    }
    // QGenericArgument takes the address of each value, so the function pointer and the context
    // are held in these locals for the length of the invocation.
    PluginCallback callback = &pluginCallback;
    void* context = nullptr;
    if (needCallback && !ended) {
        context = callbackContext(this, token);
        // The name must match the signature the plugin's method spells, as PluginCallback.h
        // requires.
        arguments[count++] = QGenericArgument("PluginCallback", &callback);
        arguments[count++] = QGenericArgument("void*", &context);
    }

    const char* resultType = resultTypeName(retTypeName);
    QVariant result = emptyResult(resultType);
    const QGenericReturnArgument resultArgument =
        result.isValid() ? QGenericReturnArgument(resultType, result.data()) : QGenericReturnArgument();
    // invokeMethod matches by method name and argument type names, so an unknown name and
    // mismatched types fail the same way.
    const bool invoked = QMetaObject::invokeMethod(plugin, funcName.toUtf8().constData(), Qt::AutoConnection,
                                                   resultArgument, arguments[0], arguments[1], arguments[2],
                                                   arguments[3], arguments[4], arguments[5], arguments[6],
                                                   arguments[7], arguments[8], arguments[9]);
    if (!invoked)
        return QString::fromStdString(pluginResult(false, QStringLiteral("function not found or parameter uncorrect")));
    const Json::Value reported = reportedResult(resultType, result);
    // On success "msg" is empty, and "ret" is present only for the reported result types.
    return QString::fromStdString(pluginResult(true, QString(), reported.isNull() ? nullptr : &reported));
}

QString PluginUtil::getJsObjName()
{
    return ModuleBase::getJsObjName();
}

QString PluginUtil::getPageName()
{
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio
