// The mode-1 keyword table: growth through the entry row, removal and clearing.
#include "widget.h"

#include "entryrows.h"
#include "ui_widget.h"

#include <QTableWidgetItem>

void Widget::on_tableWidget_key_itemChanged(QTableWidgetItem *item)
{
    // An empty text is never checked: that is also how this slot's own changes below
    // (emptying a refused cell, the new entry-row items) re-enter it without effect.
    if (item->text().isEmpty())
        return;

    QTableWidget *table = ui->tableWidget_key;
    if (refuseBelowEmptyKeyword(this, table, item))
        return;
    if (item->row() == table->rowCount() - 1)
        appendEntryRow(table);
}

void Widget::on_pushButton_key_Clear_clicked()
{
    QTableWidget *table = ui->tableWidget_key;
    table->setRowCount(1);
    table->setItem(0, 0, new QTableWidgetItem);
    table->setItem(0, 1, new QTableWidgetItem);
}

void Widget::on_pushButton_key_Remove_clicked()
{
    QTableWidget *table = ui->tableWidget_key;
    removeCurrentRow(table);
    if (table->rowCount() == 0)
        on_pushButton_key_Clear_clicked();
}
