// The rows of the mode-1 keyword table and the mode-2 matrix: order check and entry row.
#pragma once

class QTableWidget;
class QTableWidgetItem;
class QWidget;

// Text may only go below a filled keyword. When the keyword cell above item's row is empty
// (or has no item), warns over parent, empties item and returns true.
bool refuseBelowEmptyKeyword(QWidget *parent, QTableWidget *table, QTableWidgetItem *item);

// Adds a row with an empty item in every column: the entry row new pairs are typed into.
void appendEntryRow(QTableWidget *table);

// Removes the current row, if there is one. Every reader skips the last row, so the last pair
// must never end up there: a removed entry row is replaced by a new one while rows remain.
void removeCurrentRow(QTableWidget *table);
