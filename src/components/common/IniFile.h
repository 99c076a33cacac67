#pragma once

#include <string>
#include <vector>

// Small INI editor that keeps the file as its list of text lines, so comments,
// blank lines and unknown text survive an edit untouched. Paths, keys and
// values are native 8-bit text (UTF-8 here).
//
// Guarantees: the file is rewritten only when a loaded object was actually
// changed, and then atomically (AtomicFile: a killed or failed write leaves
// the old file whole); a failed write is logged; a file that exists but could
// not be read is never overwritten; no edit adds a line break of its own (a
// section, key or value holding CR or LF is refused).
// Does not: validate syntax, report write failures to the caller, or lock the
// file against other writers.
// Meant to live briefly on the stack; use it on one thread at a time.
class IniFile {
public:
    // Reads the file; a missing file is created empty.
    explicit IniFile(const std::string& path);
    // With load == false nothing is read now and the file is never rewritten;
    // getValue reads the lines on first use without creating the file.
    IniFile(const std::string& path, bool load);
    ~IniFile();

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The value of the first line matching key under any header named section,
    // or defaultValue.
    std::string getValue(const std::string& section, const std::string& key,
                         const std::string& defaultValue);
    // Edits the key in the first section of that name, inserting the key or the
    // section when absent; the change reaches disk on destruction. False, with a
    // warning and nothing changed, when section, key or value holds CR or LF.
    bool setValue(const std::string& section, const std::string& key, const std::string& value);

private:
    void load();
    // Appends the file's lines; false when something exists at the path but
    // cannot be read.
    bool readLines();
    void save() const;

    bool loaded;
    std::string path;
    std::vector<std::string> lines;
    bool changed = false;
    bool readFailed = false;
    bool linesRead = false;
};
