/*
 * Shortens page text longer than MaxPageTextLength UTF-16 units and logs each cut.
 */
#include "webhost/PageText.h"

#include "Log/log_helper.h"

QString boundedPageText(const QString& text, const char* what)
{
    if (text.size() <= MaxPageTextLength)
        return text;
    int length = MaxPageTextLength;
    // A cut after a high surrogate would split a pair, so the result ends one unit sooner: 1023
    // units.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    LogWarning("%s过长（%d 个字符），截为前 %d 个字符", what, text.size(), length);
    return text.left(length);
}
