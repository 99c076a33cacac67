/*
 * Holds this process's app identity and launch settings so that any thread may read them. The app
 * name, package path, launch type and launch query are strings kept behind one mutex, and four
 * flags are atomics. resolveAppName settles the name from the app argument, else from a package
 * path given as the third argument. parseLaunchLink then finds a link, stores its query and
 * applies each key=value item, overwriting values set earlier. Setting the release flag or the
 * launch type also passes the value on to GlobalData.
 */
#include "shell/AppIdentity.h"

#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "Log/log_helper.h"
#include "common/GlobalData.h"
#include "common/IniFile.h"
#include "common/SessionInfo.h"
#include "common/StringUtil.h"

#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace {

// Its one mutex guards all four strings, and each getter returns a copy taken under it.
struct Identity {
    std::mutex mutex;
    QString appName;
    QString rccPath;
    std::string launchType;
    QString urlSuffix;
};

Identity& identity()
{
    // A function-local static is built on first call, so a setter or getter called from any thread
    // finds it ready.
    static Identity state;
    return state;
}

std::atomic<bool> release{false};
std::atomic<bool> systemLocked{false};
std::atomic<bool> systemSlept{false};
std::atomic<bool> appLocked{false};

// The name decides folders that start-up empties, and a web page can hand over a link.
bool acceptAppName(const QString& name)
{
    if (isValidAppName(name)) {
        return true;
    }
    LogWarning("忽略无效的App名称：%s", toNativeStdString(name).c_str());
    return false;
}

void setRelease(bool value)
{
    release = value;
    GlobalData::instance().setRelease(value);
}

// The inner block releases the mutex before GlobalData is called, so no identity lock is held
// across that call.
void setLaunchType(const std::string& type)
{
    {
        Identity& s = identity();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.launchType = type;
    }
    GlobalData::instance().setSdkName(type);
}

void setUrlSuffix(const QString& query)
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.urlSuffix = query;
}

// The first argument whose lower-case form holds ":app=", as written.
QString linkFromArguments()
{
    // The match ignores case but the argument is returned unchanged, e.g. "TARN:APP=demo".
    for (const QString& argument : arguments()) {
        if (argument.toLower().contains(QLatin1String(":app="))) {
            return argument;
        }
    }
    return QString();
}

QString linkFromSharedConfig(IniFile& shared)
{
    QString link = QString::fromStdString(shared.getValue("Config", "TarnUrl", ""));
    LogInfo("从ini配置中获取参数：%s", toNativeStdString(link).c_str());
    // Strips at most one quote at each end: "\"tarn:app=a\"" becomes tarn:app=a.
    if (link.startsWith('"')) {
        link.remove(0, 1);
    }
    if (link.endsWith('"')) {
        link.chop(1);
    }
    return link;
}

QStringList linkItems(QString query)
{
    // These characters are removed anywhere, values included: "?role=x/y&&app=a" yields "role=xy",
    // "" and "app=a". Empty items stay and are later skipped because they hold no '='.
    for (const QChar removed : {'?', '*', '/', '^'}) {
        query.remove(removed);
    }
    return query.split('&', Qt::KeepEmptyParts);
}

void applyLinkItem(const QString& item)
{
    const int equals = item.indexOf('=');
    if (equals < 0) {
        return;
    }
    // Only the text between the first and second '=' counts: "userId=a=b" gives "a".
    const QString value = item.section('=', 1, 1);
    const std::string text = value.toStdString();
    // Keys match by prefix and are tried in this order, so "application=x" is taken as an app
    // item.
    if (item.startsWith(QLatin1String("app"))) {
        if (acceptAppName(value)) {
            setAppName(value);
            LogInfo("从拉起链接中解析到了App名称：%s", text.c_str());
        }
    } else if (item.startsWith(QLatin1String("userId"))) {
        SessionInfo::setUserId(text);
        LogInfo("从拉起链接中解析到了用户ID：%s", text.c_str());
    } else if (item.startsWith(QLatin1String("role"))) {
        SessionInfo::setImRole(text);
        LogInfo("从拉起链接中解析到了用户角色：%s", text.c_str());
    } else if (item.startsWith(QLatin1String("isProduction"))) {
        // Only the exact value "1" means production; anything else, empty included, means test.
        setRelease(value == QLatin1String("1"));
        LogInfo("从拉起链接中解析到了环境配置：%s", toNativeStdString(value).c_str());
    } else if (item.startsWith(QLatin1String("type"))) {
        setLaunchType(text);
        LogInfo("从拉起链接中解析到了应用类型：%s", text.c_str());
    }
}

} // namespace

void setAppName(const QString& name)
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.appName = name;
}

QString appName()
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.appName;
}

bool isValidAppName(const QString& name)
{
    // "." and ".." pass the character check below, so they are refused here.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        // The letter and digit test is Unicode-aware, so non-ASCII letters are accepted.
        if (!c.isLetterOrNumber() && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

QString resolveAppName()
{
    QString value = argumentValue("app");
    if (!value.isEmpty() && !acceptAppName(value)) {
        value.clear();
    }
    if (!value.isEmpty()) {
        setAppName(value);
    } else {
        value = appName();
        const QStringList args = arguments();
        // Only with no stored name and at least three arguments: "C:/apps/demo.rcc" gives
        // "demo.rcc", then "demo".
        if (value.isEmpty() && args.size() > 2) {
            const QString package = args.at(2);
            LogInfo("参数：%s", toNativeStdString(package).c_str());
            if (QFileInfo(package).isFile()) {
                QString name = QString(package).replace('/', '\\').split('\\').last();
                name.remove(QLatin1String(".rcc"));
                if (acceptAppName(name)) {
                    setRccPath(package);
                    setAppName(name);
                    LogInfo("从参数总获取App名称：%s", toNativeStdString(name).c_str());
                }
            }
        }
    }
    LogInfo("App名称：%s", toNativeStdString(value).c_str());
    // Reads the name again, so a name taken from the package path is the one returned.
    return appName();
}

void parseLaunchLink()
{
    LogInfo("开始解析拉起链接\n");
    // Read-only: the shared file is neither created nor rewritten here.
    IniFile shared(toNativeStdString(appPath(SharedConfigFile)), false);

    QString link = linkFromArguments();
    if (!link.isEmpty()) {
        LogInfo("从拉起接连中获取参数：%s", toNativeStdString(link).c_str());
    } else {
        link = linkFromSharedConfig(shared);
    }

    const int colon = link.indexOf(':');
    // The query is what follows the first colon, with "?" in front: "tarn:app=demo" gives
    // "?app=demo". An empty link gives "?".
    QString query = "?" + (colon >= 0 ? link.mid(colon + 1) : link);
    const QStringList items = linkItems(query);

    bool namesEnvironment = false;
    for (const QString& item : items) {
        namesEnvironment = namesEnvironment || item.contains(QLatin1String("isProduction"));
    }
    // Without the item, IsTest decides, and only "1" means test: "?app=demo" with no IsTest
    // becomes "?app=demo&isProduction=1".
    if (!namesEnvironment) {
        const std::string isTest = shared.getValue("Config", "IsTest", "");
        LogInfo("从ini配置中读取环境配置：%s", isTest.c_str());
        setRelease(isTest != "1");
        query = QString("%1&%2=%3").arg(query, QStringLiteral("isProduction"),
                                        releaseFlag() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // The stored suffix is the unfiltered query, while the items come from the filtered copy. It
    // is stored before the items are applied.
    setUrlSuffix(query);

    // Items apply in link order, so when a key repeats, its last item wins.
    for (const QString& item : items) {
        applyLinkItem(item);
    }
}

void setRccPath(const QString& path)
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rccPath = path;
}

QString rccPath()
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.rccPath;
}

QString resourceVersion()
{
    return appConfig().version;
}

bool releaseFlag()
{
    return release;
}

std::string launchType()
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.launchType;
}

QString launchUrlSuffix()
{
    Identity& s = identity();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.urlSuffix;
}

void setSystemLocked(bool locked)
{
    systemLocked = locked;
}

bool isSystemLocked()
{
    return systemLocked;
}

void setSystemSlept(bool slept)
{
    systemSlept = slept;
}

bool isSystemSlept()
{
    return systemSlept;
}

void setAppLocked(bool locked)
{
    appLocked = locked;
}

bool isAppLocked()
{
    return appLocked;
}
