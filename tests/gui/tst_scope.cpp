// Tests of the scope (替换范围) in the window: remembered per mode with its attribute names,
// applied by both modes, and bad attribute names refused before anything runs.
#include "driver.h"
#include "testwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

// Drives the real window to check how the choice of scope is kept and obeyed. Each test builds its
// own window, picks the scope by combo index (1 is page text only, 2 is attribute values only),
// and judges the outcome by the settings files or by the bytes of the pages on disk. Documents are
// dropped and pairs typed before start is clicked, and the result is awaited, because a run may
// end after the click has returned.
class TestScope : public QObject
{
    Q_OBJECT

private slots:
    void rememberedPerMode();
    void modeOneKeepsToText();
    void modeTwoKeepsToNamedAttributes();
    void badAttributeNameRefused();
};

void TestScope::rememberedPerMode()
{
    ScopedWorkDir dir;
    {
        // The block ends the first window before its files are read, so what it stores on closing
        // is covered too.
        TestWindow win(dir);
        for (int mode = 0; mode < 2; ++mode) {
            QCOMPARE(win.ui.scope(mode)->currentText(), QStringLiteral("整个文档"));
            QVERIFY(!win.ui.attributes(mode)->isEnabled());
            QVERIFY(!win.ui.entities(mode)->isEnabled());
        }
        // The modes get different indexes, 1 here and 2 for mode 2, so a mix-up of the two stores
        // would show in the comparisons below.
        win.ui.scope1->setCurrentIndex(1);
        QVERIFY(win.ui.entities1->isEnabled());
        win.ui.entities1->setChecked(true);
        win.ui.scope2->setCurrentIndex(2);
        QVERIFY(win.ui.attributes2->isEnabled());
        win.ui.attributes2->setText("href,src");
    }
    QSettings one(dir.filePath("qxhCf"), QSettings::IniFormat);
    QSettings two(dir.filePath("qxwCf"), QSettings::IniFormat);
    QCOMPARE(one.value("options/scope").toString(), QStringLiteral("1"));
    QCOMPARE(one.value("options/entities").toString(), QStringLiteral("1"));
    QCOMPARE(two.value("options/scope").toString(), QStringLiteral("2"));
    QCOMPARE(two.value("options/attributes").toString(), QStringLiteral("href,src"));

    const TestWindow again(dir);
    QCOMPARE(again.ui.scope1->currentText(), QStringLiteral("仅网页文字"));
    QVERIFY(again.ui.entities1->isChecked());
    QCOMPARE(again.ui.scope2->currentText(), QStringLiteral("仅属性值"));
    QCOMPARE(again.ui.attributes2->text(), QStringLiteral("href,src"));
}

void TestScope::modeOneKeepsToText()
{
    TestWindow win;
    const QString page = win.doc("a.html", "<img src=\"qinglan.png\" alt=\"青岚\">\r\n"
                                           "<p>青岚 &copy; 2019</p><!-- 青岚 -->\r\n");
    QVERIFY(dropFiles(win.w, {page}));
    // Row 0 holds the keyword of row 1 inside its own. Were 青岚 replaced first, the text would read
    // 青山 and the longer keyword would find nothing. Its © meets &copy; in the page only because
    // entities are switched on.
    typePair(win.ui.key, 0, "青岚 © 2019", "青山 © 2026");
    typePair(win.ui.key, 1, "青岚", "青山");
    win.ui.scope1->setCurrentIndex(1);
    win.ui.entities1->setChecked(true);
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(page), QByteArray("<img src=\"qinglan.png\" alt=\"青岚\">\n"
                                        "<p>青山 © 2026</p><!-- 青岚 -->\n"));
}

void TestScope::modeTwoKeepsToNamedAttributes()
{
    TestWindow win;
    const QString a = win.doc("a/index.html", "<a href=\"old.cn\" title=\"old.cn\">old.cn</a>");
    const QString b = win.doc("b/index.html", "<img src=old.cn/x.png alt=old.cn>");
    win.ui.modes->setCurrentIndex(1);
    QVERIFY(dropFiles(win.w, {a, b}));
    // Column 0 is the keyword; a, dropped first, takes column 1, and b takes column 2.
    win.ui.matrix->setItem(0, 0, new QTableWidgetItem("old.cn"));
    win.ui.matrix->setItem(0, 1, new QTableWidgetItem("a.cn"));
    win.ui.matrix->setItem(0, 2, new QTableWidgetItem("b.cn"));
    win.ui.scope2->setCurrentIndex(2);
    // Capitals, a full-width comma and a blank must all be accepted: href changes in a and src in
    // b, while title, alt and the link text stay.
    win.ui.attributes2->setText("HREF， src");
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.ui.start->text(), kRunDoneText);
    QCOMPARE(readFile(a), QByteArray("<a href=\"a.cn\" title=\"old.cn\">old.cn</a>"));
    QCOMPARE(readFile(b), QByteArray("<img src=b.cn/x.png alt=old.cn>"));
}

void TestScope::badAttributeNameRefused()
{
    TestWindow win;
    const QString page = win.doc("a.html", "<a href=x>x</a>");
    QVERIFY(dropFiles(win.w, {page}));
    typePair(win.ui.key, 0, "x", "y");
    win.ui.scope1->setCurrentIndex(2);
    // The equals sign is what makes this name invalid.
    win.ui.attributes1->setText("href=");
    win.modal.expectBoxes();
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.boxes.size(), 1);
    QCOMPARE(win.modal.boxes.first().title, QStringLiteral("属性名有误"));
    QVERIFY2(win.modal.boxes.first().text.contains(QStringLiteral("“href=”不是属性名")),
             qPrintable(win.modal.boxes.first().text));
    QCOMPARE(win.modal.unexpected, QStringList());
    // The keyword x is the whole href value, so unchanged bytes show that no replacement took
    // place.
    QCOMPARE(readFile(page), QByteArray("<a href=x>x</a>"));
}

QTEST_MAIN(TestScope)
#include "tst_scope.moc"
