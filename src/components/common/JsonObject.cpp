/*
 * parseJsonText configures a jsoncpp CharReader with fixed rules and hands back a value only on
 * success. JsonObject owns one Json::Value through a raw pointer that becomes null after a move;
 * every method checks for that. Keyed reads go through member(), which accepts only an object.
 * Writes go through writableObject(), which turns a null or moved-from value into an empty object.
 * Array reads copy each element into a new heap JsonObject that the caller releases with freeList.
 */
#include "common/JsonObject.h"

#include <exception>
#include <memory>
#include <utility>

#include <json/reader.h>

#include "common/StyledJson.h"

bool parseJsonText(const char* begin, const char* end, Json::Value& root, int maxNesting) {
    Json::CharReaderBuilder builder;
    // Peers and pages may send comments: read past, never kept, so never written back.
    builder["collectComments"] = false;
    // The rules of the classic Json::Reader that stored files and servers' replies were held to.
    builder["allowTrailingCommas"] = false;
    // With skipBom off, text that starts with a UTF-8 byte-order mark fails to parse.
    builder["skipBom"] = false;
    builder["stackLimit"] = maxNesting;
    // Parsing into a local keeps root untouched on failure; the swap at the end moves the tree
    // over without copying it.
    Json::Value parsed;
    std::string errors;
    // The reader throws rather than fails once nesting passes its limit.
    try {
        // newCharReader returns an owning pointer; unique_ptr frees it on the failure path and
        // when an exception is thrown.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(begin, end, &parsed, &errors)) {
            return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    root.swap(parsed);
    return true;
}

JsonObject::JsonObject() : value_(new Json::Value()) {}

JsonObject::JsonObject(Json::Value value) : value_(new Json::Value(std::move(value))) {}

JsonObject::~JsonObject() {
    // A moved-from object holds nullptr here, and deleting that does nothing.
    delete value_;
}

JsonObject::JsonObject(JsonObject&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
    // Without the self-check, value_ would be deleted and then taken back from itself as a
    // dangling pointer.
    if (this != &other) {
        delete value_;
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

JsonObject JsonObject::fromString(std::string text) {
    return fromBuffer(text.data(), text.size());
}

JsonObject JsonObject::fromBuffer(const char* data, size_t length) {
    Json::Value root;
    // A null pointer is refused before data + length is formed.
    if (data == nullptr || !parseJsonText(data, data + length, root)) {
        return JsonObject();
    }
    return JsonObject(std::move(root));
}

bool JsonObject::isNull() {
    return value_ == nullptr || value_->isNull();
}

bool JsonObject::isArray() {
    return value_ != nullptr && value_->isArray();
}

Json::Value* JsonObject::member(const std::string& key) {
    // A null value is not an object, so reading from an empty JsonObject does not turn it into
    // one. A value of another type would make jsoncpp's operator[] throw.
    if (value_ == nullptr || !value_->isObject()) {
        return nullptr;
    }
    // Non-const on purpose: callers rely on a read adding the missing key.
    return &(*value_)[key];
}

bool JsonObject::isArray(std::string key) {
    const Json::Value* m = member(key);
    return m != nullptr && m->isArray();
}

bool JsonObject::getBool(std::string key) {
    const Json::Value* m = member(key);
    // Only a real JSON bool counts: 1 or "true" reads as false.
    return m != nullptr && m->isBool() && m->asBool();
}

int JsonObject::getInt(std::string key) {
    const Json::Value* m = member(key);
    // isInt also accepts whole-number reals within range.
    return m != nullptr && m->isInt() ? m->asInt() : 0;
}

int64_t JsonObject::getInt64(std::string key) {
    const Json::Value* m = member(key);
    return m != nullptr && m->isInt64() ? m->asInt64() : 0;
}

std::string JsonObject::getString(std::string key) {
    const Json::Value* m = member(key);
    // Numbers are not converted: a member holding 5 reads as "".
    return m != nullptr && m->isString() ? m->asString() : std::string();
}

std::string JsonObject::asString() {
    return value_ != nullptr && value_->isString() ? value_->asString() : std::string();
}

std::string JsonObject::toStyledString() {
    return isNull() ? std::string() : styledJson(*value_);
}

std::vector<JsonObject*> JsonObject::copyElements(const Json::Value& array) {
    std::vector<JsonObject*> list;
    list.reserve(array.size());
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        list.push_back(new JsonObject(array[i]));
    }
    return list;
}

std::vector<JsonObject*> JsonObject::getArray(std::string key) {
    const Json::Value* m = member(key);
    // A missing key is still added as null by member(); it then fails isArray and yields an empty
    // list.
    return m != nullptr && m->isArray() ? copyElements(*m) : std::vector<JsonObject*>();
}

std::vector<JsonObject*> JsonObject::getObjectList() {
    return isArray() ? copyElements(*value_) : std::vector<JsonObject*>();
}

Json::Value* JsonObject::writableObject() {
    if (value_ == nullptr) {
        // A moved-from object gets a fresh empty object on its first write.
        value_ = new Json::Value(Json::objectValue);
    } else if (value_->isNull()) {
        *value_ = Json::Value(Json::objectValue);
    }
    // Arrays, strings and numbers give nullptr, which turns every setter into a no-op.
    return value_->isObject() ? value_ : nullptr;
}

void JsonObject::setBool(std::string key, bool value) {
    if (Json::Value* object = writableObject()) {
        (*object)[key] = Json::Value(value);
    }
}

void JsonObject::setInt(std::string key, int value) {
    if (Json::Value* object = writableObject()) {
        (*object)[key] = Json::Value(value);
    }
}

void JsonObject::setString(std::string key, std::string value) {
    if (Json::Value* object = writableObject()) {
        (*object)[key] = Json::Value(value);
    }
}

const Json::Value& JsonObject::value() const {
    // nullSingleton is shared and lives for the whole program, so the returned reference stays
    // valid after this object has no value.
    return value_ != nullptr ? *value_ : Json::Value::nullSingleton();
}

void JsonObject::forEach(const std::vector<JsonObject*>& list, const std::function<void(JsonObject*)>& fn) {
    // Calling an empty std::function would throw bad_function_call.
    if (!fn) {
        return;
    }
    for (JsonObject* element : list) {
        fn(element);
    }
}

void JsonObject::freeList(std::vector<JsonObject*>& list) {
    if (list.empty()) {
        return;
    }
    for (JsonObject* element : list) {
        // Each element was allocated by copyElements with new, so delete matches it; the caller's
        // copies of these pointers dangle afterwards.
        delete element;
    }
    // Swapping with an empty vector is the one way guaranteed to release the storage.
    std::vector<JsonObject*>().swap(list);
}
