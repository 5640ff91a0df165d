// The four file and folder pickers of the two mode tabs.
#include "ui_widget.h"
#include "widget.h"

void Widget::on_pushButton_list1_Add_clicked() {}
void Widget::on_pushButton_list1_Adds_clicked() {}
void Widget::on_pushButton_list2_Add_clicked() {}
void Widget::on_pushButton_list2_Adds_clicked() {}
void Widget::addFolder(QStringList *, const QString &, const QString &) {}
