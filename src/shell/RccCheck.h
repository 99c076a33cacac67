#pragma once

#include <QString>
#include <QtGlobal>

// Checks that bytes are a well-formed binary Qt resource file (`rcc --binary`, format versions 1
// to 3) before Qt's resource loader is given them: Qt trusts every offset in the file, so a
// damaged or cut package makes any later resource lookup read outside the file and crash.
//
// The format (all numbers big-endian): a header "qres", version, tree offset, data offset, names
// offset (version 3 adds a flags word); the tree is an array of nodes of 14 bytes (22 from
// version 2 on, with a modification time), node 0 the root folder. A node holds its name's offset
// and its flags (2: folder); a folder then its child count and first child index, a file its
// locale and its data offset. A name entry is a length in UTF-16 units, a hash and the
// characters; a data entry is a length and the bytes.
//
// Guarantees: a package that passes has a header that fits, a root folder, every node reachable
// from the root inside the file, each reached once, children placed after their folder (as rcc
// writes them, so the tree has no cycle), and every name and every file's data inside the file.
// The work is linear in the size of the file.
// Does not: check compressed payloads (Qt refuses to open one it cannot decompress), the order
// of the name hashes (a wrong order only hides a file), or that the file stays unchanged after
// the check. Any thread; no state.

// "" when the `size` bytes at `bytes` are a well-formed package; otherwise what is wrong, in a few
// words.
QString rccProblem(const uchar* bytes, qint64 size);

// The same for a file; also says when it does not exist or cannot be read.
QString rccFileProblem(const QString& path);
