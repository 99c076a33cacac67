// An app package as it arrives on disk (downloaded, copied, cut short) and its config.json. The
// bytes are a package file: the format check runs on it as registration does, and a package that
// passes is registered with Qt's resource loader, every entry is listed and read, and its
// config.json parsed, then it is unregistered; a package that passes must never make Qt read
// outside its bytes (ASan reports that). The same bytes are offered as an update of the app's
// package, and are also config.json's text.
#include <cstdio>
#include <string>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QSet>
#include <QStringList>

#include "FuzzSupport.h"
#include "common/JsonObject.h"
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/RccCheck.h"

namespace {

const QString Root = QStringLiteral("/fuzzpkg");
const qint64 MaxOpenedSize = 1 << 20;

int arraySize(const Json::Value& value, const char* key) {
    return value.isObject() && value[key].isArray() ? static_cast<int>(value[key].size()) : 0;
}

// One entry per element of the arrays config.json holds: no element is dropped or invented.
void checkConfig(const std::string& text) {
    const AppConfig config = parseAppConfig(text);
    JsonObject json = JsonObject::fromString(text);
    const Json::Value& value = json.value();
    fuzzRequire(config.webPages.size() == arraySize(value, "webPages"), "one page per webPages element");
    fuzzRequire(config.extraImgs.size() == arraySize(value, "extraImgs"), "one image per extraImgs element");
    for (int i = 0; i < config.webPages.size(); ++i) {
        fuzzRequire(config.webPages.at(i).urls.size() == arraySize(value["webPages"][i], "url"),
                    "one address per url element");
    }
}

// Opening a compressed entry makes Qt allocate the size it declares (up to 2 GiB) at once: Qt's
// own behaviour, and only slow here, so such entries are not opened.
QByteArray readEntry(const QString& path) {
    const QResource resource(path);
    if (resource.uncompressedSize() > MaxOpenedSize) {
        return QByteArray();
    }
    (void)resource.uncompressedData();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists and reads what the registered package holds, by path as the shell and its pages look
// files up. Qt folds empty, "." and ".." path segments, so entries of such names are not descended
// into (they would list the same folder again); each path is visited once and the walk is bounded
// by the number of nodes a package of this size can hold.
void readEverything(size_t size) {
    QStringList folders{":" + Root};
    QSet<QString> visited;
    size_t budget = size / 14 + 1;
    while (!folders.isEmpty() && budget > 0) {
        const QString folder = folders.takeLast();
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System)) {
            if (budget == 0) {
                break;
            }
            --budget;
            const QString path = folder + "/" + name;
            const QFileInfo info(path);
            (void)info.lastModified();
            if (info.isDir()) {
                if (!name.isEmpty() && name != "." && name != ".." && !visited.contains(path)) {
                    visited.insert(path);
                    folders << path;
                }
                continue;
            }
            readEntry(path);
        }
    }
    const QString config = ":" + Root + "/config.json";
    if (QFile::exists(config)) {
        checkConfig(readEntry(config).toStdString());
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    fuzzRequire(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "package file opens for writing");
    file.write(bytes);
}

// An update puts exactly the offered package in place and the old one in the backup, or refuses
// it and changes nothing; either way no temporary file is left beside them.
void checkUpdate(const QString& offered, const QByteArray& bytes, bool passes) {
    static const QString current = [] {
        setAppName(QStringLiteral("fuzzapp"));
        return appPath(AppRccFile);
    }();
    static const QString backup = appPath(BackupRccFile);
    const QByteArray old("the current package");
    writeFile(current, old);
    QFile::remove(backup);

    const bool updated = updateRccFile(offered);
    fuzzRequire(updated == passes, "an update takes exactly the packages that pass the check");
    fuzzRequire(fileBytes(current) == (passes ? bytes : old), "the package in place is the new or the old one");
    fuzzRequire(passes ? fileBytes(backup) == old : !QFile::exists(backup), "the backup holds the old package");
    for (const QString& kept : {current, backup}) {
        const QStringList left = QDir(QFileInfo(kept).path()).entryList(QDir::Files | QDir::Hidden);
        fuzzRequire(left.isEmpty() || left == QStringList{QFileInfo(kept).fileName()}, "no temporary file is left",
                    left.join(' ').toStdString());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static const QString path = [] {
        qputenv("TARN_PUBLIC_ROOT", QByteArray::fromStdString(fuzzFolder() + "/public"));
        return QString::fromStdString(fuzzFolder()) + "/offered.rcc";
    }();

    writeFile(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const QString problem = rccFileProblem(path);
    fuzzRequire(problem == rccProblem(size > 0 ? data : nullptr, static_cast<qint64>(size)),
                "the file check says what the check of its bytes says", problem.toStdString());
    // Registered from the fuzzer's own heap copy rather than the mapped file, so that a read past
    // the package's last byte is reported (a mapped page would hide it).
    if (problem.isEmpty() && QResource::registerResource(data, Root)) {
        readEverything(size);
        fuzzRequire(QResource::unregisterResource(data, Root), "a registered package unregisters");
    }
    checkUpdate(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), problem.isEmpty());
    QFile::remove(path);

    checkConfig(fuzzText(data, size));
    return 0;
}
