#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

// Nesting deeper than this fails to parse: jsoncpp's own limit.
constexpr int JsonNestingLimit = 1000;

// The core's one reader of JSON text from outside (files, servers, pages, peers, the SDKs), for
// everything that links the core: the rules of jsoncpp's classic Json::Reader (comments allowed,
// no trailing commas, no byte-order mark, text after the value ignored), except that comments
// are read past and dropped, never kept on the value, so no writer can put them back. False for
// text that does not parse or nests deeper than maxNesting (root untouched then). Never throws;
// any thread.
bool parseJsonText(const char* begin, const char* end, Json::Value& root, int maxNesting = JsonNestingLimit);

// The JSON type the application passes around: owns one heap-allocated
// Json::Value.
//
// Guarantees: nothing throws out of it (bad parses give a null object, reads of
// a missing key or a member of another type give the default, writes on a value
// that is not an object or null do nothing). Not copyable; moving hands the
// owned value over and leaves the source null but safe to read and destroy.
// Keyed reads on an object go through Json::Value's non-const operator[], so a
// read of a missing key adds it with a null value, which toStyledString shows.
//
// Threading: no internal locking, and reads can modify the value, so one
// thread at a time uses an object, even for reads.
class JsonObject {
public:
    JsonObject();
    explicit JsonObject(Json::Value value);
    ~JsonObject();

    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;
    JsonObject(JsonObject&& other) noexcept;
    JsonObject& operator=(JsonObject&& other) noexcept;

    // Both read through parseJsonText; text that does not parse, and null/empty input, give null.
    static JsonObject fromString(std::string text);
    static JsonObject fromBuffer(const char* data, size_t length);

    bool isNull();
    bool isArray();
    bool isArray(std::string key);
    bool getBool(std::string key);
    int getInt(std::string key);
    int64_t getInt64(std::string key);
    std::string getString(std::string key);
    std::string asString();
    std::string toStyledString();

    // One new JsonObject per element, each owning a copy; free with freeList.
    std::vector<JsonObject*> getArray(std::string key);
    std::vector<JsonObject*> getObjectList();

    void setBool(std::string key, bool value);
    void setInt(std::string key, int value);
    void setString(std::string key, std::string value);

    // The wrapped value; a shared null value when this object owns none.
    const Json::Value& value() const;

    static void forEach(const std::vector<JsonObject*>& list, const std::function<void(JsonObject*)>& fn);
    static void freeList(std::vector<JsonObject*>& list);

private:
    Json::Value* member(const std::string& key);
    Json::Value* writableObject();
    static std::vector<JsonObject*> copyElements(const Json::Value& array);

    Json::Value* value_;
};
