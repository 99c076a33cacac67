#pragma once

#include <QString>
#include <QStringList>

// Packs files already in `sourceFolder` (paths relative to it) into a binary resource package at
// `output` with Qt's resource compiler, the way app packages are built. The files appear under
// `prefix` in the package. Writes `package.qrc` into the source folder; bounded wait. False when
// the compiler failed or left no package. `options` go to the compiler as they stand (for example
// "--format-version", "1" or "--compress-algo", "zlib").
bool packWithRcc(const QString& sourceFolder, const QStringList& files, const QString& output,
                 const QString& prefix = "/", const QStringList& options = {});
