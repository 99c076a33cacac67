/*
 * Converts text between encodings and checks byte runs for UTF-8 shape. GBK and the native path
 * encoding go through Qt, while text in the ANSI code page reaches UTF-8 by way of a wide string.
 */
#include "common/StringUtil.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QTextCodec>

#include <cstring>

std::string toGbkStdString(const QString& text)
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    const QString decoded = utf8->toUnicode(text.toUtf8());
    return gbk->fromUnicode(decoded).toStdString();
}

std::string toNativeStdString(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

std::string AnsiToUtf8(const std::string& text)
{
    // The text is cut at its first NUL, so any bytes after an embedded NUL are dropped.
    const std::string upToNul(text.c_str(), std::strlen(text.c_str()));
    std::wstring wide;
    if (!platform::multiByteToWide(upToNul, platform::CodePageAnsi, wide))
        return std::string();
    std::string utf8;
    platform::wideToMultiByte(wide, platform::CodePageUtf8, utf8);
    return utf8;
}

namespace {

// Total length of a sequence introduced by a byte >= 0xC0.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xFC && lead <= 0xFD)
        return 6;
    if (lead >= 0xF8)
        return 5;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

} // namespace

bool IsUtf8(const char* bytes, uint64_t length)
{
    if (!bytes)
        return false;
    int expected = 0;
    bool sawMultiByte = false;
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (expected > 0) {
            if (byte < 0x80 || byte > 0xBF)
                return false;
            --expected;
            continue;
        }
        if (byte < 0x80)
            continue;
        if (byte <= 0xBF)
            return false;
        sawMultiByte = true;
        expected = sequenceLength(byte) - 1;
    }
    // Pure ASCII answers false, and so does input that ends mid-sequence. "é" as C3 A9 passes,
    // because C3 expects one continuation byte and A9 supplies it, while C3 alone fails.
    return expected == 0 && sawMultiByte;
}

std::wstring MultiByteToWString(const std::string& text, unsigned codePage)
{
    std::wstring wide;
    if (text.empty() || !platform::multiByteToWide(text, codePage, wide))
        return std::wstring();
    // A leading byte-order mark is dropped. Empty input or a failed conversion gives an empty
    // string.
    if (!wide.empty() && wide[0] == L'\xFEFF')
        wide.erase(0, 1);
    return wide;
}
