// The 替换历史 window: the kept runs, newest first, and the undo of a chosen one.
#pragma once

#include <QDialog>
#include <QPointer>

#include "journal/history.h"
#include "tasks.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class RunHistoryModel;

class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryDialog(QWidget *parent);
    // A read under way is waited for: it must not outlive the journal it reads.
    ~HistoryDialog() override;

    // Reads the journal (its runs and its limits) again off the window's thread, keeping the
    // chosen run chosen where it still is; meanwhile the table is empty and says so. A
    // refresh while one reads is done once more after it.
    void refresh();
    // While a run or an undo is under way nothing can be undone from here.
    void setBusy(bool busy);

signals:
    void undoRequested(const QString &folder);

private:
    void updateButton();
    void fill(QVector<RunSummary> read);
    // The limits as the boxes show them, written off the window's thread, one write at a
    // time: a change meanwhile is written once more after.
    void saveLimits();
    const RunSummary *chosenRun() const;

    RunHistoryModel *model;
    QTableView *table;
    QLabel *reading; // over the empty table while the journal is read
    QPushButton *undoChosen;
    QSpinBox *keepRuns;      // runs the journal keeps
    QSpinBox *keepMegabytes; // and how large they may be together
    Task saver;
    bool saveAgain = false;
    QString chosen; // the folder of the run chosen before a read
    Task reader;
    bool readAgain = false;
    bool busy = false;
};
