// GB18030 straight to UTF-8 and back, with the codec's own two-byte table.
#include "text/gb18030.h"

#include "text/utf8.h"

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Gb18030 {

namespace {

const int kLeads = 0xFE - 0x81 + 1;
const int kTrails = 0xFE - 0x40 + 1; // 0x7F among them, never a trail byte

struct Tables
{
    std::vector<quint16> decode = std::vector<quint16>(kLeads * kTrails); // 0: not held
    std::vector<quint16> encode = std::vector<quint16>(0x10000);          // lead << 8 | trail
    // decode's characters as UTF-8: the bytes from the lowest up, the count in the top byte.
    std::vector<quint32> utf8 = std::vector<quint32>(kLeads * kTrails);
};

quint32 packUtf8(uint c)
{
    if (c < 0x800)
        return 2u << 24 | (0x80 | (c & 0x3F)) << 8 | (0xC0 | c >> 6);
    return 3u << 24 | (0x80 | (c & 0x3F)) << 16 | (0x80 | (c >> 6 & 0x3F)) << 8 | (0xE0 | c >> 12);
}

// Reads every two-byte sequence through the codec and keeps those that come back exactly: the
// tables then give what the codec gives, and nothing it would write differently.
Tables build(QTextCodec *codec)
{
    Tables t;
    QByteArray all;
    std::vector<int> slots;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            all += char(lead);
            all += char(trail);
            slots.push_back((lead - 0x81) * kTrails + (trail - 0x40));
        }
    }
    auto convert = [codec](const char *bytes, int size, QString *text) {
        QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
        *text = codec->toUnicode(bytes, size, &in);
        QTextCodec::ConverterState out(QTextCodec::IgnoreHeader);
        return codec->fromUnicode(text->constData(), text->size(), &out)
                   == QByteArray::fromRawData(bytes, size)
               && out.invalidChars == 0;
    };
    QString text;
    // All at once where every sequence is one character that comes back; one by one if not.
    const bool whole
        = convert(all.constData(), all.size(), &text) && text.size() == int(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        QChar c;
        if (whole) {
            c = text.at(int(i));
        } else {
            QString one;
            if (!convert(all.constData() + 2 * i, 2, &one) || one.size() != 1)
                continue;
            c = one.at(0);
        }
        if (c.unicode() < 0x80 || c.isSurrogate() || t.encode[c.unicode()] != 0)
            continue;
        t.decode[size_t(slots[i])] = c.unicode();
        t.utf8[size_t(slots[i])] = packUtf8(c.unicode());
        t.encode[c.unicode()]
            = quint16(uchar(all.at(int(2 * i))) << 8 | uchar(all.at(int(2 * i + 1))));
    }
    return t;
}

const Tables &tables(QTextCodec *codec)
{
    static const Tables t = build(codec);
    return t;
}

uchar *putUtf8(uchar *out, uint c)
{
    if (c < 0x800) {
        *out++ = uchar(0xC0 | c >> 6);
    } else {
        *out++ = uchar(0xE0 | c >> 12);
        *out++ = uchar(0x80 | (c >> 6 & 0x3F));
    }
    *out++ = uchar(0x80 | (c & 0x3F));
    return out;
}

// Grows *bytes by room and gives where the new part starts.
uchar *grow(QByteArray *bytes, qsizetype room)
{
    const qsizetype old = bytes->size();
    if (room > std::numeric_limits<int>::max() - 64 - old)
        throw std::bad_alloc(); // too large to hold in memory
    bytes->resize(int(old + room));
    return reinterpret_cast<uchar *>(bytes->data()) + old;
}

} // namespace

bool toUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *utf8, bool *euroByte)
{
    bool euroTwoBytes = false; // the page wrote € as A2 E3 somewhere
    return toUtf8(codec, data, size, utf8, euroByte, &euroTwoBytes, nullptr);
}

bool toUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *utf8, bool *euroByte,
            bool *euroTwoBytes, qsizetype *consumed)
{
    constexpr uint kEuro = 0x20AC;
    const quint32 kEuroUtf8 = packUtf8(kEuro);
    const Tables &t = tables(codec);
    const qsizetype old = utf8->size();
    // Two bytes become at most three, and € written as the byte 0x80 three; nothing else
    // grows. Counting those bytes costs less than room for three times the page.
    const qsizetype euros = euroByte ? std::count(data, data + size, '\x80') : 0;
    uchar *const start = grow(utf8, size + size / 2 + 2 * euros + 4);
    uchar *out = start;
    const auto *p = reinterpret_cast<const uchar *>(data);
    const uchar *const end = p + size;
    const auto finish = [&](bool ok) {
        utf8->resize(int(old + (out - start)));
        if (consumed)
            *consumed = reinterpret_cast<const char *>(p) - data;
        return ok;
    };
    while (p < end) {
        if (*p < 0x80) {
            const qsizetype n = Replace::asciiRun(p, end);
            std::memcpy(out, p, size_t(n));
            out += n;
            p += n;
            continue;
        }
        if (*p == 0x80 && euroByte && !*euroTwoBytes) {
            *euroByte = true;
            out = putUtf8(out, kEuro);
            ++p;
            continue;
        }
        if (end - p < 2)
            return finish(consumed != nullptr);
        const uchar lead = p[0];
        const uchar trail = p[1];
        if (lead == 0x80 || lead == 0xFF)
            return finish(false);
        if (trail >= 0x30 && trail <= 0x39) {
            // Four bytes: rare, and left to the codec.
            if (end - p < 4)
                return finish(consumed != nullptr);
            QTextCodec::ConverterState in(QTextCodec::IgnoreHeader);
            const QString text = codec->toUnicode(reinterpret_cast<const char *>(p), 4, &in);
            const bool single = text.size() == 1 && !text.at(0).isSurrogate();
            const bool pair
                = text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
            QTextCodec::ConverterState back(QTextCodec::IgnoreHeader);
            if (!(single || pair)
                || codec->fromUnicode(text.constData(), text.size(), &back)
                       != QByteArray::fromRawData(reinterpret_cast<const char *>(p), 4)
                || back.invalidChars != 0)
                return finish(false);
            const QByteArray bytes = text.toUtf8();
            std::memcpy(out, bytes.constData(), size_t(bytes.size()));
            out += bytes.size();
            p += 4;
            continue;
        }
        if (trail < 0x40 || trail == 0xFF)
            return finish(false);
        // The bytes straight from the table: the hot path of a Chinese page.
        const quint32 u = t.utf8[size_t((lead - 0x81) * kTrails + (trail - 0x40))];
        if (u == 0)
            return finish(false);
        if (u == kEuroUtf8) {
            if (euroByte && *euroByte)
                return finish(false);
            *euroTwoBytes = true;
        }
        out[0] = uchar(u);
        out[1] = uchar(u >> 8);
        out[2] = uchar(u >> 16);
        out += u >> 24;
        p += 2;
    }
    return finish(true);
}

bool fromUtf8(QTextCodec *codec, const char *data, qsizetype size, QByteArray *out, bool euroByte)
{
    const Tables &t = tables(codec);
    const qsizetype old = out->size();
    // Two bytes of UTF-8 may take four in GB18030; nothing takes more than twice.
    uchar *const start = grow(out, 2 * size);
    uchar *to = start;
    const auto *p = reinterpret_cast<const uchar *>(data);
    const uchar *const end = p + size;
    const auto finish = [&](bool ok) {
        out->resize(int(old + (to - start)));
        return ok;
    };
    while (p < end) {
        if (*p < 0x80) {
            const qsizetype n = Replace::asciiRun(p, end);
            std::memcpy(to, p, size_t(n));
            to += n;
            p += n;
            continue;
        }
        const int length = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
        if (*p < 0xC2 || *p > 0xF4 || end - p < length)
            return finish(false);
        uint c = *p & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return finish(false);
            c = c << 6 | (p[i] & 0x3F);
        }
        static const uint kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return finish(false);
        const uint code = c < 0x10000 ? t.encode[c] : 0;
        if (c == 0x20AC && euroByte) {
            *to++ = 0x80;
        } else if (code != 0) {
            *to++ = uchar(code >> 8);
            *to++ = uchar(code);
        } else {
            // What the table does not hold takes four bytes: left to the codec. The character
            // itself, not QString::fromUtf8, which takes U+FEFF for a mark and drops it.
            const QChar units[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
            const QString text = c < 0x10000 ? QString(QChar(ushort(c))) : QString(units, 2);
            QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
            const QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
            if (state.invalidChars != 0 || bytes.size() > 4)
                return finish(false);
            std::memcpy(to, bytes.constData(), size_t(bytes.size()));
            to += bytes.size();
        }
        p += length;
    }
    return finish(true);
}

} // namespace Gb18030
