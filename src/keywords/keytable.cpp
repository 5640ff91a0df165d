// The mode-1 keyword table: growth through the entry row, removal and clearing.
#include "ui_widget.h"
#include "widget.h"

void Widget::on_tableWidget_key_itemChanged(QTableWidgetItem *) {}
void Widget::on_pushButton_key_Clear_clicked() {}
void Widget::on_pushButton_key_Remove_clicked() {}
