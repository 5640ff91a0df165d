// The results window: what a preview found or a run did, document by document, with the
// difference for the selected document and the way on to a real run.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

#include "report/diff.h"
#include "report/report.h"
#include "rewrite/outcome.h"
#include "tasks.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class ResultsFilter;
class ResultsModel;

class ResultsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ResultsDialog(QWidget *parent);
    // Exports under way are finished: a report half written would leave its temporary file.
    ~ResultsDialog() override;

    void showReport(QSharedPointer<const RunReport> report);
    QSharedPointer<const RunReport> report() const;
    // While the window's run is under way no other run can start from here.
    void setRunning(bool running);

    struct DiffResult
    {
        DocumentOutcome outcome = DocumentOutcome::Pending;
        QString reason;
        DocumentDiff diff;
    };

signals:
    void runRequested(const QVector<RunJob> &jobs);
    // Jobs of the report's run whose documents go back to what they were.
    void undoRequested(const QString &journal, const QVector<int> &jobs);

private:
    void updateButtons();
    void updateTotals();
    void selectionMoved(const QModelIndex &current);
    void showDiff(const DiffResult &result);
    void saveAs(const QString &title, const QString &name, const QString &filter, bool csv);

    ResultsModel *model;
    ResultsFilter *filter;
    QLabel *totals;
    QLabel *unmatched;
    QComboBox *showing;
    QLineEdit *pathFilter;
    QTableView *table;
    QLabel *diffNotes;
    QPlainTextEdit *diffText;
    QPushButton *runAll;
    QPushButton *runChecked;
    QPushButton *undoChecked;
    QPushButton *exportCsv;
    QPushButton *exportFailed;
    int diffGeneration = 0;
    bool running = false;
    QVector<Task> savers; // exports under way
};
