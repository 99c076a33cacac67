#pragma once

#include <QString>
#include <QUrl>

// Which page addresses belong to the app, so that native modules go only to its own pages:
// "qrc:" addresses, the origins (scheme, host, port) of the configured start pages and of the
// -serve: option, and "file:" addresses of files inside the app's folders (the program's folder and
// the folders of start pages that are files; not the data root, which holds downloads). Paths are
// compared as PathConfinement.h compares them (links and ".." resolved, then component by
// component), so a file reached through a link out of those folders, or through a link of procfs,
// or in a sibling folder whose name begins with theirs, never passes. A file: address is resolved
// once and that answer judged; Chromium opens the address's own text later, so a folder on its way
// that someone else may exchange is one this cannot answer for.
//
// Guarantees: an empty, relative or unknown-scheme address is not the app's, nor a file: address of
// nothing, nor one of those folders itself (its listing), while what lies below it is; http and
// https origins match exactly (scheme, host, port). Does not: check where a page's frames came
// from. Any thread: the recorded origins and folders are guarded by a lock.

// Records the origin of an address a configured page starts at (or its folder for a file path).
void addAppOrigin(const QString& address);
void addAppFolder(const QString& folder);
// Forgets every recorded origin and folder (the program's folder stays).
void clearAppOrigins();

bool isAppUrl(const QUrl& url);
