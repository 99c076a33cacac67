#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"

// Calls a page module's slots as QWebChannel does: by QMetaMethod on the GUI thread, with each
// argument converted to the slot's parameter type. An input is a row of calls: a call's first
// part starts with the byte that picks the slot and goes on with its first argument; the next
// parts are its other arguments (empty parts between calls are skipped). Arguments are QString as
// UTF-8, int as a decimal text (or, when the part is not one, its first four bytes), bool from the
// first byte's low bit, QStringList split at '\x1f'. Fuzzer thread only (it is the GUI thread).

// The slots a page sees: every public slot the module's classes declare below QObject.
inline std::vector<QMetaMethod> pageSlots(const QObject& module)
{
    std::vector<QMetaMethod> found;
    const QMetaObject* meta = module.metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
            found.push_back(method);
    }
    return found;
}

inline int fuzzInt(const std::string& part)
{
    bool decimal = false;
    const qlonglong value = QByteArray::fromStdString(part).toLongLong(&decimal);
    if (decimal)
        return int(qBound<qlonglong>(INT_MIN, value, INT_MAX));
    uint32_t raw = 0;
    std::memcpy(&raw, part.data(), std::min<size_t>(part.size(), sizeof raw));
    return int(raw);
}

inline QVariant fuzzArgument(int type, const std::string& part)
{
    switch (type) {
    case QMetaType::QString:
        return QString::fromUtf8(part.data(), int(part.size()));
    case QMetaType::Int:
        return fuzzInt(part);
    case QMetaType::Bool:
        return !part.empty() && (part[0] & 1);
    case QMetaType::QStringList: {
        QStringList list;
        if (!part.empty()) {
            for (const QByteArray& item : QByteArray::fromStdString(part).split('\x1f'))
                list << QString::fromUtf8(item);
        }
        return list;
    }
    default:
        fuzzRequire(false, "a page slot takes only QString, int, bool and QStringList", QMetaType::typeName(type));
        return {};
    }
}

// Calls an input makes at most: a few are enough to reach any state, and each costs a settle.
constexpr int MaxPageCalls = 16;

// The next call of the input: the index of its slot among count slots, or -1 once the input is
// used up; firstArgument receives the rest of the call's first part.
inline int nextPageCall(FuzzParts& parts, size_t count, std::string* firstArgument)
{
    while (!parts.done()) {
        const std::string part = parts.next();
        if (part.empty())
            continue;
        *firstArgument = part.substr(1);
        return int(uint8_t(part[0]) % count);
    }
    return -1;
}

// The slot's arguments: firstArgument, then the next parts.
inline std::vector<QVariant> pageArguments(const QMetaMethod& slot, const std::string& firstArgument, FuzzParts& parts)
{
    std::vector<QVariant> values;
    for (int i = 0; i < slot.parameterCount(); ++i)
        values.push_back(fuzzArgument(slot.parameterType(i), i == 0 ? firstArgument : parts.next()));
    return values;
}

// Calls slot on module with values (at most ten); its answer lands in result (invalid for void).
// False when Qt refused the call.
inline bool invokePageSlot(QObject* module, const QMetaMethod& slot, const std::vector<QVariant>& values,
                           QVariant* result)
{
    QGenericArgument arguments[10];
    for (size_t i = 0; i < values.size() && i < 10; ++i)
        arguments[i] = QGenericArgument(QMetaType::typeName(slot.parameterType(int(i))), values[i].constData());
    *result = slot.returnType() == QMetaType::Void ? QVariant() : QVariant(slot.returnType(), nullptr);
    const QGenericReturnArgument answer =
        result->isValid() ? QGenericReturnArgument(slot.typeName(), result->data()) : QGenericReturnArgument();
    return slot.invoke(module, Qt::DirectConnection, answer, arguments[0], arguments[1], arguments[2], arguments[3],
                       arguments[4], arguments[5], arguments[6], arguments[7], arguments[8], arguments[9]);
}
