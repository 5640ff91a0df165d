// The main window: its members, slots and the helpers its subsystems share.
#pragma once

#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include "collect/addition.h"
#include "job/jobfile.h"
#include "modepanel.h"
#include "pairs/job.h"
#include "tasks.h"

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
namespace Ui {
class Widget;
}
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
QT_END_NAMESPACE

class Collection;
struct CollectPart;
class ResultsDialog;
class HistoryDialog;
class RunController;
struct RunSummary;
struct RunReport;
class MatrixTexts;

class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // Lists documents and folders named on the command line in the current mode's list, as a
    // drop of them would; a path that does not exist is named on stderr and left out.
    void listPaths(const QStringList &paths);
    // Whether documents are being collected for a list (admit.cpp).
    bool isCollecting() const;
    // Whether a pair, matrix or job file is being read or written (withFile).
    bool isBusyWithFile() const { return fileWork != FileWork::None; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_list1_Add_clicked();
    void on_pushButton_list1_Adds_clicked();
    void on_pushButton_list1_Remove_clicked();
    void on_pushButton_list1_Clear_clicked();
    void on_tableWidget_key_itemChanged(QTableWidgetItem *item);
    void on_pushButton_key_Clear_clicked();
    void on_pushButton_key_Remove_clicked();
    void on_tableWidget_list2_itemChanged(QTableWidgetItem *item);
    void on_pushButton_list2_Add_clicked();
    void on_pushButton_list2_Adds_clicked();
    void on_pushButton_list2_RemoveRow_clicked();
    void on_pushButton_list2_RemoveColumn_clicked();
    void on_pushButton_list2_Clear_clicked();
    void on_pushButton_ClearAll_clicked();
    void on_pushButton_replace_clicked();
    void on_tabWidget_2_currentChanged(int index);
    void on_tableWidget_list1_cellEntered(int row, int column);
    void on_tableWidget_list2_cellEntered(int row, int column);
    void ergodic(QString path, QStringList *saveList, bool onlyRoot);
    void addNameList1();
    void addNameList2();
    void setWidgetEnabled(bool enabled);
    void on_pushButton_key_Import_clicked();
    void on_pushButton_key_Export_clicked();
    void on_pushButton_preview_clicked();
    void on_pushButton_report_clicked();
    void on_pushButton_undo_clicked();
    void on_pushButton_history_clicked();
    void on_pushButton_stop_clicked();
    void on_pushButton_saveJob_clicked();
    void on_pushButton_openJob_clicked();

private:
    // The run (run.cpp): the window's side of what runs (RunController) does.
    void setUpRuns();
    void refuseRun(const QString &title, const QString &text);
    // Takes the run lock, or says why not; false when the run or undo must not start.
    // again: the click's slot once more, for when the start-up check holds the lock.
    bool takeRunLock(std::function<void()> again);
    void onRunStarting(int total);
    void onRunProgress(int finished, int total);
    void onRunRefused(const QString &text);
    void onRunFinished(bool stopped);
    bool collectJobs(QVector<RunJob> *jobs);
    void reportFailures(const RunReport &report);
    // Preview and the results window (preview.cpp).
    void onPreviewProgress(int finished, int total);
    void onPreviewFinished();
    void runJobs(const QVector<RunJob> &jobs);
    void showReport();
    void showResults();
    // Undo, stop and the run cut short (undoslots.cpp).
    void reportStop(const RunReport &report);
    void checkInterruptedRun();
    void offerToSettle(int total, int reached);
    void undoChosenRun(const QString &folder);
    void askUndoChosen(const QString &folder, const QVector<RunSummary> &all);
    // Under the run lock: read on a thread, the buttons that start a run or an undo off
    // meanwhile, then done here.
    void readForUndo(std::function<void()> read, std::function<void()> done);
    void applyUndoReading();
    void undoFromReport(const QString &folder, const QVector<int> &jobs);
    void askAboutDeleted(const QStringList &paths);
    void onUndoFinished(const QString &text, bool warning);
    void refuseUnreadableUndo();
    void setUndoBusy(bool busy);
    // Pair lists and the matrix kept as files (pairlists.cpp).
    void setUpPairLists();
    // A pair, matrix or job file read or written: work on a thread, what would meet it off
    // meanwhile (applyCollecting), then done here.
    enum class FileWork { None, Reading, Writing };
    void withFile(FileWork kind, std::function<void()> work, std::function<void()> done);
    // A file written the same way: write says why it failed in *error, failed then shows it.
    void writeFile(std::function<bool(QString *error)> write,
                   std::function<void(const QString &error)> failed);
    // The pairs of a key file read for the table: the question, then the table takes them.
    void placeImportedPairs(const PairList &pairs, const PairFlags &own);
    void importMatrix();
    // The matrix read (cells made) for importMatrix: the question, then the table takes them.
    void finishImport(const QString &path, bool read, const QString &error,
                      const PairFile::Matrix &matrix, QVector<QTableWidgetItem *> *cells);
    void exportMatrix();
    // The matrix as the table shows it: its documents and every row with a keyword.
    PairFile::Matrix tableMatrix() const;
    QString choosePairFile(bool save, const QString &filters);
    // A file dialog for a file to open, or to save under the ending suffixFor gives the
    // chosen filter.
    QString chooseFile(const QString &title, const QString &filters, bool save,
                       const std::function<QString(const QString &filter)> &suffixFor);
    // The matching options beside the pairs (src/keywords/options.cpp).
    void setUpMatchOptions();
    // PairFlag bits of mode 0 (方式1) or mode 1 (方式2).
    quint8 matchOptions(int mode) const;
    // 转换为 UTF-8 and 保留换行符和BOM beside the start button, remembered; whether this run
    // converts, and whether it keeps line ends.
    void setUpConversionOption();
    bool convertsToUtf8() const;
    // The attribute names of a mode's 仅属性值 scope, as PairFlags::attributes; and whether
    // they are names at all (if not, a box says so).
    QByteArray scopeAttributes(int mode) const;
    bool scopeAttributesValid(int mode);
    bool keepsLineEnds() const;
    // The options an imported pair file gave each of the first rows of the table.
    PairFlags ownPairFlags(const QTableWidget *table, int rows) const;
    // False, after a box naming the pair and selecting its row, when a pattern cannot run.
    bool patternsCompile(const QVector<RunJob> &jobs, QTableWidget *table);
    // The folder pickers share everything but their mode.
    void addFolder(ModePanel &panel);
    void addPickedFiles(ModePanel &panel, const QStringList &files);
    // Document collection (src/gui/admit.cpp): every addition goes through collect, which
    // walks on a thread and returns at once; when the walk is done the list grows, showAddition
    // rebuilds the mode's list and its summary line, then done runs. A cancelled collection
    // changes nothing. False when another collection is under way.
    bool collect(QVector<CollectPart> parts, ModePanel &panel, Addition addition,
                 std::function<void()> done = {});
    void admit(const Collection &finished, ModePanel &panel, Addition *addition);
    // Enables what a collection or a file read or written (withFile) under way must not meet:
    // additions, runs, jobs, pair and matrix files, and the tables a read would replace.
    void applyCollecting();
    // Adds items to the current mode's list, folders walked with the mode's stored options.
    void collectDropped(const QVector<CollectItem> &items);
    void showAddition(ModePanel &panel, const Addition &addition);
    ModePanel &panelAt(int mode) { return mode == 0 ? panel1 : panel2; } // 0 is 方式1
    void refreshSummaries();
    // The lines keep their room and one line, elided, their whole text in the tooltip.
    void setUpSummaryLines();
    void setUpModePanels();
    void setSummary(QLabel *label, const QString &line, const QString &details);
    // Jobs kept as files (jobslots.cpp).
    JobFile::Job currentJob();
    // missing: the job's paths that do not exist, found beside the file's read.
    void openJob(const JobFile::Job &job, const QStringList &missing);
    // The box naming a job's paths that do not exist; mode 0 is 方式1.
    void warnMissing(int mode, const QStringList &missing);
    QString chooseJobFile(bool save);

    std::unique_ptr<Ui::Widget> ui;
    QStringList nameList1;
    QStringList nameList2;
    ModePanel panel1{nameList1};
    ModePanel panel2{nameList2};
    int runTotal = 0;
    int runFinished = 0;
    bool viewSyncArmed;

    // Listed paths whose canonical path differs from the path itself, so that a document
    // is listed once however it is spelled.
    QHash<QString, QString> documentAliases;
    std::unique_ptr<Collection> collection; // the walk under way; no second addition may start
    FileWork fileWork = FileWork::None;     // a pair, matrix or job file under way (withFile)
    Task fileWorker;
    MatrixTexts *matrixTexts = nullptr; // the matrix's texts, read by a run without its cells
    bool widgetIdle = true; // no run, preview or undo holds the window (setWidgetEnabled)

    RunController *runs = nullptr; // runs, previews, undos and the run cut short
    ResultsDialog *resultsDialog = nullptr;
    QPointer<HistoryDialog> historyDialog;
    Task undoReader; // the undo buttons' read of the journal, under the lock
};
