// The matrix's cell texts kept beside its table, so that a run's jobs need not read a hundred
// thousand cells while the window waits.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVector>

class QTableWidget;
class QModelIndex;

// Follows the table's model: single cells, inserted and removed rows and columns keep the copy;
// anything else (a block of cells set at once, a reset, a move) makes it invalid until the
// next assign.
class MatrixTexts : public QObject
{
public:
    explicit MatrixTexts(QTableWidget *table);

    // The texts now in the table, row by row (rows of fewer cells read as empty further on).
    void assign(QVector<QStringList> rows);
    bool valid() const { return isValid; }
    QString text(int row, int column) const { return rows.at(row).value(column); }

private:
    void invalidate();
    void cellChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QTableWidget *table;
    QVector<QStringList> rows;
    bool isValid = false;
};
