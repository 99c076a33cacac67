#include "CodePage.h"

#include <QString>
#include <QTextCodec>

namespace platform {

namespace {

QTextCodec* codecFor(unsigned codePage)
{
    switch (codePage) {
    case CodePageAnsi:
    case CodePageUtf8:
        return QTextCodec::codecForName("UTF-8");
    case CodePageGbk:
        return QTextCodec::codecForName("GBK");
    default:
        return nullptr;
    }
}

// QString::fromStdWString takes a leading U+FEFF for a byte-order mark and drops it; Windows
// converts it as the character it is. So the text gets a mark of its own to drop.
QString wideToQString(const std::wstring& text)
{
    return QString::fromStdWString(std::wstring(1, wchar_t(0xFEFF)) + text);
}

} // namespace

bool multiByteToWide(const std::string& text, unsigned codePage, std::wstring& out)
{
    out.clear();
    QTextCodec* codec = codecFor(codePage);
    if (!codec)
        return false;
    // IgnoreHeader keeps a leading byte-order mark as U+FEFF, as Windows does.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString wide = codec->toUnicode(text.data(), static_cast<int>(text.size()), &state);
    // A sequence cut short by the end of the text is invalid too, not pending input.
    if (state.remainingChars > 0)
        wide.append(QChar(QChar::ReplacementCharacter));
    out = wide.toStdWString();
    return true;
}

bool wideToMultiByte(const std::wstring& text, unsigned codePage, std::string& out)
{
    out.clear();
    QTextCodec* codec = codecFor(codePage);
    if (!codec)
        return false;
    out = codec->fromUnicode(wideToQString(text)).toStdString();
    return true;
}

} // namespace platform
