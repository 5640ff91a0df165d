// Which bytes of a page are text a reader sees and which are attribute values, decided by the
// states of the HTML tokenizer as browsers run it, on the page's own bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace Html {

enum class StretchKind : quint8 {
    Text,      // between tags, in the title and a textarea; character references count
    PlainText, // after <plaintext>: text to the end, references taken as written
    Attribute, // the value of an attribute of a start tag, without its quotes
};

struct Stretch
{
    qsizetype begin;
    qsizetype end;
    StretchKind kind;
    qsizetype nameBegin = 0; // for Attribute: the attribute's name as written
    qsizetype nameEnd = 0;
};

// The text and attribute-value stretches of [data, data + size) (UTF-8 or any charset that
// keeps ASCII as ASCII), in order; only an empty value written as such (`href=""`) is an
// empty stretch. Values of attributes that a browser drops (on end tags, repeated names, in a
// tag the page ends inside) are left out; so are comments, the doctype, <script>, <style> and
// the other raw-text elements (in SVG and MathML too), CDATA sections, the text of a
// frameset, and the blocks a server runs (PHP, ASP, JSP, server-side includes), which cut a
// stretch they sit in.
void stretches(const char *data, qsizetype size, std::vector<Stretch> *out);

// The same stretches a part at a time, so that a part's stretches are still in the cache when
// they are used.
class StretchReader
{
public:
    // texts, attributes: whether to give those stretches (a run that wants one kind only).
    StretchReader(const char *data, qsizetype size, bool texts = true, bool attributes = true);
    ~StretchReader();
    StretchReader(const StretchReader &) = delete;
    StretchReader &operator=(const StretchReader &) = delete;

    // Appends the stretches found from where the last call stopped until they reach past the
    // offset limit (or to the end); gives an offset that they all end at or before and that
    // no stretch found later begins before.
    qsizetype next(qsizetype limit, std::vector<Stretch> *out);
    bool atEnd() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether the attribute named by [name, name + size) is one of list (lower-case names joined
// by commas); an empty list takes every attribute.
bool attributeListed(const char *name, qsizetype size, const QByteArray &list);

// The attribute names a user typed (separated by commas, Chinese commas or spaces) as
// attributeListed takes them. False, with the first name that cannot be an attribute's in
// *bad, when one is not.
bool attributeList(const QString &text, QByteArray *list, QString *bad);

// Decodes the character references of [data, data + size) as the tokenizer does in text (or,
// with inAttribute, in an attribute value) and appends the UTF-8 result to *out. If starts is
// given, it receives for every byte appended the offset into data of the source it came from,
// or -1 for a byte that continues a reference's decoding; a final entry holds size.
void decodeReferences(const char *data, qsizetype size, bool inAttribute, QByteArray *out,
                      std::vector<qsizetype> *starts = nullptr);

} // namespace Html
