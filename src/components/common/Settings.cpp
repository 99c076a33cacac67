#include "common/Settings.h"

#include "Log/log_helper.h"
#include "common/StringUtil.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

Settings::Settings(const QString& path) : settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
    settings->setIniCodec("UTF-8");
}

Settings::~Settings() = default;

QString Settings::value(const QString& group, const QString& key)
{
    QString text;
    settings->beginGroup(group);
    // Match against the stored names so a key differing only in case is absent.
    if (settings->childKeys().contains(key, Qt::CaseSensitive)) {
        text = settings->value(key).toString();
    }
    settings->endGroup();
    return text;
}

bool Settings::setValue(const QString& group, const QString& key, const QString& value)
{
    settings->beginGroup(group);
    settings->setValue(key, value);
    settings->endGroup();
    settings->sync();
    // QSettings writes through a temporary file: on failure the old file stays as it was.
    // A FormatError only says the old file held lines it could not read; the write went through.
    if (settings->status() == QSettings::AccessError) {
        LogError("配置保存失败：%s [%s] %s", toNativeStdString(settings->fileName()).c_str(),
                 group.toUtf8().constData(), key.toUtf8().constData());
        return false;
    }
    return true;
}
