// Reading table cells that may never have received an item.
#pragma once

#include <QTableWidget>
#include <QTableWidgetItem>

// A cell that never received an item reads as empty text.
inline QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}
