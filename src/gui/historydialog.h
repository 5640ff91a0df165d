// The 替换历史 window: the kept runs, newest first, and the undo of a chosen one.
#pragma once

#include <QDialog>

#include "journal/history.h"

class QPushButton;
class QTableWidget;

class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryDialog(QWidget *parent);

    // Reads the journal again, keeping the chosen run chosen where it still is.
    void refresh();
    // While a run or an undo is under way nothing can be undone from here.
    void setBusy(bool busy);

signals:
    void undoRequested(const QString &folder);

private:
    void updateButton();

    QTableWidget *table;
    QPushButton *undoChosen;
    QVector<RunSummary> runs; // in the table's order
    bool busy = false;
};
