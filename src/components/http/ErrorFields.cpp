#include "http/ErrorFields.h"

#include <cstdint>
#include <exception>

#include <json/reader.h>

namespace HttpClient {

namespace {

constexpr int MaxDepth = 64;

// A strict JSON reader of one object that only remembers the last "errorCode" and "errorInfo" of
// the top level, as the reader would (a later member of the same name wins). Any text it does not
// take on makes it give up.
class Scanner {
public:
    explicit Scanner(const std::string& text)
        : at(text.data())
        , end(text.data() + text.size())
    {
    }

    bool scanDocument()
    {
        skipSpace();
        if (!scanObject(0, true))
            return false;
        skipSpace();
        return at == end;
    }

    enum class Seen { None, Wanted, Other };
    Seen code = Seen::None;
    int codeValue = 0;
    Seen info = Seen::None;
    std::string infoValue;

private:
    void skipSpace()
    {
        while (at != end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            ++at;
    }

    bool take(char c)
    {
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }

    // A string without escapes (the caller ruled them out); [begin, end) of its content.
    bool scanString(const char*& begin, const char*& stop)
    {
        if (!take('"'))
            return false;
        begin = at;
        while (at != end && *at != '"')
            ++at;
        if (at == end)
            return false;
        stop = at++;
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; `integer` tells whether it had neither part.
    bool scanNumber(bool& integer, bool& fitsInt, int& value)
    {
        const bool negative = take('-');
        if (at == end || !isDigit(*at))
            return false;
        int64_t magnitude = 0;
        int digits = 0;
        if (*at == '0') {
            ++at;
            digits = 1;
        } else {
            while (at != end && isDigit(*at)) {
                if (digits < 11)
                    magnitude = magnitude * 10 + (*at - '0');
                ++digits;
                ++at;
            }
        }
        integer = true;
        if (take('.')) {
            integer = false;
            if (at == end || !isDigit(*at))
                return false;
            while (at != end && isDigit(*at))
                ++at;
        }
        if (at != end && (*at == 'e' || *at == 'E')) {
            integer = false;
            ++at;
            if (at != end && (*at == '+' || *at == '-'))
                ++at;
            if (at == end || !isDigit(*at))
                return false;
            while (at != end && isDigit(*at))
                ++at;
        }
        const int64_t signedValue = negative ? -magnitude : magnitude;
        fitsInt = integer && digits <= 10 && signedValue >= INT32_MIN && signedValue <= INT32_MAX;
        value = fitsInt ? static_cast<int>(signedValue) : 0;
        return true;
    }

    bool scanLiteral(const char* word)
    {
        for (; *word; ++word) {
            if (!take(*word))
                return false;
        }
        return true;
    }

    enum class Member { Other, Code, Info };

    bool scanValue(int depth, Member member)
    {
        if (at == end)
            return false;
        const char c = *at;
        if (c == '"') {
            const char* begin = nullptr;
            const char* stop = nullptr;
            if (!scanString(begin, stop))
                return false;
            if (member == Member::Info) {
                info = Seen::Wanted;
                infoValue.assign(begin, stop);
            } else if (member == Member::Code) {
                code = Seen::Other;
            }
            return true;
        }
        if (c == '-' || isDigit(c)) {
            bool integer = false;
            bool fitsInt = false;
            int value = 0;
            if (!scanNumber(integer, fitsInt, value))
                return false;
            if (member == Member::Code) {
                // A whole-number real counts as an integer for the reader: that is its call.
                if (!integer)
                    return false;
                code = fitsInt ? Seen::Wanted : Seen::Other;
                codeValue = value;
            } else if (member == Member::Info) {
                info = Seen::Other;
            }
            return true;
        }
        if (member == Member::Code)
            code = Seen::Other;
        else if (member == Member::Info)
            info = Seen::Other;
        if (c == '{')
            return scanObject(depth + 1, false);
        if (c == '[')
            return scanArray(depth + 1);
        if (c == 't')
            return scanLiteral("true");
        if (c == 'f')
            return scanLiteral("false");
        if (c == 'n')
            return scanLiteral("null");
        return false;
    }

    static Member memberOf(const char* begin, const char* stop, bool topLevel)
    {
        if (!topLevel || stop - begin != 9)
            return Member::Other;
        const std::string name(begin, stop);
        return name == "errorCode" ? Member::Code : name == "errorInfo" ? Member::Info : Member::Other;
    }

    bool scanObject(int depth, bool topLevel)
    {
        if (depth > MaxDepth || !take('{'))
            return false;
        skipSpace();
        if (take('}'))
            return true;
        for (;;) {
            skipSpace();
            const char* begin = nullptr;
            const char* stop = nullptr;
            if (!scanString(begin, stop))
                return false;
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            if (!scanValue(depth, memberOf(begin, stop, topLevel)))
                return false;
            skipSpace();
            if (take('}'))
                return true;
            if (!take(','))
                return false;
        }
    }

    bool scanArray(int depth)
    {
        if (depth > MaxDepth || !take('['))
            return false;
        skipSpace();
        if (take(']'))
            return true;
        for (;;) {
            skipSpace();
            if (!scanValue(depth, Member::Other))
                return false;
            skipSpace();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }

    const char* at;
    const char* const end;
};

} // namespace

bool scanErrorFields(const std::string& body, HttpResult& result)
{
    // Escapes would need decoding, and a name could hide behind one.
    if (body.find('\\') != std::string::npos)
        return false;
    Scanner scanner(body);
    if (!scanner.scanDocument())
        return false;
    if (scanner.code == Scanner::Seen::Wanted)
        result.errorCode = scanner.codeValue;
    if (scanner.info == Scanner::Seen::Wanted)
        result.errorInfo = std::move(scanner.infoValue);
    return true;
}

void readErrorFieldsWithReader(const std::string& body, HttpResult& result)
{
    Json::Value root;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // One reader per thread: making one allocates its stacks on every reply. parse() starts
        // from a clean state each time.
        thread_local Json::Reader reader;
#pragma GCC diagnostic pop
        if (!reader.parse(body, root, false))
            return;
    } catch (const std::exception&) {
        return; // nesting beyond the reader's depth limit
    }
    if (!root.isObject())
        return;
    // Read in place: a keyed read through JsonObject would add the missing member, and costs a copy.
    static const char codeKey[] = "errorCode";
    static const char infoKey[] = "errorInfo";
    const Json::Value* code = root.find(codeKey, codeKey + sizeof codeKey - 1);
    if (code && code->isInt()) // isInt also accepts whole-number reals within range
        result.errorCode = code->asInt();
    const Json::Value* info = root.find(infoKey, infoKey + sizeof infoKey - 1);
    if (info && info->isString())
        result.errorInfo = info->asString();
}

void readErrorFields(const std::string& body, HttpResult& result)
{
    // Only an object carries the fields: any other body is left unparsed.
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || body[first] != '{')
        return;
    // Neither name in the text, not even escaped: no member can carry it.
    if (body.find("errorCode") == std::string::npos && body.find("errorInfo") == std::string::npos
        && body.find('\\') == std::string::npos)
        return;
    if (!scanErrorFields(body, result))
        readErrorFieldsWithReader(body, result);
}

} // namespace HttpClient
