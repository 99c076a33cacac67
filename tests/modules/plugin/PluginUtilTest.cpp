/*
 * Tests the plugin module, which lets a page list and call exported functions of native libraries
 * and methods of Qt plugin objects. Only libraries whose resolved path lies inside the plugins
 * folder beside the executable are used. Plain libraries go through getLibFunctionList and
 * execLibFunction, which answer a refusal with an empty list or -1. Qt plugins go through
 * loadPlugin, getPluginFuncList and execPluginFunction, and the last one answers with a JSON
 * object holding succ, msg and ret. Callbacks of both kinds come back as onCallback with the
 * caller's token. The fixture library's helper functions are reached directly through dlopen to
 * hold or release late callbacks and to read what the library last received.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "modules/plugin/PluginModules.h"
#include "modules/plugin/PluginUtil.h"
#include "shell/CrashRecord.h"
#include "support/ChildProcess.h"
#include "support/ChildRoles.h"
#include "support/FolderLinkExchange.h"
#include "support/GuiApplication.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::PluginUtil;

namespace {

// Library file names supplied by the build; the module resolves them relative to the plugins
// folder.
const QString Library = QStringLiteral(TARN_PLUGIN_FIXTURE);
const QString QtPlugin = QStringLiteral(TARN_QT_PLUGIN_FIXTURE);

// Plugins are looked up in a folder beside the test executable.
QString pluginsFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins");
}

QStringList repeated(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << text;
    return list;
}

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Returns the first entry whose key equals the value, or an empty object, so a missing entry makes
// the later checks fail instead of crashing.
QJsonObject entryNamed(const QStringList& list, const QString& key, const QString& value)
{
    for (const QString& text : list) {
        const QJsonObject entry = parsed(text);
        if (entry.value(key).toString() == value)
            return entry;
    }
    return {};
}

// The fixture library as this process sees it: the same file, so the same loaded copy as the
// module's.
void* fixtureSymbol(const char* name)
{
    // Opened once and kept open; RTLD_NOW resolves every symbol at open, and a null handle makes
    // every lookup null.
    static void* library = dlopen(QFile::encodeName(pluginsFolder() + '/' + Library).constData(), RTLD_NOW);
    return library ? dlsym(library, name) : nullptr;
}

void fixtureCall(const char* name)
{
    // ASSERT inside a void helper returns only from the helper, but it still marks the current
    // test as failed.
    auto* function = reinterpret_cast<void (*)()>(fixtureSymbol(name));
    ASSERT_NE(function, nullptr) << name;
    function();
}

int lateCallbacksDone()
{
    // -1 tells the caller that the counter could not be read.
    auto* function = reinterpret_cast<int (*)()>(fixtureSymbol("fx_late_done"));
    return function ? function() : -1;
}

// Whether a plugin loads once is a fact of the whole process: this is asked in a process of its own.
int loadQtPluginTwiceRole()
{
    // Runs in a child process started by the Qt plugin test, so the first load here is the first
    // load of its process.
    int argc = 1;
    char name[] = "plugin";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    PluginUtil module;
    // A first load answers 0 and a repeated load answers 1, which the parent reads back as "loads
    // 0 1".
    const int first = module.loadPlugin(QtPlugin);
    const int second = module.loadPlugin(QtPlugin);
    // Log lines echoed to standard output end without a line break.
    std::printf("\nloads %d %d\n", first, second);
    return 0;
}

// Registered during static initialisation under the role name that the parent passes in
// TARN_TEST_ROLE.
[[maybe_unused]] const bool loadQtPluginTwiceRegistered = registerChildRole("plugin.loadQtPluginTwice", loadQtPluginTwiceRole);

class PluginUtilTest : public testing::Test {
protected:
    // A GUI application object must exist before any test creates a module.
    static void SetUpTestSuite() { ASSERT_NE(guiApplication(), nullptr); }

    // Clears a crash flag a test may have set, so it does not make the following tests refuse
    // everything.
    void TearDown() override { setCrashCallbackStarted(false); }

    // Records every onCallback of the module as (message, token).
    void record(PluginUtil* module)
    {
        // The lambda captures this, so callbacks land in the fixture's vector in arrival order.
        QObject::connect(module, &PluginUtil::onCallback,
                         [this](const QString& message, const QString& token) { callbacks.emplace_back(message, token); });
    }

    std::vector<std::pair<QString, QString>> callbacks;
};

TEST_F(PluginUtilTest, RegistersUnderItsName)
{
    // Registration must come before the factory is asked for "PluginUtil".
    registerPluginModules();
    std::unique_ptr<ostrel_lumio::ModuleBase> module(
        ostrel_lumio::RegisterFactory::instance()->createModule(QStringLiteral("PluginUtil")));
    ASSERT_NE(dynamic_cast<PluginUtil*>(module.get()), nullptr);
    EXPECT_EQ(module->getJsObjName(), "PluginUtil");
}

TEST_F(PluginUtilTest, ListsExportsForPagesWithoutRunningTheLibrary)
{
    // A copy under a name no run of this process used before, so that no earlier load hides the
    // constructor's marker.
    static int copies = 0;
    // The marker file is created in a temporary folder, so its existence shows that a load
    // happened.
    QTemporaryDir markers;
    // The pid and a per-run counter make each copy's folder name unique.
    const QString copyFolder =
        pluginsFolder() + QStringLiteral("/copy-%1-%2").arg(QCoreApplication::applicationPid()).arg(++copies);
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + Library, copyFolder + "/libcopy.so"));
    const QString marker = markers.filePath("loaded");
    // The fixture library reads the marker path from this variable.
    qputenv("TARN_PLUGIN_FIXTURE_MARKER", QFile::encodeName(marker));
    // Names are relative to the plugins folder, for example "copy-1234-1/libcopy.so".
    const QString name = QFileInfo(copyFolder).fileName() + "/libcopy.so";

    PluginUtil module;
    const QStringList list = module.getLibFunctionList(name);
    // Listing reads the exports without loading the library, so no marker appears.
    EXPECT_FALSE(QFile::exists(marker));

    // A mangled C++ name is listed with its last component as funcName and the enclosing names as
    // namespaces; a const member function is listed the same way.
    const QJsonObject add = entryNamed(list, "libFuncName", "_ZN4Math4Calc3AddEii");
    EXPECT_EQ(add.value("funcName").toString(), "Add");
    EXPECT_EQ(add.value("namespaces").toArray(), QJsonArray({"Math", "Calc"}));
    const QJsonObject value = entryNamed(list, "libFuncName", "_ZNK4Math7Counter5valueEv");
    EXPECT_EQ(value.value("funcName").toString(), "value");
    EXPECT_EQ(value.value("namespaces").toArray(), QJsonArray({"Math", "Counter"}));
    const QJsonObject plain = entryNamed(list, "libFuncName", "fx_sum");
    EXPECT_EQ(plain.value("funcName").toString(), "fx_sum");
    // A plain C name has no namespaces key.
    EXPECT_FALSE(plain.contains("namespaces"));
    EXPECT_EQ(list.first(), list.first().trimmed() + '\n') << "styled JSON ends with one line break";
    // Constructors, destructors, operators, imports and hidden functions are not listed.
    for (const QString& text : list) {
        const QString raw = parsed(text).value("libFuncName").toString();
        EXPECT_FALSE(raw.contains("CounterC") || raw.contains("CounterD") || raw.contains("CounterpL")) << raw.toStdString();
        EXPECT_NE(raw, "atoi");
        EXPECT_NE(raw, "fx_hidden");
    }

    // Calling loads it: the marker shows the check above could see a load.
    EXPECT_EQ(module.execLibFunction(name, "fx_sum", {"int", "int"}, {"1", "2"}, false, ""), 3);
    EXPECT_TRUE(QFile::exists(marker));
    qunsetenv("TARN_PLUGIN_FIXTURE_MARKER");
    // This cleanup runs only if no ASSERT above failed.
    QDir(copyFolder).removeRecursively();
}

TEST_F(PluginUtilTest, CallsListedFunctionsWithConvertedArguments)
{
    // A name that climbs out of the plugins folder to the test executable itself.
    const QString self = "../" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Ints are read like atoi and clamped: "  +12abc" gives 12, "x" gives 0, and 99999999999 gives
    // INT_MAX. A double is passed by pointer, and a string as UTF-8 bytes, so two Chinese
    // characters plus "ab" give 8. A boolean is true only for the exact word "true". The
    // fx_weighted results fit a sum of each argument times its position: with the unknown type
    // dropped, 1·1 + 3·2 = 7, and nine ones give 45. Nine arguments plus a callback, eleven
    // arguments, too few types, functions the library does not export itself, and names outside
    // the folder all give -1.
    const struct {
        const char* what;
        QString library;
        QString function;
        QStringList types;
        QStringList params;
        bool needCallback;
        int expected;
    } rows[] = {
        {"negative int", Library, "fx_sum", {"int", "int"}, {"-7", "3"}, false, -4},
        {"int reading stops at a non-digit", Library, "fx_sum", {"int", "int"}, {"  +12abc", "x"}, false, 12},
        {"int out of range is clamped", Library, "fx_sum", {"int", "int"}, {"99999999999", "0"}, false, 2147483647},
        {"double as a pointer", Library, "fx_double_times_ten", {"double"}, {"2.5"}, false, 25},
        {"string as UTF-8 bytes", Library, "fx_string_length", {"string"}, {QStringLiteral("中文ab")}, false, 8},
        {"boolean true", Library, "fx_bool", {"boolean"}, {"true"}, false, 1},
        {"boolean other word", Library, "fx_bool", {"boolean"}, {"TRUE"}, false, 0},
        {"unknown type drops its argument", Library, "fx_weighted", {"int", "blob", "int"}, {"1", "2", "3"}, false, 7},
        {"nine without callback", Library, "fx_weighted", repeated(9, "int"), repeated(9, "1"), false, 45},
        {"nine with callback", Library, "fx_weighted", repeated(9, "int"), repeated(9, "1"), true, -1},
        {"eleven", Library, "fx_weighted", repeated(11, "int"), repeated(11, "1"), false, -1},
        {"fewer types than parameters", Library, "fx_sum", {"int"}, {"1", "2"}, false, -1},
        {"C++ function by its raw name", Library, "_ZN4Math4Calc3AddEii", {"int", "int"}, {"2", "3"}, false, 5},
        {"libc's function through the library", Library, "system", {"string"}, {"true"}, false, -1},
        {"hidden function", Library, "fx_hidden", {}, {}, false, -1},
        {"constructor", Library, "_ZN4Math7CounterC1Ev", {}, {}, false, -1},
        {"unknown function", Library, "fx_missing", {}, {}, false, -1},
        {"outside the plugins folder", self, "main", {}, {}, false, -1},
        {"absolute path", "/lib/x86_64-linux-gnu/libc.so.6", "abs", {"int"}, {"-1"}, false, -1},
        {"the folder itself", ".", "fx_sum", {}, {}, false, -1},
        {"empty name", "", "fx_sum", {}, {}, false, -1},
        {"missing file", "libmissing.so", "fx_sum", {}, {}, false, -1},
        {"Qt plugin has no such function", QtPlugin, "fx_sum", {}, {}, false, -1},
    };
    PluginUtil module;
    for (const auto& row : rows)
        EXPECT_EQ(module.execLibFunction(row.library, row.function, row.types, row.params, row.needCallback, "t"),
                  row.expected)
            << row.what;
    // The fixture keeps the last string it received; reading it shows the UTF-8 bytes arrived
    // intact.
    EXPECT_STREQ(static_cast<const char*>(fixtureSymbol("fx_last_string")), "中文ab");
    // Listing is refused outside the folder as well.
    EXPECT_TRUE(module.getLibFunctionList("../" + QFileInfo(QCoreApplication::applicationFilePath()).fileName()).isEmpty());
    // A name with a NUL character in it is refused, although the part before the NUL names a valid
    // plugin.
    EXPECT_TRUE(module.getLibFunctionList(QtPlugin + QChar(0) + "x").isEmpty());
}

// A folder beside "plugins" whose name begins with it ("plugins-evil") is outside it, although
// its path begins with the plugins folder's path.
TEST_F(PluginUtilTest, RefusesLibrariesInASiblingFolderNamedLikeThePluginsFolder)
{
    const QString sibling = pluginsFolder() + QStringLiteral("-evil-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(sibling));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + Library, sibling + "/libevil.so"));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + QtPlugin, sibling + "/libevilplugin.so"));
    // Seen from the plugins folder, "../plugins-evil-<pid>/" leads into the sibling.
    const QString prefix = "../" + QFileInfo(sibling).fileName() + '/';

    PluginUtil module;
    // The second form puts "x/.." in front; it must be refused as well.
    for (const QString& name : {prefix + "libevil.so", "x/../" + prefix + "libevil.so"}) {
        EXPECT_TRUE(module.getLibFunctionList(name).isEmpty()) << name.toStdString();
        EXPECT_EQ(module.execLibFunction(name, "fx_sum", {"int", "int"}, {"1", "2"}, false, ""), -1) << name.toStdString();
    }
    const QString plugin = prefix + "libevilplugin.so";
    // Every Qt plugin entry point also refuses the sibling, and execPluginFunction reports it as
    // not loaded.
    EXPECT_EQ(module.loadPlugin(plugin), -1);
    EXPECT_TRUE(module.getPluginFuncList(plugin).isEmpty());
    EXPECT_EQ(parsed(module.execPluginFunction(plugin, "add", {"int", "int"}, "int", {"1", "2"}, false, ""))
                  .value("msg")
                  .toString(),
              "plugin not loaded");
    QDir(sibling).removeRecursively();
}

// A name counts by where it resolves: links are followed (a dangling one too) and ".." climbs,
// before the result is compared with the plugins folder component by component.
TEST_F(PluginUtilTest, UsesOnlyLibrariesThatResolveInsideThePluginsFolder)
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString inside = pluginsFolder() + "/confined-" + pid;
    const QString outside = pluginsFolder() + "-other-" + pid;
    ASSERT_TRUE(QDir().mkpath(inside + "/nested"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + Library, inside + "/nested/libnested.so"));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + Library, outside + "/libout.so"));
    // Links inside the confined folder: one to the real library, one to a library outside, one to
    // the outside folder, and one dangling link to a missing file outside.
    ASSERT_TRUE(QFile::link(pluginsFolder() + '/' + Library, inside + "/link-in.so"));
    ASSERT_TRUE(QFile::link(outside + "/libout.so", inside + "/link-out.so"));
    ASSERT_TRUE(QFile::link(outside, inside + "/folder-out"));
    ASSERT_TRUE(QFile::link(outside + "/missing.so", inside + "/dangling-out.so"));
    const QString sub = QFileInfo(inside).fileName();
    const QString sibling = "../" + QFileInfo(outside).fileName();

    // Only the nested file and the link whose target lies inside are used; every way out is
    // refused both for listing and for calling.
    const struct {
        const char* what;
        QString name;
        bool used;
    } rows[] = {
        {"nested path", sub + "/nested/libnested.so", true},
        {"link to a library inside", sub + "/link-in.so", true},
        {"link out", sub + "/link-out.so", false},
        {"through a linked folder out", sub + "/folder-out/libout.so", false},
        {"dangling link out", sub + "/dangling-out.so", false},
        {"sibling folder", sibling + "/libout.so", false},
        {".. out", sub + "/nested/../../" + sibling + "/libout.so", false},
        {"the folder itself", sub + "/..", false},
    };
    PluginUtil module;
    for (const auto& row : rows) {
        // A non-empty listing counts as the name being used.
        EXPECT_EQ(!module.getLibFunctionList(row.name).isEmpty(), row.used) << row.what;
        if (!row.used) {
            EXPECT_EQ(module.execLibFunction(row.name, "fx_sum", {"int", "int"}, {"1", "2"}, false, ""), -1) << row.what;
        }
    }
    QDir(inside).removeRecursively();
    QDir(outside).removeRecursively();
}

// A folder beside the plugins folder, exchanged again and again with a link into it while a page
// names a library through it: the name is judged by the one walk that is then used, so the library
// outside is never listed (inside, the name leads to nothing).
TEST_F(PluginUtilTest, AFolderExchangedForALinkIntoThePluginsFolderLeadsToNoLibraryOutside)
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString inside = pluginsFolder() + "/exchanged-in-" + pid;
    const QString team = pluginsFolder() + "-share-" + pid + "/team";
    ASSERT_TRUE(QDir().mkpath(inside));
    ASSERT_TRUE(QDir().mkpath(team));
    ASSERT_TRUE(QFile::copy(pluginsFolder() + '/' + Library, team + "/libout.so"));
    // teamL is a link to an empty folder inside. Exchanging it with team makes the same name point
    // by turns at the outside library and at a folder inside that has no such file.
    ASSERT_TRUE(QFile::link(inside, team + "L"));
    const QString name = "../" + QFileInfo(QFileInfo(team).path()).fileName() + "/team/libout.so";
    PluginUtil module;
    int calls = 0, listed = 0;
    {
        // Kept to this block so the exchange is over before the checks and cleanup below.
        FolderLinkExchange exchange(team, team + "L");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Lists as often as possible for one second while the exchange runs.
        while (std::chrono::steady_clock::now() < end) {
            ++calls;
            listed += module.getLibFunctionList(name).isEmpty() ? 0 : 1;
        }
        // More than 100 exchanges must have happened for the race to have been tried.
        EXPECT_GT(exchange.count(), 100);
    }
    // No listing may succeed: outside the folder it is refused, and inside the name leads to no
    // file.
    EXPECT_EQ(listed, 0) << "of " << calls << " calls";
    QDir(inside).removeRecursively();
    QDir(QFileInfo(team).path()).removeRecursively();
}

TEST_F(PluginUtilTest, CallbacksReachThePageWithTheirTokenAndNotAfterTheModuleIsGone)
{
    PluginUtil module;
    record(&module);
    // The callback made during the call still reaches onCallback through the event loop, carrying
    // its message and token.
    EXPECT_EQ(module.execLibFunction(Library, "fx_call_back_now", {"string"}, {QStringLiteral("现在 now")}, true, "t1"), 7);
    ASSERT_TRUE(processEventsUntil([this] { return !callbacks.empty(); }));
    EXPECT_EQ(callbacks.front(), std::make_pair(QStringLiteral("现在 now"), QStringLiteral("t1")));

    // From the library's own thread, after the call returned.
    fixtureCall("fx_hold_late");
    // The late-callback count is noted before the holds, so the end of the test can wait for two
    // more.
    const int doneBefore = lateCallbacksDone();
    // fx_call_back_later returns 0 at once; its callback comes only after the release below.
    EXPECT_EQ(module.execLibFunction(Library, "fx_call_back_later", {"string"}, {"late"}, true, "t2"), 0);
    fixtureCall("fx_release_late");
    ASSERT_TRUE(processEventsUntil([this] { return callbacks.size() == 2; }));
    EXPECT_EQ(callbacks.back(), std::make_pair(QStringLiteral("late"), QStringLiteral("t2")));

    // The module goes before its callback comes: nothing reaches it.
    fixtureCall("fx_hold_late");
    // A second module with the same recorder, deleted before its callback is released.
    auto* gone = new PluginUtil;
    record(gone);
    EXPECT_EQ(gone->execLibFunction(Library, "fx_call_back_later", {"string"}, {"too late"}, true, "t3"), 0);
    delete gone;
    fixtureCall("fx_release_late");
    // Waiting for the library to report both late callbacks done makes sure the one meant for the
    // deleted module has fired.
    ASSERT_TRUE(processEventsUntil([&] { return lateCallbacksDone() == doneBefore + 2; }));
    // One more pass delivers anything that callback might have posted.
    QCoreApplication::processEvents();
    // Still two: the callback for t3 never arrived.
    EXPECT_EQ(callbacks.size(), 2u);
}

TEST_F(PluginUtilTest, QtPluginLoadsOnceListsItsMethodsAndAnswersTypedResults)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Runs the loadQtPluginTwice role in a fresh child process.
    environment.insert("TARN_TEST_ROLE", "plugin.loadQtPluginTwice");
    const ChildResult alone = runChild(QCoreApplication::applicationFilePath(), {}, 30000, environment);
    // findLine returns the text after "loads ", so "0 1" means the first load answered 0 and the
    // repeat answered 1.
    EXPECT_EQ(findLine(alone.standardOutput, "loads ").value_or("none").toStdString(), "0 1")
        << alone.standardOutput.toStdString();

    // An earlier test of this process may have loaded it.
    PluginUtil module;
    // Only GE 0, because this process may already have loaded the plugin; the load after it
    // answers 1 in any case.
    EXPECT_GE(module.loadPlugin(QtPlugin), 0);
    EXPECT_EQ(module.loadPlugin(QtPlugin), 1);
    // Refused: a file outside the folder, a plain library that is no Qt plugin, a missing file,
    // and an empty name.
    for (const QString& refused : {QString("../" + QFileInfo(QCoreApplication::applicationFilePath()).fileName()), Library,
                                   QString("libmissing.so"), QString()})
        EXPECT_EQ(module.loadPlugin(refused), -1) << refused.toStdString();

    const QStringList methods = module.getPluginFuncList(QtPlugin);
    const QJsonObject add = entryNamed(methods, "funcName", "add");
    // Each method entry gives its parameter names and types, its result type, a signature count
    // and a method type; the method type differs between add, changed and deleteLater.
    EXPECT_EQ(add.value("parameterNames").toArray(), QJsonArray({"a", "b"}));
    EXPECT_EQ(add.value("parameterTypes").toArray(), QJsonArray({"int", "int"}));
    EXPECT_EQ(add.value("typeName").toString(), "int");
    EXPECT_EQ(add.value("signature").toInt(), 1);
    EXPECT_EQ(add.value("methodType").toInt(), 0);
    EXPECT_EQ(entryNamed(methods, "funcName", "changed").value("methodType").toInt(), 1);
    EXPECT_EQ(entryNamed(methods, "funcName", "deleteLater").value("methodType").toInt(), 2);
    // A method without parameters has no parameterNames key.
    EXPECT_FALSE(entryNamed(methods, "funcName", "nothing").contains("parameterNames"));
    // The list starts with destroyed, the first method QObject declares, so inherited methods come
    // before the plugin's own.
    EXPECT_EQ(parsed(methods.first()).value("funcName").toString(), "destroyed");
    EXPECT_TRUE(module.getPluginFuncList("libmissing.so").isEmpty());

    const QString notFound = QStringLiteral("function not found or parameter uncorrect");
    // ret holds the result as a JSON number, so -5000000000 and 0x7fffffffffff (140737488355327)
    // come back exactly. Integer types also accept hex text, and void has no ret. An unknown type,
    // a wrong result type, a missing method or a name with its signature give "function not found
    // or parameter uncorrect". Nine arguments with a callback, eleven arguments, or fewer types
    // than parameters give "too many params".
    const struct {
        const char* what;
        QString plugin;
        QString function;
        QStringList types;
        QString result;
        QStringList params;
        bool needCallback;
        bool succ;
        QString msg;
        QJsonValue ret;
    } rows[] = {
        {"int", QtPlugin, "add", {"int", "int"}, "int", {"2", "-5"}, false, true, "", -3},
        {"bool", QtPlugin, "negate", {"bool"}, "bool", {"true"}, false, true, "", false},
        {"short from hex", QtPlugin, "shortValue", {"short"}, "short", {"0x10"}, false, true, "", 16},
        {"negative short", QtPlugin, "shortValue", {"short"}, "short", {"-3"}, false, true, "", -3},
        {"64-bit long", QtPlugin, "longValue", {"long"}, "long", {"-5000000000"}, false, true, "", -5000000000.0},
        {"long long", QtPlugin, "longLongValue", {"long long"}, "long long", {"0x7fffffffffff"}, false, true, "",
         140737488355327.0},
        {"double", QtPlugin, "half", {"double"}, "double", {"5"}, false, true, "", 2.5},
        {"float", QtPlugin, "third", {"float"}, "float", {"3"}, false, true, "", 1.0},
        {"every type to a text", QtPlugin, "describe",
         {"int", "short", "long", "long long", "double", "float", "bool", "QString"}, "QString",
         {"1", "2", "3", "4", "0.5", "1.5", "true", QStringLiteral("课")}, false, true, "",
         QStringLiteral("1|2|3|4|0.5|1.5|true|课")},
        {"void", QtPlugin, "nothing", {}, "void", {}, false, true, "", QJsonValue::Undefined},
        {"unknown type ends the arguments", QtPlugin, "countArgs", {"int", "blob", "int"}, "int", {"1", "2", "3"},
         false, false, notFound, QJsonValue::Undefined},
        {"unknown type drops the callback too", QtPlugin, "callBack", {"blob"}, "int", {"x"}, true, false, notFound,
         QJsonValue::Undefined},
        {"wrong result type", QtPlugin, "add", {"int", "int"}, "QString", {"1", "2"}, false, false, notFound,
         QJsonValue::Undefined},
        {"missing method", QtPlugin, "missing", {}, "int", {}, false, false, notFound, QJsonValue::Undefined},
        {"method name with a signature", QtPlugin, "add(int,int)", {"int", "int"}, "int", {"1", "2"}, false, false,
         notFound, QJsonValue::Undefined},
        {"not loaded", "libmissing.so", "add", {"int", "int"}, "int", {"1", "2"}, false, false, "plugin not loaded",
         QJsonValue::Undefined},
        {"nine with callback", QtPlugin, "add", repeated(9, "int"), "int", repeated(9, "1"), true, false,
         "too many params", QJsonValue::Undefined},
        {"eleven", QtPlugin, "add", repeated(11, "int"), "int", repeated(11, "1"), false, false,
         "too many params", QJsonValue::Undefined},
        {"fewer types than parameters", QtPlugin, "add", {"int"}, "int", {"1", "2"}, false, false, "too many params",
         QJsonValue::Undefined},
    };
    for (const auto& row : rows) {
        const QJsonObject answer = parsed(module.execPluginFunction(row.plugin, row.function, row.types, row.result,
                                                                    row.params, row.needCallback, "t"));
        EXPECT_EQ(answer.value("succ").toBool(), row.succ) << row.what;
        EXPECT_EQ(answer.value("msg").toString(), row.msg) << row.what;
        EXPECT_EQ(answer.value("ret"), row.ret) << row.what;
    }

    record(&module);
    // callBack answers 1 and sends its text back with the token through onCallback.
    const QJsonObject answer =
        parsed(module.execPluginFunction(QtPlugin, "callBack", {"QString"}, "int", {"from Qt"}, true, "tq"));
    EXPECT_EQ(answer.value("ret").toInt(), 1);
    ASSERT_TRUE(processEventsUntil([this] { return !callbacks.empty(); }));
    EXPECT_EQ(callbacks.front(), std::make_pair(QStringLiteral("from Qt"), QStringLiteral("tq")));
}

TEST_F(PluginUtilTest, APluginObjectThePageHadDeletedReadsAsNotLoadedUntilLoadedAgain)
{
    PluginUtil module;
    ASSERT_GE(module.loadPlugin(QtPlugin), 0);
    // deleteLater only queues the deletion of the plugin object.
    const QString deleted = module.execPluginFunction(QtPlugin, "deleteLater", {}, "void", {}, false, "");
    EXPECT_TRUE(parsed(deleted).value("succ").toBool());
    // What the event loop does once the page's call has returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The plugin object is gone, so the plugin reads as not loaded.
    EXPECT_TRUE(module.getPluginFuncList(QtPlugin).isEmpty());
    EXPECT_EQ(parsed(module.execPluginFunction(QtPlugin, "add", {"int", "int"}, "int", {"1", "2"}, false, ""))
                  .value("msg")
                  .toString(),
              "plugin not loaded");
    // Loading again answers 0, as a first load does, and add then works again.
    EXPECT_EQ(module.loadPlugin(QtPlugin), 0);
    EXPECT_EQ(parsed(module.execPluginFunction(QtPlugin, "add", {"int", "int"}, "int", {"1", "2"}, false, ""))
                  .value("ret")
                  .toInt(),
              3);
}

TEST_F(PluginUtilTest, RefusesEverythingOnceTheProcessCrashed)
{
    PluginUtil module;
    // Sets the crash flag; TearDown clears it again.
    setCrashCallbackStarted(true);
    EXPECT_TRUE(module.getLibFunctionList(Library).isEmpty());
    EXPECT_EQ(module.execLibFunction(Library, "fx_sum", {"int", "int"}, {"1", "2"}, false, ""), -1);
    EXPECT_EQ(module.loadPlugin(QtPlugin), -1);
    EXPECT_TRUE(module.getPluginFuncList(QtPlugin).isEmpty());
    // Here execPluginFunction answers with an empty string, not with a JSON refusal.
    EXPECT_EQ(module.execPluginFunction(QtPlugin, "add", {"int", "int"}, "int", {"1", "2"}, false, ""), "");
}

} // namespace
