#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Shared by the fuzz targets.
//
// fuzzQuiet() silences glog, Qt's message output and standard output once per process, so that the fuzzer's own
// output stays readable at millions of inputs; fuzzRequire() ends the run as a crash (abort,
// which libFuzzer records as a crashing input) when a property that must always hold does not.
// fuzzFolder() is a private folder for the process's files (in /dev/shm where it can), removed
// at exit.
// fuzzApplication() makes the QApplication the modules need, on the offscreen platform.
// Everything here runs on the fuzzer's one thread.
void fuzzQuiet();
void fuzzRequire(bool condition, const char* what, const std::string& detail = std::string());
const std::string& fuzzFolder();
void fuzzApplication();

// The fuzzer's bytes as text, and a reader that splits them into parts for targets that take
// several arguments: each part ends at the next '\0' byte (the last part at the end).
inline std::string fuzzText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

class FuzzParts {
public:
    FuzzParts(const uint8_t* data, size_t size) : text_(fuzzText(data, size)) {}
    // The next part, or "" once the input is used up.
    std::string next();
    bool done() const { return position_ >= text_.size(); }

private:
    std::string text_;
    size_t position_ = 0;
};
