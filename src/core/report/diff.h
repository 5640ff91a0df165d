// What a run changes in one document, line by line, for the diff pane of the results window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

struct DiffSpan
{
    int start = 0;
    int length = 0;
};

struct DiffLine
{
    enum Kind { Context, Removed, Added };
    Kind kind = Context;
    int number = 0;          // in its own version of the document, from 1
    QString text;            // without its line end
    QVector<DiffSpan> spans; // the characters that change, in Removed and Added lines
};

struct DocumentDiff
{
    QVector<QVector<DiffLine>> hunks; // changed lines with a little context
    int hiddenHunks = 0;              // beyond the number shown
    int removedLines = 0;
    int addedLines = 0;
    // Changes no line shows: the byte-order mark, CR LF line ends, the charset.
    QStringList notes;
    bool identical = false;
};

// Compares a document's bytes as read (in oldCharset) with the bytes a run writes in their
// place (in newCharset). Lines longer than a screen are cut after each tag end, so a page on
// one line still shows only what changes.
DocumentDiff diffDocument(const QByteArray &oldBytes, const QString &oldCharset,
                          const QByteArray &newBytes, const QString &newCharset, int context = 2,
                          int maxHunks = 2000);
