// Tests that Qt's own dialogs and buttons speak the user's language.
#include "translations.h"
#include "widget.h"

#include "testenv.h"
#include "testwindow.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void standardDialogsFollowTheLocale_data();
    void standardDialogsFollowTheLocale();
};

namespace {

// A button's text without its mnemonic: "选择(&C)" reads "选择", "&Choose" reads "Choose".
QString shown(const QAbstractButton *button)
{
    QString text = button->text();
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
    return text.remove(QLatin1Char('&'));
}

} // namespace

void TestTranslations::standardDialogsFollowTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<QStringList>("folderButtons");
    QTest::addColumn<QString>("okButton");

    QTest::newRow("Chinese, China") << "zh_CN" << true << QStringList{"选择", "取消"} << "确定";
    // Qt ships no English catalogue: its source texts are English.
    QTest::newRow("English") << "en_US" << false << QStringList{"Choose", "Cancel"} << "OK";
}

void TestTranslations::standardDialogsFollowTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, translated);
    QFETCH(QStringList, folderButtons);
    QFETCH(QString, okButton);
    ScopedWorkDir dir;
    QTranslator *translator = installQtTranslations(QLocale(locale));
    QCOMPARE(translator != nullptr, translated);
    TestWindow win(dir);

    QStringList seenButtons;
    win.modal.expect([&](QWidget *m) {
        if (auto *box = m->findChild<QDialogButtonBox *>())
            for (QAbstractButton *button : box->buttons())
                seenButtons << shown(button);
        if (auto *dialog = qobject_cast<QDialog *>(m))
            dialog->reject();
    });
    QString seenOk;
    win.modal.expect([&](QWidget *m) {
        if (auto *box = qobject_cast<QMessageBox *>(m)) {
            seenOk = shown(box->button(QMessageBox::Ok));
            box->button(QMessageBox::Ok)->click();
        }
    });
    QTest::mouseClick(win.ui.list1Adds, Qt::LeftButton);
    // An empty list refuses the run with a warning box.
    QTest::mouseClick(win.ui.start, Qt::LeftButton);
    QTRY_COMPARE(win.modal.pending(), 0);
    QCOMPARE(win.modal.unexpected, QStringList());

    QCOMPARE(seenButtons, folderButtons);
    QCOMPARE(seenOk, okButton);
    // The program's own texts stay as they are.
    QCOMPARE(win.ui.list1Adds->text(), QStringLiteral("添加目录"));
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

QTEST_MAIN(TestTranslations)
#include "tst_translations.moc"
