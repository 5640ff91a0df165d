// The fuzzers' properties (fuzz/properties) on every input kept under fuzz/seeds: the hand-made
// seeds and each input a fuzzer found a fault with, so that the fault stays fixed.
#include "properties.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Feeds each kept input file to the property of its target and passes when that returns an empty
// string. propertyHolds_data() makes a row for each file in each target's folder, and
// propertyHolds() reads the file and calls the function by the target's index in kTargets.
class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void propertyHolds_data();
    void propertyHolds();
};

namespace {

using Property = QString (*)(const QByteArray &);

const struct
{
    // Both the folder's name under FUZZ_SEEDS and the first part of the row's name.
    const char *target;
    Property property;
} kTargets[] = {
    {"html", FuzzProperty::html},         {"charset", FuzzProperty::charset},
    {"engine", FuzzProperty::engine},     {"pattern", FuzzProperty::pattern},
    {"pairfile", FuzzProperty::pairfile}, {"jobfile", FuzzProperty::jobfile},
    {"journal", FuzzProperty::journal},
};

} // namespace

void TestFuzzCorpus::propertyHolds_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");

    for (int i = 0; i < int(sizeof kTargets / sizeof *kTargets); ++i) {
        const QDir folder(QStringLiteral(FUZZ_SEEDS "/") + QLatin1String(kTargets[i].target));
        const QStringList names = folder.entryList(QDir::Files, QDir::Name);
        // An empty or missing folder fails here; otherwise its target would go untested without a
        // word.
        QVERIFY2(!names.isEmpty(), qPrintable(folder.path()));
        for (const QString &name : names)
            QTest::addRow("%s/%s", kTargets[i].target, qPrintable(name))
                << i << folder.filePath(name);
    }
}

void TestFuzzCorpus::propertyHolds()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));

    QCOMPARE(kTargets[target].property(file.readAll()), QString());
}

QTEST_MAIN(TestFuzzCorpus)
#include "tst_fuzzcorpus.moc"
