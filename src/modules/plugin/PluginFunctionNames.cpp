/*
 * Turns a raw exported symbol name into the form pages see. describeExportedFunction first runs
 * the name through demangled. A plain or undemangleable name becomes funcName unchanged. A
 * demangled C++ name is checked for an operator and split by qualifiedNameParts; its last part
 * becomes funcName and the rest become namespaces. Constructors, destructors and operators are
 * refused.
 */
#include "modules/plugin/PluginFunctionNames.h"

#include <QRegularExpression>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace ostrel_lumio {

namespace {

const char AnonymousNamespace[] = "(anonymous namespace)";

std::string demangled(const std::string& rawName)
{
    // Only "_Z" names are mangled functions: the demangler would also read "i" as the type int.
    if (rawName.compare(0, 2, "_Z") != 0)
        return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(rawName.c_str(), nullptr, nullptr, &status),
                                                std::free);
    // Any nonzero status or null text gives "", and the caller then shows the raw name.
    return status == 0 && text ? std::string(text.get()) : std::string();
}

bool namesAnOperator(const QString& text)
{
    // Matches "operator" only as a whole word after a start, "::" or a blank. "A::operator int()"
    // and "operator<<" match; "operatorX" and "myoperator" do not.
    static const QRegularExpression pattern(QStringLiteral("(^|::|\\s)operator(?![A-Za-z0-9_])"));
    return pattern.match(text).hasMatch();
}

// The qualified name of a demangled function: without its parameter list, qualifiers after it
// and, for a template function, the return type before it; split at "::" outside template
// arguments.
QStringList qualifiedNameParts(const QString& text)
{
    QStringList parts;
    QString current;
    int depth = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (text.midRef(i).startsWith(QLatin1String(AnonymousNamespace))) {
            current += QLatin1String(AnonymousNamespace);
            // The name is 21 characters and sizeof counts its terminator (22), so adding 20 here
            // plus the loop's ++i steps past exactly 21.
            i += int(sizeof AnonymousNamespace) - 2;
            continue;
        }
        if (depth == 0 && c == QLatin1Char('('))
            break;
        if (c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char('>') && depth > 0)
            --depth;
        // For "void ns::f<int>(int)", "void" is dropped at the blank, which leaves ["ns",
        // "f<int>"]. Blanks inside template arguments, as in "Foo<int, char>", are kept because
        // depth is then above 0.
        if (depth == 0 && c == QLatin1Char(' ') && !current.isEmpty()) {
            // What came before was the return type.
            parts.clear();
            current.clear();
            continue;
        }
        if (depth == 0 && c == QLatin1Char(':') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(':')) {
            parts << current;
            current.clear();
            ++i;
            continue;
        }
        current += c;
    }
    parts << current;
    return parts;
}

QString withoutTemplateArguments(const QString& name)
{
    const int open = name.indexOf(QLatin1Char('<'));
    return open < 0 ? name : name.left(open);
}

} // namespace

bool describeExportedFunction(const std::string& rawName, ExportedFunctionName& out)
{
    out = {};
    out.libFuncName = QString::fromStdString(rawName);
    const std::string text = demangled(rawName);
    if (text.empty()) {
        out.funcName = out.libFuncName;
        return true;
    }
    const QString readable = QString::fromStdString(text);
    if (namesAnOperator(readable))
        return false;
    QStringList parts = qualifiedNameParts(readable);
    const QString name = parts.takeLast();
    if (name.isEmpty() || name.startsWith(QLatin1Char('~')))
        return false;
    // A constructor repeats its class's name: "Foo<int>::Foo()" gives parts ["Foo<int>"] and name
    // "Foo", and both read "Foo" without template arguments.
    if (!parts.isEmpty() && withoutTemplateArguments(parts.last()) == withoutTemplateArguments(name))
        return false;
    out.funcName = name;
    out.namespaces = parts;
    return true;
}

} // namespace ostrel_lumio
