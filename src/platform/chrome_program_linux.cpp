/*
 * Locates the Chrome executable, either inside a given install folder or system-wide.
 */
#include "platform/ChromeProgram.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace platform {

QString chromeProgramIn(const QString& installFolder)
{
    return installFolder + QStringLiteral("/chrome");
}

QString systemChromeProgram()
{
    // The packaged binary wins if it is an executable file; otherwise two launcher names are
    // sought on PATH, and "" means neither was found.
    const QFileInfo packaged(QStringLiteral("/opt/google/chrome/chrome"));
    if (packaged.isFile() && packaged.isExecutable())
        return packaged.filePath();
    for (const char* name : {"google-chrome-stable", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

} // namespace platform
