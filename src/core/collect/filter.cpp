// The file-type filter of folder walks: wildcard patterns matched against file names.
#include "collect/filter.h"

// Splits the filter text into patterns once, in the constructor, so that matches only has to try
// the plain endings and then the regular expressions, stopping at the first hit.
QString FileFilter::defaultText()
{
    return QStringLiteral("*.html");
}

FileFilter::FileFilter(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    patterns = text.split(separators, Qt::SkipEmptyParts);
    if (patterns.isEmpty())
        patterns = QStringList{defaultText()};
    patterns.removeDuplicates();

    // "*.html" has its one wildcard in front and becomes the ending ".html"; "*.htm?" or "index*"
    // becomes an expression, which the conversion anchors to the whole name.
    static const QRegularExpression plainEnding(QStringLiteral("^\\*[^*?\\[\\]]+$"));
    for (const QString &pattern : qAsConst(patterns)) {
        if (plainEnding.match(pattern).hasMatch())
            endings << pattern.mid(1);
        else
            expressions << QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(pattern));
    }
}

bool FileFilter::matches(const QString &name) const
{
    for (const QString &ending : endings)
        if (name.endsWith(ending))
            return true;
    for (const QRegularExpression &expression : expressions)
        if (expression.match(name).hasMatch())
            return true;
    return false;
}
