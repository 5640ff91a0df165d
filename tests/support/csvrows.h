// Reads CSV back with Debian's libcsv, a reader that is not the program's own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// The rows of a strict CSV body (no byte-order mark); *ok is false when libcsv refuses it.
QList<QStringList> csvRows(const QByteArray &body, bool *ok);
