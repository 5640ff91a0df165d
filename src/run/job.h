// The pairs of a run and the job of one document.
#pragma once

#include <QPair>
#include <QString>
#include <QVector>

// Keyword first, replacement second, applied in order.
using PairList = QVector<QPair<QString, QString>>;

// One document of a run and the pairs it receives.
struct RunJob
{
    QString path;
    QString key; // canonical path, filled when the job is first considered
    PairList pairs;
};
