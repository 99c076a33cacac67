#pragma once

#include <string>

// Appends to files that others read line by line (the IM hub's files, the SDK journal): a line
// goes in whole or not at all. Every writer of such a file appends under the file's exclusive
// flock; under it, a write that ends short (a full disk, a file-size limit, an error) is taken
// back to the length the file had before, so a reader that takes the shared lock never sees part
// of a line and no later line is glued to one. A file whose end is already torn (its writer was
// killed mid-line, which nothing can take back) gets a line break before the next line, so that
// line still reads on its own.
// Does not: make a line durable (no fsync), hold off a writer that does not lock, or take back a
// line when the file cannot be cut to its old length (a device); the answer is false then too.
// Any thread; no state of its own.
namespace WholeLines {

// Appends `line` (which ends in '\n') to the file at `path`, made 0644 when missing. True only
// when the whole line is in the file.
bool append(const char* path, const std::string& line);

} // namespace WholeLines
