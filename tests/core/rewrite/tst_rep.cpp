// Tests of the start button's worker as its class offers it: the document it names, done() once
// from its own thread with the outcome settled, the reason and the hard-link note. What the
// rewrite itself writes or leaves alone is tested on the rewriter, in tst_rewriter.
#include "rewrite/rep.h"

#include "pairs.h"
#include "testenv.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <unistd.h>

// Runs a Rep, which is a thread, over a page in a temporary folder and compares what it reports
// with the page's bytes afterwards. The data rows choose the state of the page on disk and give
// the outcome and content expected of it. Each row connects to done() before start() and reads the
// results after wait(). The declaration lets Rep::Outcome travel through the columns of the test
// table.
Q_DECLARE_METATYPE(Rep::Outcome)

char *toString(Rep::Outcome outcome)
{
    // Qt Test frees the returned text with delete[], so it has to come from qstrdup(). A failed
    // comparison shows the outcome's number.
    return qstrdup(QByteArray::number(int(outcome)).constData());
}

class TestRep : public QObject
{
    Q_OBJECT

private slots:
    void notStartedIsPending();
    void doneComesOnceFromItsThreadWithTheOutcome_data();
    void doneComesOnceFromItsThreadWithTheOutcome();
    void everyLeftAloneOutcomeHasItsOwnReason();
};

void TestRep::notStartedIsPending()
{
    // The owner is declared first and so destroyed last: both workers leave its child list before
    // it goes, and it never deletes an object on the stack.
    QObject owner;
    const Rep empty(&owner);
    QCOMPARE(empty.parent(), &owner);
    QCOMPARE(empty.documentPath(), QString());
    QCOMPARE(empty.outcome(), Rep::Outcome::Pending);

    const Rep named(QStringLiteral("/docs/page.html"), pairs({{"a", "b"}}), &owner);
    QCOMPARE(named.parent(), &owner);
    QCOMPARE(named.documentPath(), QStringLiteral("/docs/page.html"));
    QCOMPARE(named.outcome(), Rep::Outcome::Pending);
    QVERIFY(named.reason().isEmpty());
    QVERIFY(!named.hadOtherLinks());
}

void TestRep::doneComesOnceFromItsThreadWithTheOutcome_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Rep::Outcome>("outcome");
    QTest::addColumn<QByteArray>("after"); // the page once the worker is done

    QTest::newRow("rewritten") << "page" << Rep::Outcome::Rewritten << QByteArray("<p>b</p>");
    QTest::newRow("rewritten, with another hard link")
        << "linked" << Rep::Outcome::Rewritten << QByteArray("<p>b</p>");
    QTest::newRow("missing") << "missing" << Rep::Outcome::Unreadable << QByteArray();
    // The expected bytes are also the input here: the slot writes them to disk before the run.
    QTest::newRow("GBK page") << "gbk" << Rep::Outcome::CharsetRefused
                              << QTextCodec::codecForName("GBK")->fromUnicode(
                                     QStringLiteral("<title>标题</title><p>a</p>"));
}

void TestRep::doneComesOnceFromItsThreadWithTheOutcome()
{
    QFETCH(QString, kind);
    QFETCH(Rep::Outcome, outcome);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    if (kind == QLatin1String("gbk"))
        QVERIFY(writeFile(path, after));
    else if (kind != QLatin1String("missing"))
        QVERIFY(writeFile(path, "<p>a</p>"));
    if (kind == QLatin1String("linked"))
        QCOMPARE(::link(QFile::encodeName(path).constData(),
                        QFile::encodeName(dir.filePath(QStringLiteral("other.html"))).constData()),
                 0);

    Rep rep(path, pairs({{"a", "b"}, {"标题", "题目"}}));
    // The spy records in the emitting thread, so it needs no event loop, but its count may be read
    // only once the thread has ended.
    QSignalSpy spy(&rep, &Rep::done);
    Rep::Outcome atDone = Rep::Outcome::Pending;
    bool onItsThread = false;
    // The Rep object lives in the test's thread, so an automatic connection would queue this call
    // for an event loop that is not running. A direct one runs inside the worker and sees the
    // outcome at the moment of the signal.
    QObject::connect(
        &rep, &Rep::done, &rep,
        [&](Rep *sender) {
            atDone = sender->outcome();
            onItsThread = QThread::currentThread() == sender;
        },
        Qt::DirectConnection);
    rep.start();
    QVERIFY(rep.wait(120000));

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<Rep *>(), &rep);
    QVERIFY(onItsThread);
    QCOMPARE(atDone, outcome); // settled before done(), not after
    QCOMPARE(rep.outcome(), outcome);
    QCOMPARE(rep.documentPath(), path);
    QCOMPARE(rep.reason().isEmpty(), outcome == Rep::Outcome::Rewritten);
    QCOMPARE(rep.hadOtherLinks(), kind == QLatin1String("linked"));
    QCOMPARE(QFile::exists(path), kind != QLatin1String("missing"));
    QCOMPARE(readFile(path), after);
}

void TestRep::everyLeftAloneOutcomeHasItsOwnReason()
{
    // The run lists these texts next to the documents it left unchanged.
    const QStringList reasons{
        Rep::outcomeText(Rep::Outcome::Unreadable),  Rep::outcomeText(Rep::Outcome::CharsetRefused),
        Rep::outcomeText(Rep::Outcome::ContainsNul), Rep::outcomeText(Rep::Outcome::NotEncodable),
        Rep::outcomeText(Rep::Outcome::NotWritable), Rep::outcomeText(Rep::Outcome::TooLarge),
        Rep::outcomeText(Rep::Outcome::DiskFull),    Rep::outcomeText(Rep::Outcome::NameTooLong),
        Rep::outcomeText(Rep::Outcome::NoThread)};
    for (const QString &reason : reasons)
        QVERIFY(!reason.trimmed().isEmpty());
    // A set drops duplicates, so two outcomes sharing one text would leave 8 entries against the
    // list's 9.
    QCOMPARE(QSet<QString>(reasons.begin(), reasons.end()).size(), reasons.size());
    QVERIFY(Rep::outcomeText(Rep::Outcome::Rewritten).isEmpty());
    QVERIFY(Rep::outcomeText(Rep::Outcome::Pending).isEmpty());
}

QTEST_MAIN(TestRep)
#include "tst_rep.moc"
