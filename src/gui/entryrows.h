// The rows of the mode-1 keyword table and the mode-2 matrix: order check and entry row.
#pragma once

#include <QStringList>
#include <QVector>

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

// Many cells or header labels set at once. A header that sizes its sections to their contents
// measures every section again for each label or cell set, which makes a matrix of thousands
// of documents take minutes; for the change's length it sizes nothing and the table neither
// paints nor reports item changes. At the end a table of up to kMeasuredColumns columns is
// sized to its contents again (once); a wider one gets sections the user sizes, each as wide
// as its label, the first one as wide as its cells too. Changes nest: the outermost sizes.
class BulkTableChange
{
public:
    static constexpr int kMeasuredColumns = 64;

    explicit BulkTableChange(QTableWidget *table);
    ~BulkTableChange();
    BulkTableChange(const BulkTableChange &) = delete;
    BulkTableChange &operator=(const BulkTableChange &) = delete;

private:
    QTableWidget *table;
    bool updates;
    bool blocked;
    bool outermost; // changes nest (an import clears, labels and fills): the outer one sizes
};

// Sets rows from row first on, below which the table is cut, followed by an empty entry row.
// Set from the top, so each row's order check finds its keyword above. The model tells its
// views of the cells once for the whole block, not once per cell.
void fillRows(QTableWidget *table, const QVector<QStringList> &rows, int first);

// The items of fillRows made beforehand, on any thread: row by row, columns items each, the
// entry row's last. Making them is most of a large fill's cost.
QVector<QTableWidgetItem *> rowItems(const QVector<QStringList> &rows, int columns);
// fillRows with those items, which the table takes over.
void placeRows(QTableWidget *table, const QVector<QTableWidgetItem *> &items, int first);

// Sets the header labels of the columns from first on, each with its tooltip; told to the
// header once for all of them.
void setHeaderLabels(QTableWidget *table, int first, const QStringList &labels,
                     const QStringList &toolTips);

// After an edit in column: a table whose sections are no longer sized by their contents (see
// BulkTableChange) fits that one column.
void fitEditedColumn(QTableWidget *table, int column);
