// The rows of the mode-1 keyword table and the mode-2 matrix: order check and entry row.
#include "entryrows.h"

#include "tablecells.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>

bool refuseBelowEmptyKeyword(QWidget *parent, QTableWidget *table, QTableWidgetItem *item)
{
    // In the matrix, a document column that never got items can have become the keyword
    // column: its missing cells count as empty.
    const int row = item->row();
    if (row == 0 || !cellText(table, row - 1, 0).isEmpty())
        return false;
    QMessageBox::warning(parent, QStringLiteral("警告"),
                         QStringLiteral("上一条[被替换关键字]为空,请补充!"), QMessageBox::Ok,
                         QMessageBox::NoButton);
    item->setText(QString());
    return true;
}

void appendEntryRow(QTableWidget *table)
{
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setItem(row, column, new QTableWidgetItem);
}

void removeCurrentRow(QTableWidget *table)
{
    const int row = table->currentRow();
    if (row == -1)
        return;
    const bool entryRow = row == table->rowCount() - 1;
    table->removeRow(row);
    if (entryRow && table->rowCount() > 0)
        appendEntryRow(table);
}

BulkTableChange::BulkTableChange(QTableWidget *table)
    : table(table)
    , updates(table->updatesEnabled())
    , blocked(table->blockSignals(true))
{
    table->setUpdatesEnabled(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

BulkTableChange::~BulkTableChange()
{
    table->blockSignals(blocked);
    QHeaderView *header = table->horizontalHeader();
    if (table->columnCount() <= kMeasuredColumns) {
        header->setSectionResizeMode(QHeaderView::ResizeToContents); // sizes every section once
    } else {
        // Measuring every cell of thousands of columns would hold the window for seconds: the
        // labels set the widths, and an edited column fits its cells (fitEditedColumn).
        const QFontMetrics metrics = header->fontMetrics();
        const int margin
            = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem *label = table->horizontalHeaderItem(column);
            const int width = label ? metrics.horizontalAdvance(label->text()) + 2 * margin : 0;
            header->resizeSection(column, qMax(width, header->minimumSectionSize()));
        }
    }
    table->setUpdatesEnabled(updates);
}

void fitEditedColumn(QTableWidget *table, int column)
{
    if (table->horizontalHeader()->sectionResizeMode(column) == QHeaderView::Interactive)
        table->resizeColumnToContents(column);
}
