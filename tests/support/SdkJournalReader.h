#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// Reads the SDK stand-ins' journal (TARN_SDK_JOURNAL): one JSON object per line, in the order
// written. A line that is not a JSON object reads as a null value, so a torn or foreign line
// shows up in a test instead of vanishing.
class SdkJournalReader {
public:
    explicit SdkJournalReader(std::string path) : path_(std::move(path)) {}

    // The file as it stands now.
    std::string text() const;
    std::vector<Json::Value> lines() const;

    // Calls of one library ("ImSDK", "liteav"), optionally only of the function fn.
    std::vector<Json::Value> calls(const std::string& lib, const std::string& fn = std::string()) const;
    // Completions and callbacks of one library, optionally only those named name.
    std::vector<Json::Value> callbacks(const std::string& lib, const std::string& name = std::string()) const;
    // The "fn" or "cb" name of each line of the library, in order: the call order at a glance.
    std::vector<std::string> names(const std::string& lib) const;

private:
    std::vector<Json::Value> select(const std::string& lib, const char* field, const std::string& name) const;

    std::string path_;
};
