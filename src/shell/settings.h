#pragma once

#include <QString>

// Every persisted choice goes through these two; each call opens the INI file anew.
void writeSetting(const QString &fileName, const QString &group, const QString &key,
                  const QString &value);
QString readSetting(const QString &fileName, const QString &group, const QString &key,
                    const QString &defaultValue);
