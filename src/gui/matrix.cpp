// The mode-2 matrix: keywords by documents.
#include "widget.h"

#include "entryrows.h"
#include "ui_widget.h"

#include <QCursor>
#include <QTableWidgetItem>
#include <QToolTip>

void Widget::addNameList2()
{
    QTableWidget *table = ui->tableWidget_list2;
    const BulkTableChange bulk(table);
    table->setColumnCount(nameList2.size() + 1);
    QStringList labels{QStringLiteral("关键字")};
    labels.reserve(nameList2.size() + 1);
    // What QFileInfo::fileName gives for these paths, without its parsing.
    for (const QString &path : qAsConst(nameList2))
        labels << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    setHeaderLabels(table, 0, labels, QStringList{QString()} + nameList2);
}

void Widget::on_tableWidget_list2_itemChanged(QTableWidgetItem *item)
{
    // Empty texts pass unchecked, which makes this slot's own changes harmless on re-entry.
    if (item->text().isEmpty())
        return;

    QTableWidget *table = ui->tableWidget_list2;
    if (refuseBelowEmptyKeyword(this, table, item))
        return;
    if (item->row() == table->rowCount() - 1)
        appendEntryRow(table);
    fitEditedColumn(table, item->column());
}

void Widget::on_pushButton_list2_RemoveRow_clicked()
{
    QTableWidget *table = ui->tableWidget_list2;
    removeCurrentRow(table);
    if (table->rowCount() == 0)
        on_pushButton_list2_Clear_clicked();
}

void Widget::on_pushButton_list2_RemoveColumn_clicked()
{
    QTableWidget *table = ui->tableWidget_list2;
    const BulkTableChange bulk(table);
    const int column = table->currentColumn();
    if (column != -1) {
        table->removeColumn(column);
        // Removing the keyword column drops the first document too: its column moves into
        // place 0 and becomes the keyword column, which keeps columns and paths aligned.
        const int document = column >= 1 ? column - 1 : 0;
        if (document < nameList2.size())
            nameList2.removeAt(document);
    }
    if (table->columnCount() == 0)
        on_pushButton_list2_Clear_clicked();
    refreshSummaries();
}

void Widget::on_pushButton_list2_Clear_clicked()
{
    QTableWidget *table = ui->tableWidget_list2;
    const BulkTableChange bulk(table);
    table->setRowCount(1);
    table->setColumnCount(1);
    table->setItem(0, 0, new QTableWidgetItem);
    nameList2.clear();
    // Column 0 may be a former document column, or a new one without header after the last
    // column went; Clear is to end in the start state either way.
    table->setHorizontalHeaderLabels({QStringLiteral("关键字")});
    refreshSummaries();
}

void Widget::on_tableWidget_list2_cellEntered(int, int column)
{
    if (column <= 0 || column > nameList2.size())
        return;
    QToolTip::showText(QCursor::pos(), nameList2.value(column - 1));
}
