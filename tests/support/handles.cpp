// Typed handles on the window's widgets, so tests and benchmarks reach them by member.
#include "handles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

namespace {

// Looks up widgets by type and object name and keeps them as plain pointers in handle structs, one
// for the main window and one for each of two dialogs. The constructors go through need, which
// ends the process on a failed lookup, so a finished struct has no null from it. The find
// functions return nullptr instead, because a dialog may not exist yet: call find first and build
// the handles from its result. The main window's handles also install a message filter that drops
// offscreen warnings.
template<typename T>
T *need(const QWidget *root, const char *name)
{
    // The search goes through all descendants, dialogs parented to the window included, so a name
    // has to be unique below root. A widget of that name but another type counts as missing too.
    T *child = root->findChild<T *>(QLatin1String(name));
    if (!child)
        qFatal("%s has no %s named %s", qPrintable(root->objectName()),
               T::staticMetaObject.className(), name);
    return child;
}

// The handler that was installed before the filter; what the filter does not drop goes to it.
QtMessageHandler platformNoiseNext = nullptr;

// Drops a message only when level, opening words and platform all match. The same warning on a
// real desktop platform, or any other warning offscreen, is passed on.
void dropPlatformNoise(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Window-manager requests (size hints, raise) that the offscreen platform cannot carry out.
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support "))
        && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    if (platformNoiseNext)
        platformNoiseNext(type, context, text);
}

} // namespace

// Every lookup runs here, so a renamed widget stops even a test that never uses it. The pointers
// are not owned and are valid only while the window lives.
WindowHandles::WindowHandles(QWidget *window)
    : modes(need<QTabWidget>(window, "tabWidget_1"))
    , views(need<QTabWidget>(window, "tabWidget_2"))
    , list1(need<QTableWidget>(window, "tableWidget_list1"))
    , key(need<QTableWidget>(window, "tableWidget_key"))
    , matrix(need<QTableWidget>(window, "tableWidget_list2"))
    , keywordText(need<QPlainTextEdit>(window, "plainTextEdit_s1"))
    , replacementText(need<QPlainTextEdit>(window, "plainTextEdit_s2"))
    , summary1(need<QLabel>(window, "label_summary1"))
    , summary2(need<QLabel>(window, "label_summary2"))
    , cancelAdd1(need<QPushButton>(window, "pushButton_list1_CancelAdd"))
    , cancelAdd2(need<QPushButton>(window, "pushButton_list2_CancelAdd"))
    , list1Add(need<QPushButton>(window, "pushButton_list1_Add"))
    , list1Adds(need<QPushButton>(window, "pushButton_list1_Adds"))
    , list1Remove(need<QPushButton>(window, "pushButton_list1_Remove"))
    , list1Clear(need<QPushButton>(window, "pushButton_list1_Clear"))
    , keyRemove(need<QPushButton>(window, "pushButton_key_Remove"))
    , keyClear(need<QPushButton>(window, "pushButton_key_Clear"))
    , keyImport(need<QPushButton>(window, "pushButton_key_Import"))
    , keyExport(need<QPushButton>(window, "pushButton_key_Export"))
    , list2Add(need<QPushButton>(window, "pushButton_list2_Add"))
    , list2Adds(need<QPushButton>(window, "pushButton_list2_Adds"))
    , list2RemoveRow(need<QPushButton>(window, "pushButton_list2_RemoveRow"))
    , list2RemoveColumn(need<QPushButton>(window, "pushButton_list2_RemoveColumn"))
    , list2Clear(need<QPushButton>(window, "pushButton_list2_Clear"))
    , matrixImport(need<QAction>(window, "action_list2_Import"))
    , matrixExport(need<QAction>(window, "action_list2_Export"))
    , regex1(need<QCheckBox>(window, "checkBox_regex"))
    , caseSensitive1(need<QCheckBox>(window, "checkBox_caseSensitive"))
    , wholeWord1(need<QCheckBox>(window, "checkBox_wholeWord"))
    , regex2(need<QCheckBox>(window, "checkBox_regex2"))
    , caseSensitive2(need<QCheckBox>(window, "checkBox_caseSensitive2"))
    , wholeWord2(need<QCheckBox>(window, "checkBox_wholeWord2"))
    , toUtf8(need<QCheckBox>(window, "checkBox_toUtf8"))
    , scope1(need<QComboBox>(window, "comboBox_scope"))
    , attributes1(need<QLineEdit>(window, "lineEdit_attributes"))
    , entities1(need<QCheckBox>(window, "checkBox_entities"))
    , scope2(need<QComboBox>(window, "comboBox_scope2"))
    , attributes2(need<QLineEdit>(window, "lineEdit_attributes2"))
    , entities2(need<QCheckBox>(window, "checkBox_entities2"))
    , keepLineEnds(need<QCheckBox>(window, "checkBox_keepLineEnds"))
    , start(need<QPushButton>(window, "pushButton_replace"))
    , preview(need<QPushButton>(window, "pushButton_preview"))
    , report(need<QPushButton>(window, "pushButton_report"))
    , undo(need<QPushButton>(window, "pushButton_undo"))
    , history(need<QPushButton>(window, "pushButton_history"))
    , stop(need<QPushButton>(window, "pushButton_stop"))
    , clearAll(need<QPushButton>(window, "pushButton_ClearAll"))
    , saveJob(need<QPushButton>(window, "pushButton_saveJob"))
    , openJob(need<QPushButton>(window, "pushButton_openJob"))
{
    // Repeated for each window a test makes; calls after the first change nothing.
    quietPlatformNoise();
}

// The static initialiser runs once per process. Installing the filter a second time would return
// the filter itself as the previous handler, and platformNoiseNext would then make it call itself
// without end.
void quietPlatformNoise()
{
    // After QTest's own handler, which QTest installs as it starts the test functions.
    static const bool quiet = (platformNoiseNext = qInstallMessageHandler(dropPlatformNoise), true);
    Q_UNUSED(quiet)
}

QDialog *ResultsHandles::find(const QWidget *window)
{
    return window->findChild<QDialog *>(QStringLiteral("dialog_results"));
}

// In the initialisers dialog means the parameter, not the member, so the lookups work on the plain
// QWidget. It must not be null; a widget that is not a QDialog leaves only the dialog member null.
ResultsHandles::ResultsHandles(QWidget *dialog)
    : dialog(qobject_cast<QDialog *>(dialog))
    , table(need<QTableView>(dialog, "tableView_results"))
    , totals(need<QLabel>(dialog, "label_totals"))
    , unmatched(need<QLabel>(dialog, "label_unmatched"))
    , showing(need<QComboBox>(dialog, "comboBox_show"))
    , pathFilter(need<QLineEdit>(dialog, "lineEdit_filter"))
    , diffNotes(need<QLabel>(dialog, "label_diffNotes"))
    , diffText(need<QPlainTextEdit>(dialog, "textEdit_diff"))
    , runAll(need<QPushButton>(dialog, "pushButton_runAll"))
    , runChecked(need<QPushButton>(dialog, "pushButton_runChecked"))
    , undoChecked(need<QPushButton>(dialog, "pushButton_undoChecked"))
    , exportCsv(need<QPushButton>(dialog, "pushButton_exportCsv"))
    , exportFailed(need<QPushButton>(dialog, "pushButton_exportFailed"))
    , close(need<QPushButton>(dialog, "pushButton_close"))
{}

QDialog *HistoryHandles::find(const QWidget *window)
{
    return window->findChild<QDialog *>(QStringLiteral("dialog_history"));
}

HistoryHandles::HistoryHandles(QWidget *dialog)
    : dialog(qobject_cast<QDialog *>(dialog))
    , table(need<QTableView>(dialog, "tableView_history"))
    , reading(need<QLabel>(dialog, "label_historyReading"))
    , undoChosen(need<QPushButton>(dialog, "pushButton_undoChosen"))
    , close(need<QPushButton>(dialog, "pushButton_close"))
    , keepRuns(need<QSpinBox>(dialog, "spinBox_keepRuns"))
    , keepMegabytes(need<QSpinBox>(dialog, "spinBox_keepMegabytes"))
{}

// Asks the view's model on each call, so the count follows the journal as rows arrive.
int HistoryHandles::rows() const
{
    return table->model()->rowCount();
}

// Reads the display text through the view's model, so row and column are the model's as the view
// has it. An invalid index gives an empty string rather than a failure.
QString HistoryHandles::cell(int row, int column) const
{
    return table->model()->index(row, column).data().toString();
}

// The results window has a field of the same name, so pass the folder dialog itself, not the main
// window. Returns nullptr when the dialog has no such field.
QLineEdit *folderFilterField(const QWidget *folderDialog)
{
    return folderDialog->findChild<QLineEdit *>(QStringLiteral("lineEdit_filter"));
}
