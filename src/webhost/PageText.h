#pragma once

#include <QString>

// Bounds for text a page hands to the shell that ends up in a file or a window title: an
// unbounded title can break the connection to the X server, and a stored one is met again at
// the next start.
//
// Guarantees: the result is at most MaxPageTextLength UTF-16 units and never ends inside a
// surrogate pair; a cut is logged as a warning naming `what`. Does not: remove line breaks
// (IniFile refuses them when the text is stored). Any thread.

constexpr int MaxPageTextLength = 1024;

QString boundedPageText(const QString& text, const char* what);
