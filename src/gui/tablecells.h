// Reading table cells that may never have received an item.
#pragma once

#include <QTableWidget>
#include <QTableWidgetItem>

// On a keyword's cell: the options a pair file gave that pair (PairFlag bits with Own).
const int kOwnFlagsRole = Qt::UserRole + 1;

// A cell that never received an item reads as empty text.
inline QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}
