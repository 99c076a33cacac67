/*
 * Tests rccProblem and rccFileProblem, which check a Qt resource package in memory or on disk and
 * return an empty string when it is sound or a short reason otherwise. Packages are built for real
 * by packWithRcc from files written to a temporary folder, then damaged in place by writing
 * big-endian fields at offsets taken from the package's own header. The fixture builds two small
 * packages before each test and requires both to pass, so every damage case starts from a package
 * known to be accepted.
 */
#include "shell/RccCheck.h"

#include "support/RccPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct PackageFile {
    QString path;
    QByteArray data;
};

// A real package made by Qt's resource compiler; empty when that fails.
QByteArray pack(const QString& folder, const std::vector<PackageFile>& files, const QStringList& options = {})
{
    QStringList paths;
    for (const PackageFile& file : files) {
        const QString path = folder + "/src/" + file.path;
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.data) != file.data.size())
            return QByteArray();
        paths << file.path;
    }
    const QString output = folder + "/package.rcc";
    // A failed compile then cannot leave an older package behind to be read as the result.
    QFile::remove(output);
    if (!packWithRcc(folder + "/src", paths, output, "/", options))
        return QByteArray();
    QFile in(output);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString problem(const QByteArray& bytes)
{
    return rccProblem(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

quint32 read32(const QByteArray& bytes, int offset)
{
    // Big-endian read; casting each char to quint8 first stops bytes above 0x7F from
    // sign-extending: bytes 00 00 01 2C give 300.
    return quint32(quint8(bytes[offset])) << 24 | quint32(quint8(bytes[offset + 1])) << 16
        | quint32(quint8(bytes[offset + 2])) << 8 | quint32(quint8(bytes[offset + 3]));
}

void write32(QByteArray& bytes, int offset, quint32 value)
{
    // Most significant byte first: 0x01020304 writes 01, 02, 03, 04.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (24 - 8 * i));
}

void write16(QByteArray& bytes, int offset, quint16 value)
{
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value);
}

// Where the parts of a version 2 or 3 package lie (22-byte nodes).
struct Layout {
    int tree;
    int data;
    int names;
    // Nodes follow one another from the tree offset: with tree at 100, node 2 starts at 144.
    int node(int index) const { return tree + 22 * index; }
};

Layout layout(const QByteArray& bytes)
{
    // The header holds the tree, data and names offsets at bytes 8, 12 and 16.
    return {int(read32(bytes, 8)), int(read32(bytes, 12)), int(read32(bytes, 16))};
}

class RccCheck : public testing::Test {
protected:
    void SetUp() override
    {
        // One file at the root: node 1 is "a.txt". A file in a folder: node 1 "d", node 2 "b.txt".
        flat = pack(folder.path() + "/flat", {{"a.txt", "alpha"}});
        nested = pack(folder.path() + "/nested", {{"d/b.txt", "beta"}});
        ASSERT_FALSE(flat.isEmpty());
        ASSERT_FALSE(nested.isEmpty());
        // An empty reason means the package is accepted.
        ASSERT_EQ(problem(flat), "");
        ASSERT_EQ(problem(nested), "");
    }

    QTemporaryDir folder;
    QByteArray flat;
    QByteArray nested;
};

} // namespace

TEST_F(RccCheck, AcceptsWhatTheResourceCompilerWrites)
{
    std::vector<PackageFile> files{{"config.json", R"({"version":"1"})"},
                                   {"app/pages/index.html", QByteArray(4000, 'x')},
                                   {"app/appImg/splashScreen.png", "png"}};
    for (int i = 0; i < 40; ++i)
        files.push_back({QString("app/many/%1/f%1.txt").arg(i), QByteArray::number(i).repeated(50)});
    // Every format version is tried with every compression the compiler supports for it, against a
    // package with many files and folders.
    for (const char* version : {"1", "2", "3"}) {
        for (const char* compression : {"none", "zlib", "zstd"}) {
            // The compiler writes zstd only in format 3.
            if (std::string(compression) == "zstd" && std::string(version) != "3")
                continue;
            SCOPED_TRACE(std::string(version) + " " + compression);
            const QByteArray package = pack(folder.path() + "/accept",
                                            files, {"--format-version", version, "--compress-algo", compression});
            ASSERT_FALSE(package.isEmpty());
            EXPECT_EQ(problem(package), "");
        }
    }
}

TEST_F(RccCheck, RefusesDamagedPackages)
{
    struct Case {
        const char* what;
        bool useNested;
        std::function<void(QByteArray&)> damage;
        const char* said; // part of the reason
    };
    // Field offsets used below: in a folder node, +4 holds the flags (0 marks no folder), +6 the
    // child count and +10 the first child's index; in a file node, +0 is the name offset and +10
    // the data offset. 0x80000000 is negative when read as a signed 32-bit number.
    const Case cases[] = {
        {"bad mark", false, [](QByteArray& b) { b[0] = 'x'; }, "qres"},
        {"unknown version", false, [](QByteArray& b) { write32(b, 4, 4); }, "version"},
        {"header cut", false, [](QByteArray& b) { b.truncate(19); }, "header"},
        {"version 3 header cut", false, [](QByteArray& b) { b.truncate(22); }, "header"},
        {"tree offset at the end", false, [](QByteArray& b) { write32(b, 8, b.size()); }, "tree"},
        {"negative data offset", false, [](QByteArray& b) { write32(b, 12, 0x80000000u); }, "data"},
        {"names offset past the end", false, [](QByteArray& b) { write32(b, 16, b.size() + 100); }, "names"},
        {"root is not a folder", false, [](QByteArray& b) { write16(b, layout(b).node(0) + 4, 0); }, "root"},
        {"children past the end", false, [](QByteArray& b) { write32(b, layout(b).node(0) + 10, 0x7fff0000); },
         "children"},
        {"huge child count", false, [](QByteArray& b) { write32(b, layout(b).node(0) + 6, 0x7fffffff); },
         "children"},
        {"negative child count", false, [](QByteArray& b) { write32(b, layout(b).node(0) + 6, 0xffffffffu); },
         "children"},
        {"folder is its own child", true, [](QByteArray& b) { write32(b, layout(b).node(1) + 10, 1); }, "children"},
        {"child of two folders", true,
         [](QByteArray& b) {
             // Root now claims two children starting at node 1, so in the nested package node 2
             // ("b.txt") belongs to both root and "d".
             write32(b, layout(b).node(0) + 6, 2);
             write32(b, layout(b).node(0) + 10, 1);
         },
         "two folders"},
        {"name offset past the end", false, [](QByteArray& b) { write32(b, layout(b).node(1), 0x7ffffff0); }, "name"},
        {"name length past the end", false,
         [](QByteArray& b) { write16(b, layout(b).names + int(read32(b, layout(b).node(1))), 0xffff); }, "name"},
        {"data offset past the end", false, [](QByteArray& b) { write32(b, layout(b).node(1) + 10, 0x7ffffff0); },
         "data"},
        {"data length past the end", false,
         [](QByteArray& b) { write32(b, layout(b).data + int(read32(b, layout(b).node(1) + 10)), 0xffffffffu); },
         "data"},
        {"empty", false, [](QByteArray& b) { b.clear(); }, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, since the damage edits the bytes in place.
        QByteArray package = c.useNested ? nested : flat;
        c.damage(package);
        const QString said = problem(package);
        // Only a fragment of the reason is checked, so the wording around it may change.
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
    }
}

TEST_F(RccCheck, RefusesAPackageCutAnywhere)
{
    const int size = nested.size();
    // Cuts inside and just past the header, in the middle and near the end; every one must be
    // refused.
    for (int length : {1, 4, 19, 20, 23, size / 4, size / 2, size - 22, size - 8, size - 1}) {
        SCOPED_TRACE(length);
        EXPECT_NE(problem(nested.left(length)), "");
    }
}

TEST_F(RccCheck, ChecksAFileAndSaysWhenItCannotBeRead)
{
    const QString good = folder.path() + "/good.rcc";
    const QString cut = folder.path() + "/cut.rcc";
    const QString empty = folder.path() + "/empty.rcc";
    // A sound file, one cut in half and an empty one.
    for (const auto& [path, bytes] : {std::pair{good, nested}, std::pair{cut, nested.left(nested.size() / 2)},
                                      std::pair{empty, QByteArray()}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_EQ(rccFileProblem(good), "");
    EXPECT_NE(rccFileProblem(cut), "");
    // An empty file and a missing path give fixed reasons; a folder is reported as not existing,
    // like a missing file.
    EXPECT_EQ(rccFileProblem(empty), "empty");
    EXPECT_EQ(rccFileProblem(folder.path() + "/missing.rcc"), "does not exist");
    EXPECT_EQ(rccFileProblem(folder.path()), "does not exist");
}
