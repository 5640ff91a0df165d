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
// With euroByte, the single byte 0x80 is read as € the way browsers and Windows' code page
// 936 read GBK pages, and *euroByte says whether the page wrote € so; a page that writes €
// both as 0x80 and as A2 E3 cannot be given back exactly and is refused. Without it, 0x80
// is refused.
bool toUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *utf8,
            bool *euroByte = nullptr);

// The same over a page given in pieces. euroTwoBytes carries from piece to piece whether the
// page wrote € as A2 E3; with consumed, a character the piece cuts short is not a failure:
// *consumed says where it starts, for the next piece to begin with.
bool toUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *utf8, bool *euroByte,
            bool *euroTwoBytes, qsizetype *consumed);

// Appends the GB18030 of the whole, valid UTF-8 characters [data, data + size) to *out. False
// on a byte sequence that is not one. With euroByte, € is written as the single byte 0x80.
bool fromUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *out,
              bool euroByte = false);

} // namespace Gb18030
