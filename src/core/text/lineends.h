// Line ends as a run writes them: CR LF becomes LF, a UTF-8 byte-order mark goes.
#pragma once

#include <QByteArray>

namespace Replace {

// What normaliseLineEnds would change, for the report's words.
struct LineEndChanges
{
    bool bom = false;  // a leading UTF-8 byte-order mark goes
    bool crLf = false; // some CR LF becomes LF
};
LineEndChanges lineEndChanges(const char *data, qsizetype size);
// Whether the bytes start with a UTF-8 byte-order mark.
bool startsWithUtf8Mark(const char *data, qsizetype size);

// Drops one leading UTF-8 byte-order mark and turns each CR LF into LF. A CR on its own
// stays: it is content.
void normaliseLineEnds(QByteArray &bytes);
// The same in place; gives the new size.
qsizetype normaliseLineEnds(char *data, qsizetype size);
// Only the CR LF part, for a piece of a page past its start; gives the new size.
qsizetype normaliseCrLf(char *data, qsizetype size);

} // namespace Replace
