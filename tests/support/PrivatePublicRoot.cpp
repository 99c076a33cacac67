/*
 * Points TARN_PUBLIC_ROOT at a process-lifetime temporary folder unless already set non-empty.
 */
#include "support/PrivatePublicRoot.h"

#include <QFile>
#include <QTemporaryDir>

void usePrivatePublicRoot()
{
    static QTemporaryDir folder;
    if (qEnvironmentVariableIsEmpty("TARN_PUBLIC_ROOT"))
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(folder.path() + "/public"));
}
