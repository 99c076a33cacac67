/*
 * Writes a resource list that names the given files under one prefix into the source folder, then
 * runs Qt's resource compiler on it in binary mode, waiting at most 30 seconds.
 */
#include "support/RccPackage.h"

#include "support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {

QString rccProgram()
{
    // Prefers the rcc beside the Qt in use and falls back to the one found on PATH.
    const QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + "/rcc";
    return QFileInfo::exists(rcc) ? rcc : QStringLiteral("rcc");
}

} // namespace

bool packWithRcc(const QString& sourceFolder, const QStringList& files, const QString& output, const QString& prefix,
                 const QStringList& options)
{
    QByteArray qrc = "<!DOCTYPE RCC><RCC version=\"1.0\"><qresource prefix=\"" + prefix.toUtf8() + "\">";
    for (const QString& file : files)
        qrc += "<file>" + file.toUtf8() + "</file>";
    qrc += "</qresource></RCC>";
    // The list sits in the source folder, so rcc resolves the relative file names against that
    // folder.
    QFile list(sourceFolder + "/package.qrc");
    if (!list.open(QIODevice::WriteOnly) || list.write(qrc) != qrc.size())
        return false;
    list.close();
    QDir().mkpath(QFileInfo(output).path());
    const ChildResult result = runChild(rccProgram(), QStringList{"--binary"} + options + QStringList{"-o", output, list.fileName()}, 30000);
    // Success needs a finished run, exit code 0 and an output file.
    return result.finished && result.exitCode == 0 && QFileInfo::exists(output);
}
