// The main window at start: form, texts, shortcuts and remembered choices.
#include "widget.h"

#include "tables.h"
#include "testenv.h"
#include "testwindow.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// Checks a freshly built main window from outside: captions, tables, shortcuts and the tab choices
// kept in the qxhCf settings file. Tests build their own TestWindow and read its widgets through
// win.ui and win.w, so state does not leak between them. Where the settings file matters, a
// ScopedWorkDir is created first and handed to the window, which lets a test write the file
// beforehand or read it afterwards. Slots ending in _data fill the rows that QTest feeds, one call
// per row, to the slot of the same name.
class TestWidget : public QObject
{
    Q_OBJECT

private slots:
    void firstStartShowsModeOneAndTableView();
    void formTextsAndShortcuts_data();
    void formTextsAndShortcuts();
    void tablesStartWithHeadersAndEntryRows();
    void restoresTabsFromSettings_data();
    void restoresTabsFromSettings();
    void savesBothTabIndexesOnDestruction();
    void setWidgetEnabledTogglesRunButtons();
    void onlyThePlatformsNoiseIsDropped();
};

void TestWidget::firstStartShowsModeOneAndTableView()
{
    TestWindow win;

    QVERIFY(win.w->isVisible());
    // The bit test passes even if other window state flags are set alongside the maximized one.
    QVERIFY(win.w->windowState() & Qt::WindowMaximized);
    QVERIFY(win.w->windowTitle().startsWith(QStringLiteral("青岚HTML批量替换 V3.8 BY ")));
    // Together with the prefix check this demands that some text follows "BY ", without fixing
    // what it is.
    QVERIFY(win.w->windowTitle().size() > QStringLiteral("青岚HTML批量替换 V3.8 BY ").size());
    QVERIFY(win.w->acceptDrops());
    QCOMPARE(win.ui.modes->currentIndex(), 0);
    QCOMPARE(win.ui.views->currentIndex(), 0);
    QCOMPARE(win.ui.modes->tabText(0), QStringLiteral("方式1"));
    QCOMPARE(win.ui.modes->tabText(1), QStringLiteral("方式2"));
    QCOMPARE(win.ui.views->tabText(0), QStringLiteral("表格视图"));
    QCOMPARE(win.ui.views->tabText(1), QStringLiteral("文本视图"));
    QCOMPARE(win.ui.views->tabPosition(), QTabWidget::South);
    // Qt offers a drop to the nearest parent that accepts it when the child does not, so drops
    // over the tabs reach the window.
    QVERIFY(!win.ui.modes->acceptDrops());
    // Nothing is written until the window closes.
    QVERIFY(!QFile::exists(win.dir.filePath("qxhCf")));
}

void TestWidget::formTextsAndShortcuts_data()
{
    // Column names and types must match the QFETCH lines of formTextsAndShortcuts, which look them
    // up by name while the test runs.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("clear all") << "pushButton_ClearAll"
                               << "全部清空(CTRL+SHIFT+C)";
    QTest::newRow("start") << "pushButton_replace"
                           << "开始替换(CTRL+SHIFT+H)";
    QTest::newRow("group 1") << "groupBox"
                             << "1、添加HTML网页文档列表";
    QTest::newRow("list1 adds") << "pushButton_list1_Adds"
                                << "添加目录";
    QTest::newRow("list1 add") << "pushButton_list1_Add"
                               << "添加文件";
    QTest::newRow("list1 remove") << "pushButton_list1_Remove"
                                  << "删除选中";
    QTest::newRow("list1 clear") << "pushButton_list1_Clear"
                                 << "清空列表";
    QTest::newRow("group 2") << "groupBox_2"
                             << "2、添加关键字";
    QTest::newRow("key remove") << "pushButton_key_Remove"
                                << "删除选中行";
    QTest::newRow("key clear") << "pushButton_key_Clear"
                               << "清空列表";
    QTest::newRow("key import") << "pushButton_key_Import"
                                << "导入关键字";
    QTest::newRow("key export") << "pushButton_key_Export"
                                << "导出关键字";
    QTest::newRow("label 3") << "label_3"
                             << "被替换关键字";
    QTest::newRow("label 4") << "label_4"
                             << "欲替换内容";
    QTest::newRow("mode 1 text")
        << "label"
        << "方式一：多个文件相同文本替换成相同文本  多个纯文本中的A全部替换成B 相同内容";
    QTest::newRow("list2 remove row") << "pushButton_list2_RemoveRow"
                                      << "删除选中行";
    QTest::newRow("list2 clear") << "pushButton_list2_Clear"
                                 << "清空列表";
    // The compiler joins the two literals into one string, so the two spaces that end the first
    // belong to the compared text.
    QTest::newRow("mode 2 text") << "label_2"
                                 << "方式二：多个文件相同文本分别替换成不同文本  "
                                    "多个纯文本中的A分别替换成B、C、D... 不同内容";
    QTest::newRow("list2 remove column") << "pushButton_list2_RemoveColumn"
                                         << "删除选中列";
    QTest::newRow("list2 add") << "pushButton_list2_Add"
                               << "添加文件";
    QTest::newRow("list2 adds") << "pushButton_list2_Adds"
                                << "添加目录";
}

void TestWidget::formTextsAndShortcuts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    TestWindow win;

    // The search is recursive and by object name, so a widget renamed in the form compiles but
    // fails on the next line, which prints the missing name.
    QObject *object = win.w->findChild<QObject *>(objectName);
    QVERIFY2(object, qPrintable(objectName));
    // A QGroupBox keeps its caption in "title", while the labels and buttons in the rows use
    // "text". A wrong property name would read as an empty string and fail the comparison.
    const char *property = object->inherits("QGroupBox") ? "title" : "text";
    QCOMPARE(object->property(property).toString(), text);
    // The key names inside the caption are plain text and bind nothing, so the real shortcut is
    // compared separately for the two buttons that have one.
    if (objectName == "pushButton_ClearAll")
        QCOMPARE(qobject_cast<QPushButton *>(object)->shortcut(), QKeySequence("Ctrl+Shift+C"));
    if (objectName == "pushButton_replace")
        QCOMPARE(qobject_cast<QPushButton *>(object)->shortcut(), QKeySequence("Ctrl+Shift+H"));
}

void TestWidget::tablesStartWithHeadersAndEntryRows()
{
    TestWindow win;

    QCOMPARE(win.ui.list1->rowCount(), 0);
    QCOMPARE(win.ui.list1->columnCount(), 1);
    QCOMPARE(headerTexts(win.ui.list1), QStringList{"文件名"});
    QCOMPARE(win.ui.list1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(win.ui.list1->hasMouseTracking());

    QCOMPARE(win.ui.key->rowCount(), 1);
    QCOMPARE(win.ui.key->columnCount(), 2);
    // The extra parentheses keep the comma between the two headers from splitting the macro's
    // arguments.
    QCOMPARE(headerTexts(win.ui.key), (QStringList{"被替换关键字", "预替换内容"}));
    // item() returns null for a cell that was never given an item. Testing the pointer first
    // proves that the entry row holds real, blank items and keeps text() from being called on
    // null.
    QVERIFY(win.ui.key->item(0, 0) && win.ui.key->item(0, 0)->text().isEmpty());
    QVERIFY(win.ui.key->item(0, 1) && win.ui.key->item(0, 1)->text().isEmpty());
    QVERIFY(win.ui.key->editTriggers() != QAbstractItemView::NoEditTriggers);

    QCOMPARE(win.ui.matrix->rowCount(), 1);
    QCOMPARE(win.ui.matrix->columnCount(), 1);
    QCOMPARE(headerTexts(win.ui.matrix), QStringList{"关键字"});
    QVERIFY(win.ui.matrix->item(0, 0) && win.ui.matrix->item(0, 0)->text().isEmpty());
    QVERIFY(win.ui.matrix->hasMouseTracking());
}

void TestWidget::restoresTabsFromSettings_data()
{
    // The stored values are strings because some rows hold text that is no number; mode and view
    // are the tab indexes expected after the start.
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("tt");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("view");

    QTest::newRow("both second tabs") << "1"
                                      << "1" << 1 << 1;
    QTest::newRow("mode only") << "1"
                               << "0" << 1 << 0;
    // Both tab widgets have the indexes 0 and 1, so 2 is the first value out of range and 7 lies
    // well beyond it. Both must fall back to the first tab.
    QTest::newRow("index past the tabs") << "7"
                                         << "2" << 0 << 0;
    QTest::newRow("negative") << "-1"
                              << "-1" << 0 << 0;
    // "1x" checks that a leading digit is not enough: it must give index 0, not 1.
    QTest::newRow("no number") << "abc"
                               << "1x" << 0 << 0;
    QTest::newRow("empty") << ""
                           << "" << 0 << 0;
}

void TestWidget::restoresTabsFromSettings()
{
    QFETCH(QString, way);
    QFETCH(QString, tt);
    QFETCH(int, mode);
    QFETCH(int, view);
    ScopedWorkDir dir;
    // The file must be complete before the window is built below, since the tabs are checked
    // without any further action. The row "mode only" writes way=1 and tt=0, which should open the
    // second mode tab and the first view tab.
    QVERIFY(writeFile(dir.filePath("qxhCf"),
                      QStringLiteral("[set]\nway=%1\ntt=%2\n").arg(way, tt).toUtf8()));

    TestWindow win(dir);

    QCOMPARE(win.ui.modes->currentIndex(), mode);
    QCOMPARE(win.ui.views->currentIndex(), view);
    // Restoring the text view converts nothing: the table keeps its single entry row.
    QCOMPARE(win.ui.key->rowCount(), 1);
}

void TestWidget::savesBothTabIndexesOnDestruction()
{
    ScopedWorkDir dir;
    {
        // The inner block destroys the window before the file is read. Without it the indexes
        // would not be saved yet when QSettings opens the file.
        TestWindow win(dir);
        win.ui.modes->setCurrentIndex(1);
        win.ui.views->setCurrentIndex(1);
    }

    QSettings stored(dir.filePath("qxhCf"), QSettings::IniFormat);
    QCOMPARE(stored.value("set/way").toString(), QStringLiteral("1"));
    QCOMPARE(stored.value("set/tt").toString(), QStringLiteral("1"));
    QVERIFY(!QFile::exists(dir.filePath("qxwCf")));

    // A second window on the same directory closes the circle: what the destructor wrote must also
    // be accepted by the code that restores it.
    const TestWindow again(dir);
    QCOMPARE(again.ui.modes->currentIndex(), 1);
    QCOMPARE(again.ui.views->currentIndex(), 1);
}

void TestWidget::setWidgetEnabledTogglesRunButtons()
{
    TestWindow win;

    // The call goes by name through the meta-object and returns false if no invokable method
    // matches, so QVERIFY also catches a renamed or changed setWidgetEnabled.
    QVERIFY(QMetaObject::invokeMethod(win.w, "setWidgetEnabled", Q_ARG(bool, false)));
    QVERIFY(!win.ui.start->isEnabled());
    QVERIFY(!win.ui.clearAll->isEnabled());
    // Only the run buttons are switched off; adding files to the first list stays possible.
    QVERIFY(win.ui.list1Add->isEnabled());

    // Qt's setText replaces a button's shortcut with the mnemonic found in the new text. This text
    // has no ampersand, so the shortcut becomes empty, and enabling the buttons again has to bring
    // Ctrl+Shift+H back.
    win.ui.start->setText(QStringLiteral("替换中..."));
    QVERIFY(win.ui.start->shortcut().isEmpty());
    QVERIFY(QMetaObject::invokeMethod(win.w, "setWidgetEnabled", Q_ARG(bool, true)));
    QVERIFY(win.ui.start->isEnabled());
    QVERIFY(win.ui.clearAll->isEnabled());
    QCOMPARE(win.ui.start->shortcut(), QKeySequence("Ctrl+Shift+H"));
}

void TestWidget::onlyThePlatformsNoiseIsDropped()
{
    TestWindow win;
    win.w->raise(); // the offscreen platform warns, and the test log does not show it

    // Any other warning still reaches the test log: QTest sees it, or this test fails.
    QTest::ignoreMessage(QtWarningMsg, "This plugin does support everything");
    // The text is close to the platform plugin's own complaint about unsupported calls, so a
    // filter that matches too loosely would swallow it. The expectation has to be registered
    // before the warning is sent, and QTest fails the test if the message does not arrive.
    qWarning("This plugin does support everything");
    QTest::ignoreMessage(QtWarningMsg, "a warning of the program's own");
    qWarning("a warning of the program's own");
}

// Supplies main() and the application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWidget)
#include "tst_widget.moc"
