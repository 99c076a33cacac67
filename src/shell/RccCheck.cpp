/*
 * Validates a binary Qt resource package by walking its own structure. Package reads the
 * big-endian header, checks that the tree, data and names offsets fall inside the buffer, then
 * visits every folder from the root, checking each child's name entry and, for a file, its data
 * entry. Each read is guarded by fits first, so the check never reads past size. The first problem
 * found is returned as a short phrase, and an empty string means the package passed.
 */
#include "shell/RccCheck.h"

#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

constexpr quint16 FolderFlag = 0x02;
constexpr qint64 NameHeaderSize = 6; // length and hash
constexpr qint64 DataHeaderSize = 4; // length

class Package {
public:
    Package(const uchar* bytes, qint64 size) : bytes(bytes), size(size) {}

    // Written as offset <= size - length so that offset + length cannot overflow; with size 100
    // and offset 96, length 4 passes and length 5 fails.
    bool fits(qint64 offset, qint64 length) const { return offset >= 0 && length >= 0 && offset <= size - length; }
    quint16 word16(qint64 offset) const { return quint16(bytes[offset] << 8 | bytes[offset + 1]); }
    quint32 word32(qint64 offset) const
    {
        return quint32(bytes[offset]) << 24 | quint32(bytes[offset + 1]) << 16 | quint32(bytes[offset + 2]) << 8
            | quint32(bytes[offset + 3]);
    }
    // Qt reads offsets and counts as signed 32-bit numbers: a negative one points before the file.
    qint64 signed32(qint64 offset) const { return qint32(word32(offset)); }

    QString check()
    {
        // 20 bytes: the mark followed by four 32-bit words.
        if (size < 20)
            return QStringLiteral("shorter than a package header");
        if (word32(0) != 0x71726573) // "qres"
            return QStringLiteral("not a Qt resource package (no \"qres\" mark)");
        const qint64 version = signed32(4);
        if (version < 1 || version > 3)
            return QStringLiteral("unknown format version %1").arg(version);
        // Version 3 adds a 32-bit flags word, which makes the header 24 bytes.
        if (version >= 3 && size < 24)
            return QStringLiteral("shorter than a package header");
        tree = signed32(8);
        data = signed32(12);
        names = signed32(16);
        nodeSize = version >= 2 ? 22 : 14;
        for (const auto& [offset, what] : {std::pair{tree, "tree"}, std::pair{data, "data"}, std::pair{names, "names"}}) {
            if (!fits(offset, 1))
                return QStringLiteral("the %1 offset lies outside the file").arg(what);
        }
        // Counts only whole nodes between the tree offset and the end of the file: size 100, tree
        // 40 and nodeSize 22 give 2 nodes. A partial trailing node is not counted, so every index
        // below nodeCount lies fully inside the file.
        nodeCount = (size - tree) / nodeSize;
        if (nodeCount < 1)
            return QStringLiteral("the root node lies past the end of the file");
        // The flags word sits 4 bytes into a node, after the 32-bit name offset.
        if (!(word16(node(0) + 4) & FolderFlag))
            return QStringLiteral("the root node is not a folder");
        return checkTree();
    }

private:
    qint64 node(qint64 index) const { return tree + index * nodeSize; }

    // Breadth-first from the root; each node is reached through at most one folder.
    QString checkTree()
    {
        std::vector<bool> reached(size_t(nodeCount), false);
        // Used as a stack, so folders are descended in last-in order, while each folder's children
        // are all checked before any of them is descended into.
        std::vector<qint64> folders{0};
        reached[0] = true;
        while (!folders.empty()) {
            const qint64 folder = folders.back();
            folders.pop_back();
            const qint64 count = signed32(node(folder) + 6);
            const qint64 first = signed32(node(folder) + 10);
            if (count == 0)
                continue;
            // first must exceed the folder's own index, which rules out cycles, and first + count
            // must not pass nodeCount: with 5 nodes, first 3 and count 2 pass, while count 3
            // fails. Written as first > nodeCount - count so the sum cannot overflow.
            if (count < 0 || first <= folder || first > nodeCount - count)
                return QStringLiteral("node %1 names children outside the tree").arg(folder);
            for (qint64 child = first; child < first + count; ++child) {
                // A second visit means two folders claim this node; the flag also bounds the whole
                // walk to nodeCount visits.
                if (reached[size_t(child)])
                    return QStringLiteral("node %1 is the child of two folders").arg(child);
                reached[size_t(child)] = true;
                const QString problem = checkNode(child);
                if (!problem.isEmpty())
                    return problem;
                if (word16(node(child) + 4) & FolderFlag)
                    folders.push_back(child);
            }
        }
        return QString();
    }

    QString checkNode(qint64 index) const
    {
        // Name offsets are relative to the names section; the first fits ensures the length word
        // can be read before the second fits uses it.
        const qint64 name = names + signed32(node(index));
        if (!fits(name, NameHeaderSize) || !fits(name, NameHeaderSize + 2 * qint64(word16(name))))
            return QStringLiteral("the name of node %1 lies outside the file").arg(index);
        if (word16(node(index) + 4) & FolderFlag)
            return QString();
        // A file node keeps its data offset at byte 10, the same place where a folder keeps its
        // first child index.
        const qint64 entry = data + signed32(node(index) + 10);
        if (!fits(entry, DataHeaderSize) || !fits(entry, DataHeaderSize + qint64(word32(entry))))
            return QStringLiteral("the data of node %1 lies outside the file").arg(index);
        return QString();
    }

    const uchar* bytes;
    qint64 size;
    qint64 tree = 0;
    qint64 data = 0;
    qint64 names = 0;
    qint64 nodeSize = 0;
    qint64 nodeCount = 0;
};

} // namespace

QString rccProblem(const uchar* bytes, qint64 size)
{
    if (!bytes || size <= 0)
        return QStringLiteral("empty");
    return Package(bytes, size).check();
}

QString rccFileProblem(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("does not exist");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    if (file.size() == 0)
        return QStringLiteral("empty");
    // Mapped, as Qt's loader maps it: only the pages the check touches are read.
    const uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return QStringLiteral("cannot be read: %1").arg(file.errorString());
    return rccProblem(bytes, file.size());
}
