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

} // namespace

bool multiByteToWide(const std::string& text, unsigned codePage, std::wstring& out)
{
    out.clear();
    QTextCodec* codec = codecFor(codePage);
    if (!codec)
        return false;
    // A stateless decoder keeps a leading byte-order mark as U+FEFF, as Windows does.
    QTextDecoder decoder(codec, QTextCodec::IgnoreHeader);
    out = decoder.toUnicode(text.data(), static_cast<int>(text.size())).toStdWString();
    return true;
}

bool wideToMultiByte(const std::wstring& text, unsigned codePage, std::string& out)
{
    out.clear();
    QTextCodec* codec = codecFor(codePage);
    if (!codec)
        return false;
    out = codec->fromUnicode(QString::fromStdWString(text)).toStdString();
    return true;
}

} // namespace platform
