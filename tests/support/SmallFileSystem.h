#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstddef>

// A small tmpfs mounted at a fresh temporary folder for disk-full tests; unmounted (lazily, so a
// file still open cannot keep it) when this goes. Mounting needs the right to mount (root, or a
// user namespace of its own): when it is missing, mounted() is false and whyNot() says why, and
// the test skips. Use from the test's thread.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    QString whyNot() const { return whyNot_; }
    QString path() const { return folder_.path(); }

    // Writes the file "filler" until no byte more fits. True when the file system is full.
    bool fillUp();

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    QString whyNot_;
};
