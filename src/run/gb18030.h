// GB18030 straight to UTF-8 and back, for the GBK pages most legacy sites are made of: going
// through QString and the codec twice each way costs several times the replacing itself.
// Everything follows the codec: its two-byte table is read from it once, and what the table
// does not hold (four-byte sequences) goes through it character by character.
#pragma once

#include <QByteArray>

class QTextCodec;

namespace Gb18030 {

// Appends the UTF-8 of the GB18030 bytes [data, data + size) to *utf8. False when the codec
// would not give back exactly these bytes for the text it reads in them: a sequence that is
// invalid, cut short, or read by the codec as a character it writes differently.
bool toUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *utf8);

// Appends the GB18030 of the whole, valid UTF-8 characters [data, data + size) to *out. False
// on a byte sequence that is not one.
bool fromUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *out);

} // namespace Gb18030
