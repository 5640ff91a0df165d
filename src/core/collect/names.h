// File names as the file system holds them: bytes that may not survive the trip to text.
#pragma once

#include <QByteArray>
#include <QString>

// Whether raw decodes to a text that encodes back to the same bytes. A name that does not
// (not valid in the file system's encoding) would name another file, or none, once decoded.
bool nameIsCarried(const QByteArray &raw);

// The length in bytes from which the system refuses to open a path.
extern const int kPathMax;

// Whether an encoded path is too long for the system to open, or has a part that is.
bool pathIsTooLong(const QByteArray &encodedPath);

// raw for the user's eyes: what decodes cleanly as itself, every other byte and every
// control character as \xHH.
QString escapedName(const QByteArray &raw);

// The canonical path of path, or its clean absolute path when it does not exist: two
// spellings of one document give the same key.
QString documentKey(const QString &path);

// When path holds a name that cannot be told apart from another in its folder, or that
// does not survive decoding, sets *raw to that part's bytes as the folder lists them and
// returns false. Paths from dialogs are text already; this finds the ones that were
// garbled on the way.
bool pathIsCarried(const QString &path, QByteArray *raw);
