/*
 * Stores strings in an INI file and reads them back by the same group and key.
 */
#include "settings.h"

#include <QSettings>
#include <QVariant>

void writeSetting(const QString &fileName, const QString &group, const QString &key,
                  const QString &value)
{
    // Its destructor flushes the new value to the file.
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(key, QVariant(value));
    settings.endGroup();
}

QString readSetting(const QString &fileName, const QString &group, const QString &key,
                    const QString &defaultValue)
{
    QSettings settings(fileName, QSettings::IniFormat);
    // "check" and "c1" give "check/c1", the entry written under beginGroup("check"); a missing
    // entry gives defaultValue.
    return settings.value(group + QLatin1Char('/') + key, QVariant(defaultValue)).toString();
}
