// The mode-1 document list: its table, removal and tooltips.
#include "ui_widget.h"
#include "widget.h"

#include <QCursor>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <QToolTip>

void Widget::addNameList1()
{
    QTableWidget *table = ui->tableWidget_list1;
    QHeaderView *header = table->horizontalHeader();
    // Fitting the column to its contents after every item would make a large rebuild
    // quadratic; fit it once when the rows are in.
    const QHeaderView::ResizeMode mode = header->sectionResizeMode(0);
    header->setSectionResizeMode(QHeaderView::Interactive);
    table->setUpdatesEnabled(false);

    const int count = nameList1.size();
    table->setRowCount(count);
    // What QFileInfo::fileName gives for these absolute "/" paths, without its parsing.
    for (int i = 0; i < count; ++i) {
        const QString &path = nameList1.at(i);
        auto *item = new QTableWidgetItem(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        item->setToolTip(path); // dozens of rows may read index.html: the folder tells them apart
        table->setItem(i, 0, item);
    }

    table->setUpdatesEnabled(true);
    header->setSectionResizeMode(mode);
}

void Widget::on_pushButton_list1_Remove_clicked()
{
    QTableWidget *table = ui->tableWidget_list1;
    const int row = table->currentRow();
    if (row != -1) {
        table->removeRow(row);
        if (row < nameList1.size())
            nameList1.removeAt(row);
    }
    if (table->rowCount() == 0)
        on_pushButton_list1_Clear_clicked();
    refreshSummaries();
}

void Widget::on_pushButton_list1_Clear_clicked()
{
    ui->tableWidget_list1->setRowCount(0);
    nameList1.clear();
    refreshSummaries();
}

void Widget::on_tableWidget_list1_cellEntered(int row, int)
{
    // An empty text hides the tooltip, which is all a row without a path deserves.
    QToolTip::showText(QCursor::pos(), nameList1.value(row));
}
