#include "common/JsonObject.h"

#include <exception>
#include <memory>
#include <utility>

#include <json/reader.h>

#include "common/StyledJson.h"

JsonObject::JsonObject() : value_(new Json::Value()) {}

JsonObject::JsonObject(Json::Value value) : value_(new Json::Value(std::move(value))) {}

JsonObject::~JsonObject() {
    delete value_;
}

JsonObject::JsonObject(JsonObject&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
    if (this != &other) {
        delete value_;
        value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
}

JsonObject JsonObject::fromString(std::string text) {
    Json::Value root;
    bool ok = false;
    // Both readers throw rather than fail once nesting passes their depth limit.
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        Json::Reader reader;
#pragma GCC diagnostic pop
        ok = reader.parse(text, root, true);
    } catch (const std::exception&) {
        ok = false;
    }
    return ok ? JsonObject(std::move(root)) : JsonObject();
}

JsonObject JsonObject::fromBuffer(const char* data, size_t length) {
    if (data == nullptr || length == 0) {
        return JsonObject();
    }
    Json::Value root;
    bool ok = false;
    try {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        ok = reader->parse(data, data + length, &root, &errors);
    } catch (const std::exception&) {
        ok = false;
    }
    return ok ? JsonObject(std::move(root)) : JsonObject();
}

bool JsonObject::isNull() {
    return value_ == nullptr || value_->isNull();
}

bool JsonObject::isArray() {
    return value_ != nullptr && value_->isArray();
}

Json::Value* JsonObject::member(const std::string& key) {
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
    return m != nullptr && m->isArray() ? copyElements(*m) : std::vector<JsonObject*>();
}

std::vector<JsonObject*> JsonObject::getObjectList() {
    return isArray() ? copyElements(*value_) : std::vector<JsonObject*>();
}

Json::Value* JsonObject::writableObject() {
    if (value_ == nullptr) {
        value_ = new Json::Value(Json::objectValue);
    } else if (value_->isNull()) {
        *value_ = Json::Value(Json::objectValue);
    }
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
    return value_ != nullptr ? *value_ : Json::Value::nullSingleton();
}

void JsonObject::forEach(const std::vector<JsonObject*>& list, const std::function<void(JsonObject*)>& fn) {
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
        delete element;
    }
    // Swapping with an empty vector is the one way guaranteed to release the storage.
    std::vector<JsonObject*>().swap(list);
}
