#include "common/PathConfinement.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <vector>

#include "platform/FileSystems.h"
#include "platform/OpenFiles.h"

namespace PathConfinement {

namespace {

// As many links as the kernel follows in one lookup; a longer chain is a loop.
constexpr int MaxLinks = 40;

QStringList componentsOf(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool startsWithComponents(const QStringList& path, const QStringList& folder)
{
    if (folder.size() > path.size())
        return false;
    for (int i = 0; i < folder.size(); ++i) {
        if (path[i] != folder[i])
            return false;
    }
    return true;
}

// The names of `text` still to walk, taken from the back; a closing slash stays as a "." so that
// what precedes it must be a folder, as the system requires.
void pushNames(const QByteArray& text, std::vector<QByteArray>& pending)
{
    if (text.endsWith('/'))
        pending.emplace_back(".");
    const QList<QByteArray> names = text.split('/');
    for (auto name = names.crbegin(); name != names.crend(); ++name) {
        if (!name->isEmpty())
            pending.push_back(*name);
    }
}

// The text a link in `folder` holds, as written (not cleaned: "x/.." must go through x); null
// when it cannot be read whole.
QByteArray linkText(int folder, const QByteArray& name)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(folder, name.constData(), buffer, sizeof buffer);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof buffer))
        return QByteArray();
    return QByteArray(buffer, static_cast<int>(length));
}

// The folder a walk has reached, held open to look names up in.
class OpenFolder {
public:
    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() { reset(-1); }

    // False when the folder did not open.
    bool moveTo(const char* name)
    {
        reset(platform::openFolderAt(descriptor_, name));
        return descriptor_ >= 0;
    }
    int descriptor() const { return descriptor_; }

private:
    void reset(int descriptor)
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = descriptor;
    }

    int descriptor_ = -1;
};

// The answer; "" when it is too long for the system to take as a name.
QString joined(const std::vector<QByteArray>& names)
{
    QByteArray path;
    for (const QByteArray& name : names)
        path += '/' + name;
    return path.size() >= PATH_MAX ? QString() : QFile::decodeName(path.isEmpty() ? QByteArray("/") : path);
}

// What follows the last name found names nothing yet: a file created there lands below it.
QString appendedUnfound(std::vector<QByteArray>& names, std::vector<QByteArray>& pending)
{
    for (; !pending.empty(); pending.pop_back()) {
        if (pending.back() == "..")
            return QString();
        if (pending.back() != ".")
            names.push_back(pending.back());
    }
    return joined(names);
}

// The walk the system's own lookup makes, one name at a time from an open folder, so no folder
// is walked twice by name: each link met is replaced by its text (from the link's folder, or
// from "/"), all of them drawing on one budget.
QString walked(const QByteArray& path)
{
    std::vector<QByteArray> pending;
    pushNames(path, pending);
    std::vector<QByteArray> names; // the folder reached, from "/"
    OpenFolder folder;
    if (!folder.moveTo("/"))
        return QString();
    int linksLeft = MaxLinks;
    while (!pending.empty()) {
        const QByteArray name = pending.back();
        pending.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (!names.empty()) {
                if (!folder.moveTo(".."))
                    return QString();
                names.pop_back();
            }
            continue;
        }
        struct stat status {};
        if (::fstatat(folder.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            pending.push_back(name);
            return appendedUnfound(names, pending);
        }
        if (S_ISLNK(status.st_mode)) {
            // Through a link of procfs the kernel reaches a process's own object, not the text.
            if (linksLeft-- == 0 || platform::isOnProcFileSystem(folder.descriptor()))
                return QString();
            const QByteArray text = linkText(folder.descriptor(), name);
            if (text.isNull())
                return QString();
            if (text.startsWith('/')) {
                if (!folder.moveTo("/"))
                    return QString();
                names.clear();
            }
            pushNames(text, pending);
            continue;
        }
        names.push_back(name);
        if (pending.empty())
            break;
        // Only a folder has names below it: "file/", "file/." and "file/x" name nothing.
        if (!S_ISDIR(status.st_mode) || !folder.moveTo(name.constData()))
            return QString();
    }
    return joined(names);
}

// No call of the system takes a name of PATH_MAX bytes or more (the limit counts the closing NUL).
bool beyondPathLimit(const QByteArray& path)
{
    return path.size() >= PATH_MAX;
}

enum class Reach { FolderItself, BelowOnly };

// The components of an absolute path with no "." or ".." in it, as resolved() answers and the
// kernel names open files; none for any other text.
std::optional<QStringList> cleanComponents(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = componentsOf(path);
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    return parts;
}

// The path as it is, against each folder resolved.
bool anyHolds(const QString& resolvedPath, const QStringList& folders, Reach reach)
{
    const std::optional<QStringList> parts = cleanComponents(resolvedPath);
    if (!parts)
        return false;
    for (const QString& folder : folders) {
        const QString resolvedFolder = resolved(folder);
        if (resolvedFolder.isEmpty())
            continue;
        const QStringList folderParts = componentsOf(resolvedFolder);
        const bool deeper = parts->size() > folderParts.size();
        if (startsWithComponents(*parts, folderParts) && (reach == Reach::FolderItself || deeper))
            return true;
    }
    return false;
}

} // namespace

QString asSystemReads(const QString& path)
{
    return path.left(path.indexOf(QChar(0)));
}

QString resolved(const QString& path)
{
    const QString read = asSystemReads(path);
    const QByteArray native = QFile::encodeName(read);
    if (read.isEmpty() || QDir::isRelativePath(read) || beyondPathLimit(native))
        return QString();
    return walked(native);
}

bool isInside(const QString& path, const QString& folder)
{
    return liesInsideAny(resolved(path), QStringList{folder});
}

bool liesInsideAny(const QString& resolvedPath, const QStringList& folders)
{
    return anyHolds(resolvedPath, folders, Reach::FolderItself);
}

bool liesBelowAny(const QString& resolvedPath, const QStringList& folders)
{
    return anyHolds(resolvedPath, folders, Reach::BelowOnly);
}

} // namespace PathConfinement
