// The folder walk behind the folder pickers.
#include "widget.h"

void Widget::ergodic(QString, QStringList *, bool) {}
