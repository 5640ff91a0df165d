// The two INI files of remembered choices, and the one way in and out of them.
#pragma once

#include <QString>

// The files, in the folder the program is started from: mode 1 and the views, mode 2.
namespace SettingsFile {
inline QString modeOne()
{
    return QStringLiteral("qxhCf");
}
inline QString modeTwo()
{
    return QStringLiteral("qxwCf");
}
} // namespace SettingsFile

// Every persisted choice goes through these two; each call opens the INI file anew.
void writeSetting(const QString &fileName, const QString &group, const QString &key,
                  const QString &value);
QString readSetting(const QString &fileName, const QString &group, const QString &key,
                    const QString &defaultValue);
