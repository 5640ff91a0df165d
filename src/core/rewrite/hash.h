// Content hashes of documents' bytes, old and new: fast enough to take on every page.
#pragma once

#include <QByteArray>

#include <memory>

// A 128-bit XXH3 hash, fed in pieces; written as 32 hex digits.
class ContentHash
{
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash &) = delete;
    ContentHash &operator=(const ContentHash &) = delete;

    void reset();
    void add(const char *data, qsizetype size);
    QByteArray hex() const;

    static QByteArray of(const char *data, qsizetype size);
    static QByteArray of(const QByteArray &bytes) { return of(bytes.constData(), bytes.size()); }

private:
    struct Private;
    std::unique_ptr<Private> d;
};
