#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The shell's own list of the pictures grabWindow wrote, kept in a file that no page slot writes
// (appRecord: in the app's data root), so that what a page stores cannot make a user's file one
// of the shell's. One resolved path (PathConfinement.h) per line, UTF-8, oldest first.
//
// Guarantees: the file is read no further than its last MaxFileBytes and only well-formed lines
// count (absolute, clean, valid UTF-8, no control characters, at most MaxPathBytes), so a
// damaged or hostile file answers fewer pictures, never a crash or a path it does not hold
// whole. It holds at most MaxEntries pictures, the newest; remember drops pictures that no
// longer exist. Every change replaces the file in one step (AtomicFile.h). A file that exists
// but cannot be read as a regular file is never written over: nothing is remembered then.
// Does not: check that a path lies in the screenshot folder (ScreenShotFolder.h does), notice a
// picture replaced by another file of the same path, or lock against another process.
// No state besides the file: a new instance (or a restarted program) sees what others wrote.
// One thread at a time per file (the page slots use it on the GUI thread).
class ScreenShotRecord {
public:
    static constexpr int MaxEntries = 1000;
    static constexpr int MaxPathBytes = 4096;
    static constexpr qint64 MaxFileBytes = qint64(MaxEntries) * (MaxPathBytes + 1);

    explicit ScreenShotRecord(QString file);

    // The record of the app, in its data root; one naming no file when there is no data root.
    static ScreenShotRecord appRecord();

    const QString& path() const { return file; }

    // Adds a resolved path. False (logged) when the record cannot be read or written.
    bool remember(const QString& resolvedPath) const;
    bool contains(const QString& resolvedPath) const;
    // True when the path is no longer in the record (also when it never was).
    bool forget(const QString& resolvedPath) const;

private:
    // nullopt: something is at the file's path that cannot be read as a regular file.
    std::optional<QStringList> load() const;
    bool store(const QStringList& paths) const;

    QString file;
};
