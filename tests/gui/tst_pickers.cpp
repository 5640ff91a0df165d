// Tests of the four file and folder pickers, driven through their real dialogs.
#include "widget.h"

#include "debuglog.h"
#include "driver.h"
#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <optional>

// Drives the window's file and folder pickers in both modes and checks what each dialog offered,
// what was listed and what was stored. A test first queues its replies with answer(), then click()
// presses the button, and the queued handler fills a Seen while the dialog is open; the checks
// follow once click() has returned. Replies are used in the order queued, so that order must match
// the clicks. The folder tests also read one settings file per mode through stored(), and some
// reopen the window to see that choices last.
class TestPickers : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the private slots itself. A slot ending in _data only fills the table of rows,
    // and the slot it is named after then runs once for each row.
    void filePickers_data();
    void filePickers();
    void folderPickers_data();
    void folderPickers();
    void folderOptionSurvivesRestartPerMode();
    void storedOptionSetsTheBox_data();
    void storedOptionSetsTheBox();
    void filterIsRememberedPerMode();
    void mixedSiteIsCompleteOnceTheFilterSaysSo();
};

namespace {

// optionBox() finds the check box by this exact text, so a different label in the picker makes the
// checks on hasOption fail.
const QString kOption = QStringLiteral("包含子目录文件");
const QString kFolderTitle = QStringLiteral("选择HTML文档所在目录:");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// What a dialog looked like when it came up. The handlers only record and answer: an
// assertion inside them would leave the dialog open.
struct Seen
{
    // Stays false when the handler never ran or the modal window was something else, so the
    // defaults below cannot pass for a recorded dialog.
    bool isFileDialog = false;
    QWidget *parent = nullptr;
    QString title;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::Options options;
    QString directory;
    QStringList nameFilters;
    QString selectedNameFilter;
    bool hasOption = false;
    bool optionChecked = false;
    // Row, column, row span, column span in the dialog's grid of the line that holds the
    // option and the file-type field side by side.
    QVector<int> optionCell;
    bool hasFilter = false;
    QString filter;
    QString filterTip;
    QStringList selected; // what the dialog reported just before it was accepted
};

QCheckBox *optionBox(QFileDialog *dialog)
{
    for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
        if (box->text() == kOption)
            return box;
    // Null marks a dialog without the option, as the file pickers are. answer() then leaves
    // hasOption and hasFilter false and ignores tick and types.
    return nullptr;
}

// Records the dialog into *seen. Sets the option box when tick has a value and the
// file-type field when types has one. Accepts with folder as the current directory and
// names typed into the file name field, or cancels when folder is empty.
void answer(ModalAnswerer *modal, Seen *seen, std::optional<bool> tick, const QString &folder,
            const QString &typed = QString(), std::optional<QString> types = std::nullopt)
{
    // The lambda copies its arguments because it runs after answer() has returned. seen is copied
    // as a pointer only, so the Seen must live until the dialog has been answered.
    modal->expect([=](QWidget *m) {
        auto *dialog = qobject_cast<QFileDialog *>(m);
        seen->isFileDialog = dialog != nullptr;
        if (!dialog) {
            m->close();
            return;
        }
        // The state is read before the reply changes it, so filter and optionChecked hold what the
        // dialog first showed. Only selected is read after the changes.
        seen->parent = dialog->parentWidget();
        seen->title = dialog->windowTitle();
        seen->fileMode = dialog->fileMode();
        seen->options = dialog->options();
        seen->directory = dialog->directory().absolutePath();
        seen->nameFilters = dialog->nameFilters();
        seen->selectedNameFilter = dialog->selectedNameFilter();
        if (QCheckBox *box = optionBox(dialog)) {
            seen->hasOption = true;
            seen->optionChecked = box->isChecked();
            auto *field = folderFilterField(dialog);
            auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
            // The option and the field sit in a nested layout that is one item of the grid. The
            // loop looks for the item whose layout holds both and notes its cell; if they are
            // apart, optionCell stays empty and the comparison in folderPickers() fails.
            for (int index = 0; grid && index < grid->count(); ++index) {
                QLayout *line = grid->itemAt(index)->layout();
                if (!line || line->indexOf(box) < 0 || !field || line->indexOf(field) < 0)
                    continue;
                int row, column, rowSpan, columnSpan;
                grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
                seen->optionCell = {row, column, rowSpan, columnSpan};
            }
            if (field) {
                seen->hasFilter = true;
                seen->filter = field->text();
                seen->filterTip = field->toolTip();
                if (types)
                    field->setText(*types);
            }
            // Without a value the box stays as the dialog set it up, which lets a test see that a
            // stored choice is carried on.
            if (tick)
                box->setChecked(*tick);
        }
        // Cancelling comes after the box and the field are set, so a test can check that both are
        // kept even when nothing is picked.
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        // The directory is set first because the typed names are relative to it.
        dialog->setDirectory(folder);
        if (!typed.isEmpty())
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(typed);
        seen->selected = dialog->selectedFiles();
        // QFileDialog hides its accept(); the dialog's own checks still run through it.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// A stored option; a key without group is one of the check boxes.
QVariant stored(const QString &file, const QString &key)
{
    // "c1" becomes "check/c1", while "filter/f1" already has its group and is used as it is.
    const QString path = key.contains(QLatin1Char('/')) ? key : QStringLiteral("check/") + key;
    // An absent key gives an invalid QVariant, not an empty string;
    // folderOptionSurvivesRestartPerMode() relies on the difference.
    return QSettings(file, QSettings::IniFormat).value(path);
}

// WindowButton points to a member of WindowHandles, so a data row can name a button before any
// window exists. Any button other than these two counts as mode 2.
bool isModeOne(WindowButton button)
{
    return button == &WindowHandles::list1Add || button == &WindowHandles::list1Adds;
}

QString summary(const TestWindow &win, bool modeOne)
{
    return win.ui.summary(modeOne ? 0 : 1)->text();
}

// Clicks a picker button on its own mode's page.
void click(TestWindow &win, WindowButton button)
{
    win.ui.modes->setCurrentIndex(isModeOne(button) ? 0 : 1);
    QTest::mouseClick(win.ui.*button, Qt::LeftButton);
    waitForCollection(win.w); // what was picked is collected beside the window
}

// The file names the mode shows: the rows of mode 1, the document headers of mode 2.
QStringList shown(const TestWindow &win, bool modeOne)
{
    // The first header of the matrix belongs to the keyword column, so mid(1) leaves one name for
    // each document, and an empty list when there is none.
    return modeOne ? columnTexts(win.ui.list1, 0) : headerTexts(win.ui.matrix).mid(1);
}

} // namespace

void TestPickers::filePickers_data()
{
    QTest::addColumn<WindowButton>("button");
    QTest::addColumn<QString>("title");

    QTest::newRow("mode 1") << &WindowHandles::list1Add << "选择HTML文档:";
    QTest::newRow("mode 2") << &WindowHandles::list2Add << "选择纯HTML文档:";
}

void TestPickers::filePickers()
{
    QFETCH(WindowButton, button);
    QFETCH(QString, title);
    const bool modeOne = isModeOne(button);
    TestWindow win;
    const QString page = win.dir.filePath("docs/b.html");
    const QString notes = win.dir.filePath("docs/a.txt");
    QVERIFY(writeFile(page, "<p>b</p>"));
    QVERIFY(writeFile(notes, "a"));

    Seen first, second, cancelled;
    // Any file goes in under the first filter, in the order chosen; a second pick appends.
    answer(&win.modal, &first, std::nullopt, win.dir.filePath("docs"), "\"b.html\" \"a.txt\"");
    answer(&win.modal, &second, std::nullopt, win.dir.filePath("docs"), "b.html");
    answer(&win.modal, &cancelled, std::nullopt, QString());
    click(win, button);
    click(win, button);
    click(win, button);
    // Nothing pending means that each reply met a dialog, and an empty unexpected list that no
    // other modal window came up.
    QCOMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.unexpected, QStringList());

    for (const Seen *seen : {&first, &second, &cancelled}) {
        QVERIFY(seen->isFileDialog);
        QCOMPARE(seen->parent, win.w);
        QCOMPARE(seen->title, title);
        QCOMPARE(seen->fileMode, QFileDialog::ExistingFiles);
        // No option is set here. The folder pickers do set one, DontUseNativeDialog, as their
        // extra box and field need Qt's own dialog and its layout.
        QCOMPARE(seen->options, QFileDialog::Options());
        // Always the working directory, whatever folder the last pick used.
        QCOMPARE(seen->directory, win.dir.path());
        QCOMPARE(seen->nameFilters, (QStringList{"所有文件(*.*)", "网页文档(*.html)"}));
        QCOMPARE(seen->selectedNameFilter, QStringLiteral("所有文件(*.*)"));
        QVERIFY(!seen->hasOption);
    }
    // The order is the one typed, not the sorted one: b.html comes before a.txt.
    QCOMPARE(first.selected, (QStringList{page, notes}));
    QCOMPARE(second.selected, QStringList{page});

    // A file picked again is not listed twice.
    const QStringList paths{page, notes};
    QCOMPARE(shown(win, modeOne), fileNames(paths));
    if (modeOne)
        QCOMPARE(rowTooltips(win.ui.list1), paths);
    // This is still the text of the second pick: b.html was listed already, so 0 were added and 1
    // was known. The cancelled third dialog left it alone.
    QCOMPARE(summary(win, modeOne), QStringLiteral("共 2 个文档；本次加入 0 个，1 个已在列表中"));
}

void TestPickers::folderPickers_data()
{
    QTest::addColumn<WindowButton>("button");
    QTest::addColumn<bool>("subFolders");

    QTest::newRow("mode 1, own files") << &WindowHandles::list1Adds << false;
    QTest::newRow("mode 1, sub-folders") << &WindowHandles::list1Adds << true;
    QTest::newRow("mode 2, own files") << &WindowHandles::list2Adds << false;
    QTest::newRow("mode 2, sub-folders") << &WindowHandles::list2Adds << true;
}

void TestPickers::folderPickers()
{
    QFETCH(WindowButton, button);
    QFETCH(bool, subFolders);
    const bool modeOne = isModeOne(button);
    TestWindow win;
    const QString folder = win.dir.filePath("docs");
    const QString a = folder + "/a.html";
    const QString b = folder + "/sub/b.html";
    QVERIFY(writeFile(a, "a"));
    QVERIFY(writeFile(b, "b"));
    // Does not fit the default filter, so it is the one document that the summary reports as
    // skipped.
    QVERIFY(writeFile(folder + "/c.txt", "c"));
    // Something listed already: the folder's documents come after it.
    const QString earlier = win.dir.filePath("earlier.html");
    // The drop goes to the mode in view, so the page is chosen before it.
    win.ui.modes->setCurrentIndex(modeOne ? 0 : 1);
    QVERIFY(dropFiles(win.w, {earlier}));

    Seen seen;
    answer(&win.modal, &seen, subFolders, folder);
    // Logging starts after the drop, so nothing logged for earlier.html by the drop itself gets
    // into debugLines.
    DebugLog log;
    click(win, button);
    const QStringList debugLines = log.lines();
    QCOMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.unexpected, QStringList());

    QVERIFY(seen.isFileDialog);
    QCOMPARE(seen.parent, win.w);
    QCOMPARE(seen.title, kFolderTitle);
    QCOMPARE(seen.fileMode, QFileDialog::Directory);
    QVERIFY(seen.options.testFlag(QFileDialog::DontUseNativeDialog));
    QCOMPARE(seen.directory, win.dir.path());
    QVERIFY(seen.hasOption);
    QVERIFY(!seen.optionChecked); // first use: nothing stored yet
    // Row 4, column 0, one row high and five columns wide. The vector would be empty if the box
    // and the field did not share a line.
    QCOMPARE(seen.optionCell, (QVector<int>{4, 0, 1, 5}));
    QVERIFY(seen.hasFilter);
    QCOMPARE(seen.filter, QStringLiteral("*.html"));
    QVERIFY2(seen.filterTip.contains("*.html;*.htm;*.shtml"), qPrintable(seen.filterTip));
    QCOMPARE(seen.selected, QStringList{folder});

    const QStringList paths = subFolders ? QStringList{earlier, a, b} : QStringList{earlier, a};
    QCOMPARE(shown(win, modeOne), fileNames(paths));
    if (modeOne)
        QCOMPARE(rowTooltips(win.ui.list1), paths);

    // The folder, the folders entered, the size of the whole list (mode 1), every path.
    QStringList expected{quoted(folder)};
    if (subFolders)
        expected << "Entry Dir " + quoted(folder + "/sub");
    if (modeOne)
        expected << QStringLiteral("File Number: %1").arg(paths.size());
    // The whole list is logged, earlier.html included. Mode 1 with sub-folders gives 6 lines: the
    // folder, the sub-folder, "File Number: 3" and three paths. Mode 2 without sub-folders gives
    // 3: the folder and two paths.
    for (const QString &path : paths)
        expected << quoted(path);
    QCOMPARE(debugLines, expected);

    // earlier.html was there before the pick, so one less than the total was added: 3 listed and 2
    // added with sub-folders, 2 and 1 without.
    QCOMPARE(summary(win, modeOne),
             QStringLiteral("共 %1 个文档；本次加入 %2 个，跳过 1 个不符合文件类型（*.txt 1）")
                 .arg(paths.size())
                 .arg(paths.size() - 1));

    // Each mode has its own file and its own keys. An accepted dialog stores the option and the
    // filter even when both still have their first values, "0" and "*.html".
    const QString store = win.dir.filePath(modeOne ? "qxhCf" : "qxwCf");
    QCOMPARE(stored(store, modeOne ? "c1" : "c2").toString(), subFolders ? "1" : "0");
    QCOMPARE(stored(store, modeOne ? "filter/f1" : "filter/f2").toString(), "*.html");
    QVERIFY(!QFile::exists(win.dir.filePath(modeOne ? "qxwCf" : "qxhCf")));
}

void TestPickers::folderOptionSurvivesRestartPerMode()
{
    TestWindow win;
    const QString first = win.dir.filePath("qxhCf");
    const QString second = win.dir.filePath("qxwCf");
    // The box as each dialog came up: s1 mode 1 off, then ticked. After a restart, s2 mode 1 on;
    // s3 mode 2 off, then ticked; s4 mode 1 on, then cleared. After another restart, s5 mode 1 off
    // and s6 mode 2 on.
    Seen s1, s2, s3, s4, s5, s6;

    // Ticked, then cancelled: stored all the same, nothing added.
    answer(&win.modal, &s1, true, QString());
    click(win, &WindowHandles::list1Adds);
    QCOMPARE(stored(first, "c1").toString(), QStringLiteral("1"));
    QVERIFY(!QFile::exists(second));
    QCOMPARE(win.ui.list1->rowCount(), 0);

    win.reopen();
    answer(&win.modal, &s2, std::nullopt, QString());
    answer(&win.modal, &s3, true, QString());
    answer(&win.modal, &s4, false, QString());
    click(win, &WindowHandles::list1Adds);
    click(win, &WindowHandles::list2Adds);
    click(win, &WindowHandles::list1Adds);
    QCOMPARE(stored(first, "c1").toString(), QStringLiteral("0"));
    QCOMPARE(stored(second, "c2").toString(), QStringLiteral("1"));
    // Neither file may hold the other mode's key, or one mode's choice could be taken for the
    // other's.
    QVERIFY(!stored(first, "c2").isValid());
    QVERIFY(!stored(second, "c1").isValid());

    win.reopen();
    answer(&win.modal, &s5, std::nullopt, QString());
    answer(&win.modal, &s6, std::nullopt, QString());
    click(win, &WindowHandles::list1Adds);
    click(win, &WindowHandles::list2Adds);
    QCOMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.unexpected, QStringList());

    const QVector<const Seen *> all{&s1, &s2, &s3, &s4, &s5, &s6};
    QVector<bool> checked;
    for (const Seen *seen : all) {
        QVERIFY(seen->hasOption);
        checked << seen->optionChecked;
    }
    QCOMPARE(checked, (QVector<bool>{false, true, false, true, false, true}));
    QCOMPARE(win.ui.list1->rowCount(), 0);
    // The one column left is the keyword column, so no document was added to mode 2.
    QCOMPARE(win.ui.matrix->columnCount(), 1);
}

void TestPickers::storedOptionSetsTheBox_data()
{
    QTest::addColumn<WindowButton>("button");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("checked");

    QTest::newRow("mode 1, 1") << &WindowHandles::list1Adds << "qxhCf"
                               << "c1"
                               << "1" << true;
    // A number other than 0 ticks the box, so 2 and -1 act like 1. Text that is no number, or an
    // empty value, leaves it clear.
    QTest::newRow("mode 1, any other number") << &WindowHandles::list1Adds << "qxhCf"
                                              << "c1"
                                              << "2" << true;
    QTest::newRow("mode 1, 0") << &WindowHandles::list1Adds << "qxhCf"
                               << "c1"
                               << "0" << false;
    QTest::newRow("mode 1, no number") << &WindowHandles::list1Adds << "qxhCf"
                                       << "c1"
                                       << "yes" << false;
    QTest::newRow("mode 2, negative") << &WindowHandles::list2Adds << "qxwCf"
                                      << "c2"
                                      << "-1" << true;
    QTest::newRow("mode 2, empty") << &WindowHandles::list2Adds << "qxwCf"
                                   << "c2"
                                   << "" << false;
}

void TestPickers::storedOptionSetsTheBox()
{
    QFETCH(WindowButton, button);
    QFETCH(QString, store);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, checked);
    TestWindow win;
    // The window already exists when the file is written, so the rows that expect a tick pass only
    // if the stored value is read later than the window's construction.
    QVERIFY(writeFile(win.dir.filePath(store),
                      QStringLiteral("[check]\n%1=%2\n").arg(key, value).toUtf8()));

    Seen seen;
    answer(&win.modal, &seen, std::nullopt, QString());
    click(win, button);

    QVERIFY(seen.hasOption);
    QCOMPARE(seen.optionChecked, checked);
    // Written back as the box stood.
    QCOMPARE(stored(win.dir.filePath(store), key).toString(),
             checked ? QStringLiteral("1") : QStringLiteral("0"));
}

void TestPickers::filterIsRememberedPerMode()
{
    TestWindow win;
    QVERIFY(writeFile(win.dir.filePath("docs/a.html"), "a"));
    QVERIFY(writeFile(win.dir.filePath("docs/b.htm"), "b"));
    Seen s1, s2, s3, s4, s5;

    // Spaces separate as well as ";"; a cancelled dialog keeps what was typed.
    answer(&win.modal, &s1, std::nullopt, win.dir.filePath("docs"), QString(), "*.html  *.htm");
    answer(&win.modal, &s2, std::nullopt, QString(), QString(), "*.shtml");
    click(win, &WindowHandles::list1Adds);
    click(win, &WindowHandles::list2Adds);
    QCOMPARE(shown(win, true), (QStringList{"a.html", "b.htm"}));
    // The two spaces typed between the types come back as one semicolon, so what is stored is the
    // tidied list and not the text as typed.
    QCOMPARE(stored(win.dir.filePath("qxhCf"), "filter/f1").toString(), "*.html;*.htm");
    QCOMPARE(stored(win.dir.filePath("qxwCf"), "filter/f2").toString(), "*.shtml");

    win.reopen();
    // A field left blank means the default.
    answer(&win.modal, &s3, std::nullopt, QString(), QString(), " ");
    answer(&win.modal, &s4, std::nullopt, QString());
    answer(&win.modal, &s5, std::nullopt, QString());
    click(win, &WindowHandles::list1Adds);
    click(win, &WindowHandles::list2Adds);
    click(win, &WindowHandles::list1Adds);
    QCOMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.unexpected, QStringList());

    // filter was read before the reply typed anything, so from s3 on it shows what the last dialog
    // of that mode stored. s5 shows the default again because s3 left the field blank.
    QCOMPARE(s1.filter, QStringLiteral("*.html"));
    QCOMPARE(s3.filter, QStringLiteral("*.html;*.htm"));
    QCOMPARE(s4.filter, QStringLiteral("*.shtml"));
    QCOMPARE(s5.filter, QStringLiteral("*.html"));
}

void TestPickers::mixedSiteIsCompleteOnceTheFilterSaysSo()
{
    // 294 pages in 12 folders: 183 ".html", 80 ".htm", 31 ".shtml".
    TestWindow win;
    const QString site = win.dir.filePath("site");
    for (int i = 0; i < 294; ++i) {
        // i from 0 to 182 gives 183 html pages, 183 to 262 gives 80 htm and 263 to 293 gives 31
        // shtml. i % 12 spreads them over part0 to part11.
        const char *suffix = i < 183 ? "html" : i < 263 ? "htm" : "shtml";
        QVERIFY(writeFile(QStringLiteral("%1/part%2/page%3.%4")
                              .arg(site)
                              .arg(i % 12)
                              .arg(i)
                              .arg(QLatin1String(suffix)),
                          "<p>京ICP备08012345号</p>"));
    }
    Seen first, second;

    // The pages lie one level below site, so without the tick none of them would be found.
    answer(&win.modal, &first, true, site);
    click(win, &WindowHandles::list1Adds);
    QCOMPARE(win.ui.list1->rowCount(), 183);
    QCOMPARE(summary(win, true),
             QStringLiteral("共 183 个文档；本次加入 183 个，跳过 111 个不符合文件类型（*.htm 80，"
                            "*.shtml 31）"));

    // No tick is given: the box must still be on from the first pick for this one to reach the
    // sub-folders.
    answer(&win.modal, &second, std::nullopt, site, QString(), "*.html;*.htm;*.shtml");
    click(win, &WindowHandles::list1Adds);
    QCOMPARE(win.ui.list1->rowCount(), 294);
    // The second pick meets all 294 pages again: 183 are listed already, and the 80 + 31 = 111
    // skipped before are now added.
    QCOMPARE(summary(win, true),
             QStringLiteral("共 294 个文档；本次加入 111 个，183 个已在列表中"));
    // Every page once: their names are all different.
    const QStringList names = columnTexts(win.ui.list1, 0);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 294);
}

// Supplies main() with an application object. The .moc file is included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
