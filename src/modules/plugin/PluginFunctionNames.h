#pragma once

#include <QString>
#include <QStringList>

#include <string>

// How an exported function name is shown to pages: the raw name (what a call takes), the plain
// function name and, for a C++ name, its qualifying namespaces and classes, outermost first.
//
// Guarantees: a C name is shown as it is; a C++ (Itanium-mangled) name is demangled first.
// Constructors, destructors and operators are not shown. Does not: check that the name exists.
// Reentrant; any thread.

namespace ostrel_lumio {

struct ExportedFunctionName {
    QString libFuncName;
    QString funcName;
    QStringList namespaces;
};

// False for a constructor, destructor or operator, which pages do not see.
bool describeExportedFunction(const std::string& rawName, ExportedFunctionName& out);

} // namespace ostrel_lumio
