// Typed handles on the window's widgets, so tests and benchmarks reach them by member.
#pragma once

#include <QMetaType>
#include <QString>

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTableWidget;
class QWidget;

// The main window's widgets, each found once by its object name: renaming a widget is one edit
// in handles.cpp. A missing widget stops the test with its name rather than a null crash later.
struct WindowHandles
{
    explicit WindowHandles(QWidget *window);

    QTabWidget *modes; // 方式1 / 方式2
    QTabWidget *views; // mode 1's pairs as a table or as two text panes
    QTableWidget *list1;
    QTableWidget *key;
    QTableWidget *matrix;
    QPlainTextEdit *keywordText;
    QPlainTextEdit *replacementText;
    QLabel *summary1;
    QLabel *summary2;
    // Beside each summary line while documents are being collected: 取消加入.
    QPushButton *cancelAdd1;
    QPushButton *cancelAdd2;

    QPushButton *list1Add;
    QPushButton *list1Adds;
    QPushButton *list1Remove;
    QPushButton *list1Clear;
    QPushButton *keyRemove;
    QPushButton *keyClear;
    QPushButton *keyImport;
    QPushButton *keyExport;
    QPushButton *list2Add;
    QPushButton *list2Adds;
    QPushButton *list2RemoveRow;
    QPushButton *list2RemoveColumn;
    QPushButton *list2Clear;
    QAction *matrixImport;
    QAction *matrixExport;
    // The matching options beside each mode's pairs.
    QCheckBox *regex1;
    QCheckBox *caseSensitive1;
    QCheckBox *wholeWord1;
    QCheckBox *regex2;
    QCheckBox *caseSensitive2;
    QCheckBox *wholeWord2;
    QCheckBox *toUtf8; // 转换为 UTF-8, beside the start button
    // The scope (替换范围) beside each mode's pairs: its choice, the attribute names, and
    // whether references match in text.
    QComboBox *scope1;
    QLineEdit *attributes1;
    QCheckBox *entities1;
    QComboBox *scope2;
    QLineEdit *attributes2;
    QCheckBox *entities2;
    QCheckBox *keepLineEnds; // 保留换行符和BOM, beside it

    QPushButton *start;
    QPushButton *preview;
    QPushButton *report;
    QPushButton *undo;
    QPushButton *history; // 替换历史
    QPushButton *stop;
    QPushButton *clearAll;
    QPushButton *saveJob; // 保存任务
    QPushButton *openJob; // 打开任务

    // The summary line under the documents of mode 0 (方式1) or mode 1 (方式2).
    QLabel *summary(int mode) const { return mode == 0 ? summary1 : summary2; }
    QPushButton *cancelAdd(int mode) const { return mode == 0 ? cancelAdd1 : cancelAdd2; }
    QCheckBox *regex(int mode) const { return mode == 0 ? regex1 : regex2; }
    QCheckBox *caseSensitive(int mode) const { return mode == 0 ? caseSensitive1 : caseSensitive2; }
    QCheckBox *wholeWord(int mode) const { return mode == 0 ? wholeWord1 : wholeWord2; }
    QComboBox *scope(int mode) const { return mode == 0 ? scope1 : scope2; }
    QLineEdit *attributes(int mode) const { return mode == 0 ? attributes1 : attributes2; }
    QCheckBox *entities(int mode) const { return mode == 0 ? entities1 : entities2; }
};

// The start button's text once a run is over, which tests and benchmarks wait for.
inline const QString kRunDoneText = QStringLiteral("开始替换(CTRL+SHIFT+H)【替换完成!】");

// One of the window's buttons, for tests that take it from a data table.
using WindowButton = QPushButton *WindowHandles::*;
Q_DECLARE_METATYPE(WindowButton)

// The results window of a preview or a run; it exists once the window first opened it.
struct ResultsHandles
{
    // The window's results dialog, or nullptr while there is none.
    static QDialog *find(const QWidget *window);
    explicit ResultsHandles(QWidget *dialog);

    QDialog *dialog;
    QTableView *table;
    QLabel *totals;
    QLabel *unmatched;
    QComboBox *showing;
    QLineEdit *pathFilter;
    QLabel *diffNotes;
    QPlainTextEdit *diffText;
    QPushButton *runAll;
    QPushButton *runChecked;
    QPushButton *undoChecked; // after a run: the checked documents go back
    QPushButton *exportCsv;
    QPushButton *exportFailed;
    QPushButton *close;
};

// The 替换历史 window; it exists once the window first opened it.
struct HistoryHandles
{
    static QDialog *find(const QWidget *window);
    explicit HistoryHandles(QWidget *dialog);

    QDialog *dialog;
    QTableView *table; // newest run first: time, pairs, pages, state, folders
    int rows() const;
    QString cell(int row, int column) const;
    QLabel *reading; // over the empty table while the journal is read
    QPushButton *undoChosen;
    QPushButton *close;
    QSpinBox *keepRuns;      // what the journal keeps: runs
    QSpinBox *keepMegabytes; // and their size
};

// The offscreen platform warns each time a window shows or is raised that it cannot pass the
// request on: drops those warnings from here on, so that any other warning stands out in the
// log. Call it before the first window is made.
void quietPlatformNoise();

// The folder dialog's file-type field, which the window adds below Qt's own rows.
QLineEdit *folderFilterField(const QWidget *folderDialog);
