#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <string>

#include "FuzzSupport.h"

// Page calls as QWebChannel makes them, for the fuzz targets of the bridge and the page modules:
// the slot is looked up by name in the object's meta-object, each argument is converted to the
// parameter's type with QVariant, and the method is invoked directly on the calling thread.
// Header only, so that each target stays one source file. GUI thread only.

// A page's text: UTF-8, where an encoded surrogate (ED A0..BF xx, which UTF-8 forbids) stands for
// that UTF-16 unit alone, so that the texts JSON can carry but UTF-8 cannot, such as lone
// surrogates, reach the slots too.
inline QString fuzzPageText(const std::string& part)
{
    QString text;
    std::string run;
    for (size_t i = 0; i < part.size(); ++i) {
        const auto byte = [&part](size_t at) { return static_cast<unsigned char>(part[at]); };
        if (byte(i) == 0xED && i + 2 < part.size() && (byte(i + 1) & 0xE0) == 0xA0 && (byte(i + 2) & 0xC0) == 0x80) {
            text += QString::fromStdString(run);
            run.clear();
            text += QChar(static_cast<ushort>(0xD000 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F)));
            i += 2;
            continue;
        }
        run += part[i];
    }
    return text + QString::fromStdString(run);
}

// A page's number: JSON numbers reach a slot as doubles.
inline QVariant fuzzPageNumber(const std::string& part)
{
    bool ok = false;
    const double number = QString::fromStdString(part).toDouble(&ok);
    return QVariant(ok ? number : 0.0);
}

inline QVariant fuzzPageBool(const std::string& part)
{
    return QVariant(!part.empty() && (static_cast<unsigned char>(part[0]) & 1) != 0);
}

// The slot's answer (an invalid QVariant for a void slot). A slot that is not there, or that the
// arguments do not fit, ends the run: the target's table is wrong.
inline QVariant callSlot(QObject* object, const char* name, const QVariantList& arguments)
{
    const QMetaObject* meta = object->metaObject();
    for (int index = 0; index < meta->methodCount(); ++index) {
        const QMetaMethod method = meta->method(index);
        if (method.methodType() != QMetaMethod::Slot || method.name() != name ||
            method.parameterCount() != arguments.size())
            continue;
        QVariantList converted = arguments;
        QGenericArgument generic[10];
        for (int i = 0; i < converted.size(); ++i) {
            const int type = method.parameterType(i);
            fuzzRequire(converted[i].convert(type), "the argument converts to the parameter type", name);
            generic[i] = QGenericArgument(QMetaType::typeName(type), converted[i].constData());
        }
        QVariant answer;
        QGenericReturnArgument returned;
        if (method.returnType() != QMetaType::Void) {
            answer = QVariant(method.returnType(), nullptr);
            returned = QGenericReturnArgument(method.typeName(), answer.data());
        }
        const bool invoked = method.invoke(object, Qt::DirectConnection, returned, generic[0], generic[1], generic[2],
                                           generic[3], generic[4], generic[5], generic[6], generic[7], generic[8],
                                           generic[9]);
        fuzzRequire(invoked, "the slot is invoked", name);
        return answer;
    }
    fuzzRequire(false, "the slot exists", name);
    return QVariant();
}

// Whether an answer is its type's empty value (false, 0, ""), as a refused call answers.
inline bool isRefusalValue(const QVariant& answer)
{
    return !answer.isValid() || answer == QVariant(answer.userType(), nullptr);
}
