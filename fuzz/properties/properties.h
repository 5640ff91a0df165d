// What each fuzzer checks on one input, shared by the fuzzers (fuzz/fuzzer.cpp) and by the
// ordinary test that replays the saved inputs (tests/core/tst_fuzzcorpus.cpp). Each gives an
// empty string when the property holds, else what went wrong; a crash is a failure too.
#pragma once

#include <QByteArray>
#include <QString>

namespace FuzzProperty {

// The tokenizer's stretches are in order, inside the page and apart, and a run of scoped
// pairs changes no byte outside them.
QString html(const QByteArray &input);
// A legacy page decoded and encoded again gives back its bytes, whole or in pieces, or is
// refused; the decision in pieces is the decision on the whole.
QString charset(const QByteArray &input);
// Exact, ignore-case and whole-word pairs: the engine on the whole page, fed in pieces and a
// pair-by-pair reference give the same bytes and counts.
QString engine(const QByteArray &input);
// A regular expression with any replacement template is refused, or gives valid UTF-8.
QString pattern(const QByteArray &input);
// A pair file or matrix read without error writes back and reads back the same.
QString pairfile(const QByteArray &input);
// A job file read without error writes back and reads back the same.
QString jobfile(const QByteArray &input);
// A run folder's plan and manifest: refused, or read into entries that are safe to act on.
QString journal(const QByteArray &input);

// The input as the fuzzers cut it: bytes taken from the front, the rest left as it is.
class Input
{
public:
    explicit Input(const QByteArray &bytes)
        : bytes(bytes)
    {}
    // The next byte, or 0 once all are taken.
    quint8 byte();
    // Up to n bytes.
    QByteArray take(int n);
    // Up to the next byte sep (dropped), or everything left.
    QByteArray until(char sep);
    QByteArray rest();
    bool atEnd() const { return at >= bytes.size(); }

private:
    QByteArray bytes;
    int at = 0;
};

} // namespace FuzzProperty
