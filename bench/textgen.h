// Random words and Chinese phrases for the benchmarks' generated pages.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

// Three to nine lowercase letters.
inline QByteArray randomWord(QRandomGenerator &random)
{
    QByteArray w;
    const int length = 3 + int(random.bounded(7));
    for (int i = 0; i < length; ++i)
        w += char('a' + random.bounded(26));
    return w;
}

// Four to 23 CJK characters, now and then with a full-width comma, as UTF-8.
inline QByteArray randomChinese(QRandomGenerator &random)
{
    QString text;
    const int length = 4 + int(random.bounded(20));
    for (int i = 0; i < length; ++i)
        text += QChar(0x4E00 + random.bounded(0x9FA5 - 0x4E00));
    if (random.bounded(3) == 0)
        text += QStringLiteral("，");
    return text.toUtf8();
}
