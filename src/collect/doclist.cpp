// The mode-1 document list: its table, removal and tooltips.
#include "ui_widget.h"
#include "widget.h"

void Widget::addNameList1() {}
void Widget::on_pushButton_list1_Remove_clicked() {}
void Widget::on_pushButton_list1_Clear_clicked() {}
void Widget::on_tableWidget_list1_cellEntered(int, int) {}
