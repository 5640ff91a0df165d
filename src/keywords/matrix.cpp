// The mode-2 matrix: keywords by documents.
#include "ui_widget.h"
#include "widget.h"

// These mode-2 slots have empty bodies, so a call returns at once and changes neither the table
// nor the name list.
void Widget::addNameList2() {}
void Widget::on_tableWidget_list2_itemChanged(QTableWidgetItem *) {}
void Widget::on_pushButton_list2_RemoveRow_clicked() {}
void Widget::on_pushButton_list2_RemoveColumn_clicked() {}
void Widget::on_pushButton_list2_Clear_clicked() {}
void Widget::on_tableWidget_list2_cellEntered(int, int) {}
