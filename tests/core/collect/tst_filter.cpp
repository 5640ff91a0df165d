// Tests of the file-type filter of the folder walks.
#include "collect/filter.h"

#include <QtTest>

// Each row builds one FileFilter from raw text, then checks the cleaned-up pattern text and the
// names on both sides of the rule.
class TestFilter : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
};

void TestFilter::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("used"); // the patterns as stored
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QStringList>("left");

    // The default is the rule the walk always had: ".html" at the end, case as written.
    QTest::newRow("default") << FileFilter::defaultText() << "*.html"
                             << QStringList{"a.html", "page.old.html"}
                             << QStringList{"A.HTML",  "b.Html", "c.htm",  "d.shtml",
                                            "x.xhtml", "e.txt",  "README", "page.html.bak"};
    // Spaces and separators alone leave no pattern, and the filter then falls back to the default
    // instead of taking nothing.
    QTest::newRow("blank means default")
        << " ;  "
        << "*.html" << QStringList{"a.html"} << QStringList{"c.htm"};
    QTest::newRow("three types, semicolons")
        << "*.html;*.htm;*.shtml"
        << "*.html;*.htm;*.shtml" << QStringList{"a.html", "c.htm", "d.shtml"}
        << QStringList{"f.HTM", "A.HTML", "e.txt"};
    // Spaces and semicolons both separate, and empty pieces vanish. Patterns that differ only in
    // case are kept apart, which is how a user asks for both spellings.
    QTest::newRow("spaces and doubled separators")
        << " *.htm  *.HTM;;*.HTML "
        << "*.htm;*.HTM;*.HTML" << QStringList{"c.htm", "f.HTM", "A.HTML"}
        << QStringList{"a.html", "b.Html"};
    QTest::newRow("repeated pattern once")
        << "*.htm;*.htm"
        << "*.htm" << QStringList{"c.htm"} << QStringList{"a.html"};
    // A pattern must cover the whole name, so xindex.html fails. The "?" needs exactly one
    // character: index.html has its "l", index.htm has nothing left for it.
    QTest::newRow("wildcards inside")
        << "index*.htm? page.html.*"
        << "index*.htm?;page.html.*" << QStringList{"index.html", "index2.htmx", "page.html.bak"}
        << QStringList{"index.htm", "xindex.html", "page.html"};
    // The brackets stand for one letter only, so A.HTML still fails on its capital "TML".
    QTest::newRow("character class")
        << "*.[Hh]tml"
        << "*.[Hh]tml" << QStringList{"a.html", "b.Html"} << QStringList{"A.HTML"};
}

void TestFilter::matches()
{
    QFETCH(QString, text);
    QFETCH(QString, used);
    QFETCH(QStringList, taken);
    QFETCH(QStringList, left);

    const FileFilter filter(text);

    QCOMPARE(filter.text(), used);
    for (const QString &name : taken)
        QVERIFY2(filter.matches(name), qPrintable(name));
    for (const QString &name : left)
        QVERIFY2(!filter.matches(name), qPrintable(name));
}

QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
