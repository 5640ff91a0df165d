// Which charset a document is written in, and the way from its bytes to the UTF-8 text the
// engine works on and back, without losing a byte that no pair matched.
//
// A document goes: decide(); for Legacy, toUtf8() (which also refuses NUL characters); line
// ends normalised as for UTF-8; the engine; for Legacy, its output through an EncodingSink
// and finish(). Any refusal on the way leaves the document as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

#include "text/engine.h"

class QTextCodec;

namespace Charset {

enum class Kind {
    Utf8,      // the bytes are the text; a UTF-8 byte-order mark is dropped
    Legacy,    // decoded with codec into UTF-8 for the engine and encoded back
    Undecided, // left byte for byte, for reason
};

// What gave the answer: the order in which decide() asks.
enum class Source {
    None,
    ByteOrderMark,
    Content,     // valid UTF-8 with non-ASCII text
    Declaration, // <meta charset>, http-equiv or an XML declaration
    Default,     // pure ASCII without a declaration
    Detector,
};

struct Decision
{
    Kind kind = Kind::Undecided;
    Source source = Source::None;
    QTextCodec *codec = nullptr; // Legacy only
    QString name;                // "UTF-8", "GB18030", "Big5", …; empty when undecided
    int bomSize = 0;             // bytes of a leading byte-order mark
    bool keepBom = false;        // the mark is written again in front of the output
    bool euroByte = false;       // GBK: toUtf8() found € written as the byte 0x80, kept so
    QString reason;              // Undecided only
};

// Decides from the bytes alone. For UTF-8 documents this is the validity check itself:
// callers need not repeat isValidUtf8.
Decision decide(const char *data, qsizetype size);

// decide() over a page read in pieces, keeping only what it asks of the page: its first
// bytes (marks, the prescan), whether it is ASCII and valid UTF-8 so far, and the detector's
// sample.
class Decider
{
public:
    void add(const char *data, qsizetype size);
    // What decide() gives for the bytes added so far, as if the page ended there; with
    // complete false, a character cut short at their end is taken as the next piece's.
    Decision decision(bool complete = true) const;

private:
    QByteArray head;
    QByteArray sample; // from the first non-ASCII byte on
    QByteArray cut;    // a character the last piece cut short, checked with the next
    bool ascii = true;
    bool valid = true;
};

// toUtf8() over a page read in pieces (the bytes after the byte-order mark), holding at most
// a few bytes between them: a round trip checked piece by piece gives what the whole gives.
class Decoder
{
public:
    explicit Decoder(Decision &decision);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Appends the UTF-8 of the next piece to *utf8; last says no more follows. False, with
    // *reason, as toUtf8() refuses.
    bool add(const char *data, qsizetype size, bool last, QByteArray *utf8, QString *reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A legacy document's text as UTF-8 bytes for the engine (without its byte-order mark; CR LF
// still in place), once decoding and encoding again gave back exactly its bytes. On failure
// returns false and leaves the reason in *reason. Notes in the decision how the page writes
// what its charset can write in two ways, so the EncodingSink writes it the same way.
bool toUtf8(Decision &decision, const char *data, qsizetype size, QByteArray *utf8,
            QString *reason);

// The label a page uses for its charset, as browsers read it: the display name of the
// charset this program reads and writes it as, or an empty string for a label it does not
// know. *supported is false for labels of charsets it knows but leaves alone.
QString charsetForLabel(const QByteArray &label, bool *supported = nullptr);

// The codec this program reads and writes a charset with, by the name decide() and the
// reports give it ("GB18030", "EUC-KR", …); null for a name it does not write.
QTextCodec *codecForCharset(const QString &name);

// The label the first 1024 bytes declare, as a browser's prescan finds it, or empty.
QByteArray declaredLabel(const char *data, qsizetype size);

// Where a page in an ASCII-compatible charset (or its text decoded to UTF-8) names its
// charset: the label of an XML declaration's encoding at the start, of each <meta charset>
// and of each http-equiv Content-Type's charset, read as the prescan reads them, up to the
// <body> tag or 64 KB. Only the label itself: quotes and spaces around it are not in a span.
struct LabelSpan
{
    qsizetype at;
    qsizetype size;
};
QVector<LabelSpan> declarationSpans(const char *data, qsizetype size);

// The bytes of the page up to the end of its last declaration (see declarationSpans), with
// every declared label made UTF-8; *limit says where in data that head ends, so the page
// is the head followed by data from *limit on. Empty, with *limit 0, for a page without one.
QByteArray withUtf8Declaration(const char *data, qsizetype size, qsizetype *limit);
// Where a page that declares nothing takes its <meta charset="utf-8">: right after its
// <head …> tag when it has one before <body>, else before its first element that is not
// the doctype, a comment or an XML processing instruction (whitespace skipped).
qsizetype utf8DeclarationPlace(const char *data, qsizetype size);

// Takes the engine's UTF-8 output in pieces of any size (a piece may end inside a
// character) and passes it on encoded in the decision's charset, with the byte-order mark
// in front when it is kept. Refuses a character the charset cannot carry exactly.
class EncodingSink : public Replace::Sink
{
public:
    EncodingSink(const Decision &decision, Replace::Sink &next);
    ~EncodingSink() override;
    EncodingSink(const EncodingSink &) = delete;
    EncodingSink &operator=(const EncodingSink &) = delete;

    // A page read in pieces may show its € written as one byte only later (see Decision).
    void setEuroByte(bool euroByte);

    bool take(const char *data, qsizetype size) override;
    // After the engine ran: passes on what is held back. False when the output is not to be
    // used (see reason()).
    bool finish();
    // Empty unless a character could not be encoded, e.g. "替换内容中的「岚」无法用 Big5 表示";
    // a refusal by the next sink leaves it empty.
    QString reason() const { return failure; }

private:
    bool pass(const char *data, qsizetype size);
    bool encode(const char *data, qsizetype size);

    struct Private;
    Private *d;
    QString failure;
};

} // namespace Charset
