/*
 * Pulls the Code, Message and RequestId texts out of an error reply body by plain string search,
 * not by parsing. parseErrorReply narrows the search to the span from the first "<Error" to its
 * first "</Error", and elementText finds the first opening tag of each name inside that span.
 * decodedText then trims the content and either unwraps a CDATA section or expands references
 * through decodeReference and appendUtf8. No step fails: whatever is missing or malformed comes
 * back as empty text.
 */
#include "oss/OssErrorReply.h"

#include <cstdlib>

namespace components_oss {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only space, tab, CR and LF count as white space; a body made only of them gives "".
std::string trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Encodes the code point as 1 to 4 UTF-8 bytes by its range. For example, 0x20AC takes the
// three-byte branch: 0xE0|2, 0x80|0x02 and 0x80|0x2C, giving E2 82 AC.
void appendUtf8(std::string& out, unsigned long codePoint)
{
    if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        out += "\xEF\xBF\xBD"; // U+FFFD for references that name no character
    } else if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Decodes one reference starting at text[at] == '&'; returns the count of bytes consumed, 0 when
// it is not a reference (the '&' is then kept as it stands).
size_t decodeReference(const std::string& text, size_t at, std::string& out)
{
    const size_t semicolon = text.find(';', at);
    // The ';' must lie within 10 bytes of the '&'. A bare '&' in ordinary text therefore does not
    // swallow a distant ';' and is kept as it stands.
    if (semicolon == std::string::npos || semicolon - at > 10)
        return 0;
    const std::string name = text.substr(at + 1, semicolon - at - 1);
    static const struct {
        const char* name;
        char value;
    } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entry : named) {
        if (name == entry.name) {
            out += entry.value;
            return semicolon - at + 1;
        }
    }
    // Numeric references: "&#65;" in decimal and "&#x41;" in hex both add 'A'. "&#;" and "&#x;"
    // have no digits and are not references.
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        char* end = nullptr;
        const unsigned long codePoint = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        // Any character strtoul leaves unread, as in "&#12a;", rejects the whole reference, so its
        // text is copied literally.
        if (!end || *end != '\0')
            return 0;
        appendUtf8(out, codePoint);
        return semicolon - at + 1;
    }
    return 0;
}

std::string decodedText(const std::string& raw)
{
    const std::string text = trimmed(raw);
    static const std::string cdataOpen = "<![CDATA[";
    // CDATA content is returned exactly as written, with no trimming inside and no reference
    // decoding. A section that is never closed runs to the end of the trimmed text.
    if (text.compare(0, cdataOpen.size(), cdataOpen) == 0) {
        const size_t close = text.find("]]>", cdataOpen.size());
        return text.substr(cdataOpen.size(), close == std::string::npos ? std::string::npos : close - cdataOpen.size());
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const size_t used = decodeReference(text, i, out);
            if (used > 0) {
                i += used;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The content of the first <name> or <name ...> element in [from, to).
std::string elementText(const std::string& body, const std::string& name, size_t from, size_t to)
{
    const std::string open = "<" + name;
    // After a match that turns out to be a longer name, the search goes on from the next byte.
    // Matches starting at or past `to` end the loop.
    for (size_t at = body.find(open, from); at != std::string::npos && at < to; at = body.find(open, at + 1)) {
        const size_t afterName = at + open.size();
        // A tag name that ends the body cannot have content.
        if (afterName >= body.size())
            return {};
        const char next = body[afterName];
        if (next != '>' && next != '/' && !isSpace(next))
            continue; // a longer name such as <CodeX>
        const size_t tagEnd = body.find('>', afterName);
        if (tagEnd == std::string::npos || tagEnd >= to)
            return {};
        if (body[tagEnd - 1] == '/')
            return {}; // <Code/>
        const size_t close = body.find("</" + name, tagEnd + 1);
        // The closing tag must begin before the end of the span. Otherwise the element counts as
        // missing rather than borrowing text from outside the Error element.
        if (close == std::string::npos || close > to)
            return {};
        return decodedText(body.substr(tagEnd + 1, close - tagEnd - 1));
    }
    return {};
}

} // namespace

OssErrorReply parseErrorReply(const std::string& body)
{
    size_t from = 0;
    size_t to = body.size();
    // Without an "<Error" the whole body is searched. With an opening tag but no "</Error", the
    // span runs from that tag to the end.
    const size_t errorOpen = body.find("<Error");
    if (errorOpen != std::string::npos) {
        from = errorOpen;
        const size_t errorClose = body.find("</Error", errorOpen);
        if (errorClose != std::string::npos)
            to = errorClose;
    }
    OssErrorReply reply;
    reply.code = elementText(body, "Code", from, to);
    reply.message = elementText(body, "Message", from, to);
    reply.requestId = elementText(body, "RequestId", from, to);
    return reply;
}

} // namespace components_oss
