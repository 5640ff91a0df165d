// The INI files of remembered choices, read and written without following links.
#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

#include <cstdio>

namespace {

// The program's own settings are a few dozen bytes; anything far larger is no settings file
// of ours, and reading it would only fill memory at start.
const qint64 kMaxSettingsBytes = 64 * 1024;

// A file worth reading: a regular file (through a link too) of a sane size. Pipes and
// devices are left alone; reading one could block the start for ever.
bool readable(const QFileInfo &info)
{
    return info.exists() && info.isFile() && info.size() <= kMaxSettingsBytes;
}

// Writing through a link would overwrite whatever it points to. Instead a new settings file
// takes the link's place, holding what could be read through the link plus the new value;
// it is written beside the link and renamed over it, so the link's target is never opened
// for writing. When that cannot be done nothing is written.
void replaceLink(const QString &fileName, const QString &path, const QString &value)
{
    const QFileInfo link(fileName);
    QTemporaryFile replacement(link.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!replacement.open())
        return;
    replacement.close();
    {
        QSettings fresh(replacement.fileName(), QSettings::IniFormat);
        if (readable(link)) {
            const QSettings old(fileName, QSettings::IniFormat);
            for (const QString &key : old.allKeys())
                fresh.setValue(key, old.value(key));
        }
        fresh.setValue(path, QVariant(value));
        fresh.sync();
        if (fresh.status() != QSettings::NoError)
            return;
    }
    QFile::setPermissions(replacement.fileName(), QFile::ReadOwner | QFile::WriteOwner
                                                      | QFile::ReadGroup | QFile::ReadOther);
    if (std::rename(QFile::encodeName(replacement.fileName()).constData(),
                    QFile::encodeName(link.absoluteFilePath()).constData())
        == 0)
        replacement.setAutoRemove(false);
}

} // namespace

void writeSetting(const QString &fileName, const QString &group, const QString &key,
                  const QString &value)
{
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        replaceLink(fileName, group + QLatin1Char('/') + key, value);
        return;
    }
    // Something that is there but cannot be ours is left as it is.
    if (info.exists() && !readable(info))
        return;
    QSettings settings(fileName, QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(key, QVariant(value));
    settings.endGroup();
}

QString readSetting(const QString &fileName, const QString &group, const QString &key,
                    const QString &defaultValue)
{
    if (!readable(QFileInfo(fileName)))
        return defaultValue;
    QSettings settings(fileName, QSettings::IniFormat);
    return settings.value(group + QLatin1Char('/') + key, QVariant(defaultValue)).toString();
}
