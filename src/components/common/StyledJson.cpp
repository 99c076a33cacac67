/*
 * Writes a Json::Value as indented text with one Styler per call. writeValue sends non-empty
 * objects and arrays to writeObject and writeArray, and everything else to leafText. All text is
 * appended to out_, while indent_ grows and shrinks by three spaces per level. Line breaks come
 * only from writeIndent, which skips them when out_ already ends in a space, so a value after " :
 * " or after a fresh indent stays on that line.
 */
#include "common/StyledJson.h"

#include <vector>

#include <json/writer.h>

namespace {

// Every indent() is matched by an unindent() that removes the same count, so indent_ is empty
// again once the root is written.
constexpr unsigned kIndentSize = 3;
// Arrays at or past this many columns go one element per line.
constexpr unsigned kRightMargin = 74;

void appendQuoted(std::string& out, const char* begin, const char* end) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char* p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);  // UTF-8 bytes pass through untouched
                }
        }
    }
    out += '"';
}

bool isNonEmptyContainer(const Json::Value& value) {
    return (value.isArray() || value.isObject()) && !value.empty();
}

// Text of anything that is not a non-empty container.
std::string leafText(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue: return "null";
        case Json::intValue: return Json::valueToString(value.asLargestInt());
        case Json::uintValue: return Json::valueToString(value.asLargestUInt());
        case Json::realValue: return Json::valueToString(value.asDouble());
        case Json::booleanValue: return Json::valueToString(value.asBool());
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            std::string out;
            // getString keeps embedded NULs that asCString would cut off.
            if (value.getString(&begin, &end)) {
                appendQuoted(out, begin, end);
            } else {
                // A string value whose bytes cannot be read is written as the empty string
                // literal.
                out = "\"\"";
            }
            return out;
        }
        // Only empty containers arrive here, because writeValue routes non-empty ones to
        // writeObject and writeArray.
        case Json::arrayValue: return "[]";
        case Json::objectValue: return "{}";
    }
    return "null";
}

class Styler {
public:
    std::string run(const Json::Value& root) {
        writeValue(root);
        out_ += '\n';
        // Moves the buffer out, so each Styler serves a single run.
        return std::move(out_);
    }

private:
    // A trailing space means the caller already placed us ("key" : ): no line break then.
    void writeIndent() {
        if (!out_.empty()) {
            if (out_.back() == ' ') {
                return;
            }
            out_ += '\n';
        }
        // Inside a container indent_ is non-empty, so out_ now ends in a space and a nested
        // value's own writeWithIndent adds nothing; this is how an object element of a multi-line
        // array opens on the element's line.
        out_ += indent_;
    }

    void writeWithIndent(const std::string& text) {
        writeIndent();
        out_ += text;
    }

    void indent() { indent_.append(kIndentSize, ' '); }
    void unindent() { indent_.resize(indent_.size() - kIndentSize); }

    void writeValue(const Json::Value& value) {
        if (value.isObject() && !value.empty()) {
            writeObject(value);
        } else if (value.isArray() && !value.empty()) {
            writeArray(value);
        } else {
            out_ += leafText(value);
        }
    }

    void writeObject(const Json::Value& value) {
        const Json::Value::Members names = value.getMemberNames();
        writeWithIndent("{");
        indent();
        for (size_t i = 0; i < names.size(); ++i) {
            const Json::Value& child = value[names[i]];
            std::string key;
            appendQuoted(key, names[i].data(), names[i].data() + names[i].size());
            writeWithIndent(key);
            out_ += " : ";
            writeValue(child);
            if (i + 1 < names.size()) {
                out_ += ',';
            }
        }
        unindent();
        writeWithIndent("}");
    }

    // The one-line form, or an empty vector when the array needs one element per line.
    static std::vector<std::string> singleLineItems(const Json::Value& array) {
        const Json::ArrayIndex size = array.size();
        // Arrays of 25 or more elements never fit (25 × 3 = 75 ≥ 74), and neither does one holding
        // a non-empty container.
        if (size * 3 >= kRightMargin) {
            return {};
        }
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            if (isNonEmptyContainer(array[i])) {
                return {};
            }
        }
        std::vector<std::string> items;
        items.reserve(size);
        // size is at least one because writeArray sees only non-empty arrays; [1, 2, 3] gives 4 +
        // 4 + 3 = 11, exactly the length of "[ 1, 2, 3 ]".
        size_t lineLength = 4 + (size - 1) * 2;  // "[ " + ", " between items + " ]"
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            items.push_back(leafText(array[i]));
            lineLength += items.back().size();
        }
        if (lineLength >= kRightMargin) {
            return {};
        }
        return items;
    }

    void writeArray(const Json::Value& value) {
        const std::vector<std::string> items = singleLineItems(value);
        // A returned vector is never empty for a non-empty array, so empty means multi-line.
        if (!items.empty()) {
            out_ += "[ ";
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0) {
                    out_ += ", ";
                }
                out_ += items[i];
            }
            out_ += " ]";
            return;
        }
        writeWithIndent("[");
        indent();
        const Json::ArrayIndex size = value.size();
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            const Json::Value& child = value[i];
            // Each element starts on a new indented line, and a comma follows every element but
            // the last.
            writeIndent();
            writeValue(child);
            if (i + 1 < size) {
                out_ += ',';
            }
        }
        unindent();
        writeWithIndent("]");
    }

    std::string out_;
    std::string indent_;
};

}  // namespace

std::string styledJson(const Json::Value& value) {
    return Styler().run(value);
}
