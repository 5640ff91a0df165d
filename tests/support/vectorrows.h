// Data rows that run a test once on each vector path of the text scans.
#pragma once

#include "text/vectors.h"

#include <QTest>

Q_DECLARE_METATYPE(Replace::Vectors)

inline void addVectorRows()
{
    QTest::addColumn<Replace::Vectors>("vectors");
    QTest::newRow("widest the processor has") << Replace::Vectors::Best;
    QTest::newRow("SSE2") << Replace::Vectors::Sse2;
    QTest::newRow("portable") << Replace::Vectors::Portable;
}
