// The text view of the mode-1 pairs and the conversion on every view switch.
#include "ui_widget.h"
#include "widget.h"

void Widget::on_tabWidget_2_currentChanged(int) {}
