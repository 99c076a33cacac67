/*
 * Keeps the command line in one function-local static: saveArguments stores argc, the argv pointer
 * and a UTF-8 copy of each argument, which the readers return.
 */
#include "shell/Arguments.h"

namespace {

struct ArgumentStore {
    int count = 0;
    char** vector = nullptr;
    QStringList list;
};

ArgumentStore& store()
{
    static ArgumentStore arguments;
    return arguments;
}

} // namespace

void saveArguments(int argc, char** argv)
{
    ArgumentStore& s = store();
    s.count = argc;
    s.vector = argv;
    s.list.clear();
    // A null argv leaves the list empty; a null entry becomes "" so the list's indexes still match
    // argv.
    for (int i = 0; i < argc && argv; ++i) {
        // Linux hands arguments over as UTF-8 whatever the process locale says.
        s.list << QString::fromUtf8(argv[i] ? argv[i] : "");
    }
}

QString argumentValue(const QString& key)
{
    const QString prefix = "-" + key + ":";
    for (const QString& argument : store().list) {
        if (argument.startsWith(prefix, Qt::CaseSensitive)) {
            QString value = argument;
            return value.remove(prefix, Qt::CaseSensitive);
        }
    }
    return QString();
}

QStringList arguments()
{
    return store().list;
}

int& argumentCount()
{
    return store().count;
}

char** argumentVector()
{
    return store().vector;
}
