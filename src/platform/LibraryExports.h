#pragma once

#include <string>
#include <vector>

// The names of the functions a shared library exports, read from the file itself, standing in for
// the Windows export table read from an image mapped without resolving references. Nothing of the
// library is loaded or run.
//
// Listed: defined global or weak functions of default or protected visibility, in the library's
// own order, each name once and unchanged (decorated names stay decorated). Not listed: imports,
// data, hidden or internal symbols.
// Guarantees: every offset and size is checked against the file's size before it is read, so a
// cut or damaged file gives false and an error text, never a read outside the file. Only files for
// this machine's word size and byte order are read. Does not: follow links between libraries,
// demangle, or say whether the library would load.
// Reentrant; any thread.
namespace platform {

// False, with `names` empty and `error` saying why, when the file cannot be read or is not a
// shared library this reader understands.
bool readExportedFunctions(const std::string& path, std::vector<std::string>& names, std::string& error);

} // namespace platform
