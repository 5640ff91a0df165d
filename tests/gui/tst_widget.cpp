// The main window at start: form, texts, shortcuts and remembered choices.
#include "widget.h"

#include "handles.h"
#include "tables.h"
#include "testenv.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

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
};

void TestWidget::firstStartShowsModeOneAndTableView()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    QVERIFY(w.isVisible());
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("青岚HTML批量替换 V3.8 BY ")));
    QVERIFY(w.windowTitle().size() > QStringLiteral("青岚HTML批量替换 V3.8 BY ").size());
    QVERIFY(w.acceptDrops());
    QCOMPARE(ui.modes->currentIndex(), 0);
    QCOMPARE(ui.views->currentIndex(), 0);
    QCOMPARE(ui.modes->tabText(0), QStringLiteral("方式1"));
    QCOMPARE(ui.modes->tabText(1), QStringLiteral("方式2"));
    QCOMPARE(ui.views->tabText(0), QStringLiteral("表格视图"));
    QCOMPARE(ui.views->tabText(1), QStringLiteral("文本视图"));
    QCOMPARE(ui.views->tabPosition(), QTabWidget::South);
    QVERIFY(!ui.modes->acceptDrops());
    // Nothing is written until the window closes.
    QVERIFY(!QFile::exists(dir.filePath("qxhCf")));
}

void TestWidget::formTextsAndShortcuts_data()
{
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
    ScopedWorkDir dir;
    Widget w;

    QObject *object = w.findChild<QObject *>(objectName);
    QVERIFY2(object, qPrintable(objectName));
    const char *property = object->inherits("QGroupBox") ? "title" : "text";
    QCOMPARE(object->property(property).toString(), text);
    if (objectName == "pushButton_ClearAll")
        QCOMPARE(qobject_cast<QPushButton *>(object)->shortcut(), QKeySequence("Ctrl+Shift+C"));
    if (objectName == "pushButton_replace")
        QCOMPARE(qobject_cast<QPushButton *>(object)->shortcut(), QKeySequence("Ctrl+Shift+H"));
}

void TestWidget::tablesStartWithHeadersAndEntryRows()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    QCOMPARE(ui.list1->rowCount(), 0);
    QCOMPARE(ui.list1->columnCount(), 1);
    QCOMPARE(headerTexts(ui.list1), QStringList{"文件名"});
    QCOMPARE(ui.list1->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(ui.list1->hasMouseTracking());

    QCOMPARE(ui.key->rowCount(), 1);
    QCOMPARE(ui.key->columnCount(), 2);
    QCOMPARE(headerTexts(ui.key), (QStringList{"被替换关键字", "预替换内容"}));
    QVERIFY(ui.key->item(0, 0) && ui.key->item(0, 0)->text().isEmpty());
    QVERIFY(ui.key->item(0, 1) && ui.key->item(0, 1)->text().isEmpty());
    QVERIFY(ui.key->editTriggers() != QAbstractItemView::NoEditTriggers);

    QCOMPARE(ui.matrix->rowCount(), 1);
    QCOMPARE(ui.matrix->columnCount(), 1);
    QCOMPARE(headerTexts(ui.matrix), QStringList{"关键字"});
    QVERIFY(ui.matrix->item(0, 0) && ui.matrix->item(0, 0)->text().isEmpty());
    QVERIFY(ui.matrix->hasMouseTracking());
}

void TestWidget::restoresTabsFromSettings_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("tt");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("view");

    QTest::newRow("both second tabs") << "1"
                                      << "1" << 1 << 1;
    QTest::newRow("mode only") << "1"
                               << "0" << 1 << 0;
    QTest::newRow("index past the tabs") << "7"
                                         << "2" << 0 << 0;
    QTest::newRow("negative") << "-1"
                              << "-1" << 0 << 0;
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
    QVERIFY(writeFile(dir.filePath("qxhCf"),
                      QStringLiteral("[set]\nway=%1\ntt=%2\n").arg(way, tt).toUtf8()));

    Widget w;
    const WindowHandles ui(&w);

    QCOMPARE(ui.modes->currentIndex(), mode);
    QCOMPARE(ui.views->currentIndex(), view);
    // Restoring the text view converts nothing: the table keeps its single entry row.
    QCOMPARE(ui.key->rowCount(), 1);
}

void TestWidget::savesBothTabIndexesOnDestruction()
{
    ScopedWorkDir dir;
    {
        Widget w;
        const WindowHandles ui(&w);
        ui.modes->setCurrentIndex(1);
        ui.views->setCurrentIndex(1);
    }

    QSettings stored(dir.filePath("qxhCf"), QSettings::IniFormat);
    QCOMPARE(stored.value("set/way").toString(), QStringLiteral("1"));
    QCOMPARE(stored.value("set/tt").toString(), QStringLiteral("1"));
    QVERIFY(!QFile::exists(dir.filePath("qxwCf")));

    Widget again;
    const WindowHandles uiAgain(&again);
    QCOMPARE(uiAgain.modes->currentIndex(), 1);
    QCOMPARE(uiAgain.views->currentIndex(), 1);
}

void TestWidget::setWidgetEnabledTogglesRunButtons()
{
    ScopedWorkDir dir;
    Widget w;
    const WindowHandles ui(&w);

    QVERIFY(QMetaObject::invokeMethod(&w, "setWidgetEnabled", Q_ARG(bool, false)));
    QVERIFY(!ui.start->isEnabled());
    QVERIFY(!ui.clearAll->isEnabled());
    QVERIFY(ui.list1Add->isEnabled());

    ui.start->setText(QStringLiteral("替换中..."));
    QVERIFY(ui.start->shortcut().isEmpty());
    QVERIFY(QMetaObject::invokeMethod(&w, "setWidgetEnabled", Q_ARG(bool, true)));
    QVERIFY(ui.start->isEnabled());
    QVERIFY(ui.clearAll->isEnabled());
    QCOMPARE(ui.start->shortcut(), QKeySequence("Ctrl+Shift+H"));
}

QTEST_MAIN(TestWidget)
#include "tst_widget.moc"
