// The mode-1 keyword table: growth through the entry row, removal and clearing.
#include "widget.h"

#include "tablecells.h"
#include "ui_widget.h"

#include <QMessageBox>
#include <QTableWidgetItem>

void Widget::on_tableWidget_key_itemChanged(QTableWidgetItem *item)
{
    // An empty text is never checked: that is also how this slot's own changes below
    // (emptying a refused cell, the new entry-row items) re-enter it without effect.
    if (item->text().isEmpty())
        return;

    QTableWidget *table = ui->tableWidget_key;
    const int row = item->row();
    if (row != 0 && cellText(table, row - 1, 0).isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("上一条[被替换关键字]为空,请补充!"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        item->setText(QString());
        return;
    }

    if (row == table->rowCount() - 1) {
        table->setRowCount(table->rowCount() + 1);
        table->setItem(row + 1, 0, new QTableWidgetItem);
        table->setItem(row + 1, 1, new QTableWidgetItem);
    }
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
    const int row = table->currentRow();
    if (row != -1) {
        const bool entryRow = row == table->rowCount() - 1;
        table->removeRow(row);
        // Every reader skips the last row, so the last pair must never end up there: a
        // removed entry row is replaced by a new one.
        if (entryRow && table->rowCount() > 0) {
            const int last = table->rowCount();
            table->setRowCount(last + 1);
            table->setItem(last, 0, new QTableWidgetItem);
            table->setItem(last, 1, new QTableWidgetItem);
        }
    }
    if (table->rowCount() == 0)
        on_pushButton_key_Clear_clicked();
}
