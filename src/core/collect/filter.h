// The file-type filter of the folder walks: which file names count as documents.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

class FileFilter
{
public:
    // Takes only names ending in ".html", case-sensitively, as the program always did.
    static QString defaultText();

    // Wildcard patterns (*, ?, [...]) separated by ";" or spaces, matched case-sensitively
    // against the whole file name. A text without any pattern means the default.
    explicit FileFilter(const QString &text = defaultText());

    bool matches(const QString &name) const;
    // The patterns as used, joined by ";".
    QString text() const { return patterns.join(QLatin1Char(';')); }

private:
    QStringList patterns;
    // "*.ext" is by far the common pattern; an ends-with test spares the regular expression.
    QStringList endings;
    QVector<QRegularExpression> expressions;
};
