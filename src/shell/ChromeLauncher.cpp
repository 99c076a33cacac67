/*
 * Locates Chrome through the registry's Uninstall entries, else the system install, and starts it
 * detached. chromeProgram asks installLocation, which runs findUninstallEntry over four
 * root-and-view lookups and takes the first hit. startChrome passes chromeArguments, whose first
 * entry is the address that checkedWebUrl accepted.
 */
#include "shell/ChromeLauncher.h"

#include "Log/log_helper.h"
#include "platform/ChromeProgram.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"

#include <QProcess>
#include <QUrl>

namespace {

const char* const UninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Chrome reads a text starting with "-" as a switch: only a web address goes through.
QString checkedWebUrl()
{
    const QString text = argumentValue(QStringLiteral("webUrl"));
    // StrictMode rejects malformed input; a text such as "--flag" has neither an http scheme nor a
    // host and is dropped.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty())
        return text;
    if (!text.isEmpty())
        LogWarning("webUrl不是http或https地址，不传给谷歌浏览器：%s",
                   url.toString(QUrl::RemoveQuery).toUtf8().constData());
    return QString();
}

} // namespace

QString findUninstallEntry(const QString& name, const QString& root, platform::RegistryView view)
{
    const platform::RegistryKey uninstall(root, view, QLatin1String(UninstallKey));
    QString location;
    for (const QString& subkey : uninstall.subkeys()) {
        const QString displayName = uninstall.value(subkey + QStringLiteral("/DisplayName"));
        // The loop does not stop at a match, so a later matching subkey overrides an earlier one;
        // `name` is compared with the lower-cased DisplayName, so it must be lower case itself to
        // match.
        if (!displayName.isEmpty() && displayName.toLower().contains(name))
            location = uninstall.value(subkey + QStringLiteral("/InstallLocation"));
    }
    return location;
}

QString installLocation(const QString& name)
{
    struct Lookup {
        const char* root;
        platform::RegistryView view;
    };
    const Lookup lookups[] = {
        {"HKEY_LOCAL_MACHINE", platform::RegistryView::Bits32},
        {"HKEY_CURRENT_USER", platform::RegistryView::Bits32},
        {"HKEY_LOCAL_MACHINE", platform::RegistryView::Bits64},
        {"HKEY_CURRENT_USER", platform::RegistryView::Bits64},
    };
    for (const Lookup& lookup : lookups) {
        const QString location = findUninstallEntry(name, QLatin1String(lookup.root), lookup.view);
        if (!location.isEmpty())
            return location;
    }
    return QString();
}

QString chromeProgram()
{
    const QString location = installLocation(QStringLiteral("chrome"));
    if (!location.isEmpty())
        return platform::chromeProgramIn(location);
    return platform::systemChromeProgram();
}

QStringList chromeArguments()
{
    // When the check fails, the first argument is an empty string rather than absent.
    return {checkedWebUrl(), QStringLiteral("--args"),
            QStringLiteral("--user-data-dir=%1ChromeUserData").arg(publicRoot())};
}

bool startChrome(const QString& program)
{
    return QProcess::startDetached(program, chromeArguments());
}
