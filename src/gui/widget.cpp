// The main window: construction, destruction and the idle/run switch.
#include "widget.h"
#include "ui_widget.h"

#include "collect/collection.h"
#include "report/report.h"
#include "resultsdialog.h"
#include "runcontroller.h"
#include "settings.h"

#include <QHeaderView>
#include <QKeySequence>
#include <QTableWidgetItem>
#include <QTimer>

namespace {
const QString kFirstStore = SettingsFile::modeOne();
const QString kSetGroup = QStringLiteral("set");
} // namespace

Widget::Widget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::Widget)
    , viewSyncArmed(true)
{
    ui->setupUi(this);
    showMaximized();
    setWindowTitle(QStringLiteral("青岚HTML批量替换 V" QINGLAN_VERSION " BY 青岚团队"));

    ui->tabWidget_1->setCurrentIndex(
        readSetting(kFirstStore, kSetGroup, QStringLiteral("way"), QString()).toInt(nullptr, 10));
    ui->tabWidget_2->setCurrentIndex(
        readSetting(kFirstStore, kSetGroup, QStringLiteral("tt"), QString()).toInt(nullptr, 10));

    ui->tableWidget_list1->setMouseTracking(true);
    ui->tableWidget_list2->setMouseTracking(true);

    ui->tableWidget_list1->setRowCount(0);
    ui->tableWidget_list1->setColumnCount(1);
    ui->tableWidget_list1->setHorizontalHeaderLabels({QStringLiteral("文件名")});
    ui->tableWidget_list1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->tableWidget_list1->setShowGrid(true);
    ui->tableWidget_list1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    ui->tableWidget_key->setRowCount(1);
    ui->tableWidget_key->setColumnCount(2);
    ui->tableWidget_key->setHorizontalHeaderLabels(
        {QStringLiteral("被替换关键字"), QStringLiteral("预替换内容")});
    ui->tableWidget_key->setShowGrid(true);
    ui->tableWidget_key->setItem(0, 0, new QTableWidgetItem);
    ui->tableWidget_key->setItem(0, 1, new QTableWidgetItem);
    ui->tableWidget_key->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    ui->tableWidget_list2->setMouseTracking(true);
    ui->tableWidget_list2->setRowCount(1);
    ui->tableWidget_list2->setColumnCount(1);
    ui->tableWidget_list2->setHorizontalHeaderLabels({QStringLiteral("关键字")});
    ui->tableWidget_list2->setShowGrid(true);
    ui->tableWidget_list2->setItem(0, 0, new QTableWidgetItem);
    ui->tableWidget_list2->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    setUpPairLists();
    setUpMatchOptions();
    setUpConversionOption();
    setUpModePanels();
    setUpSummaryLines();
    setUpRuns();
    // Once the window is up: a run cut short last time is offered for settling.
    QTimer::singleShot(0, this, &Widget::checkInterruptedRun);
}

void Widget::setUpModePanels()
{
    panel1.store = SettingsFile::modeOne();
    panel1.checkKey = QStringLiteral("c1");
    panel1.filterKey = QStringLiteral("f1");
    panel1.showList = &Widget::addNameList1;
    panel2.store = SettingsFile::modeTwo();
    panel2.checkKey = QStringLiteral("c2");
    panel2.filterKey = QStringLiteral("f2");
    panel2.showList = &Widget::addNameList2;
}

Widget::~Widget()
{
    // A run may still be under way when the window closes: start nothing new and let the
    // running workers finish their documents, so no file is left half written.
    runs->closeRun();

    writeSetting(kFirstStore, kSetGroup, QStringLiteral("way"),
                 QString::number(ui->tabWidget_1->currentIndex(), 10));
    writeSetting(kFirstStore, kSetGroup, QStringLiteral("tt"),
                 QString::number(ui->tabWidget_2->currentIndex(), 10));

    // An undo question's read is left: its answer is not asked for, the lock goes with us.
    runs->waitForWork();
}

void Widget::setWidgetEnabled(bool enabled)
{
    if (enabled)
        ui->pushButton_replace->setShortcut(
            QKeySequence(QStringLiteral("CTRL+SHIFT+H"), QKeySequence::NativeText));
    widgetIdle = enabled;
    ui->pushButton_ClearAll->setEnabled(enabled);
    // No preview or report while a run rewrites the documents, and no run from the results;
    // no run, preview or job while a list is still being collected either.
    applyCollecting();
    ui->pushButton_report->setEnabled(enabled && runs->lastReport());
    if (resultsDialog)
        resultsDialog->setRunning(!enabled || undoReader);
    ui->pushButton_undo->setEnabled(enabled && !undoReader);
    ui->pushButton_history->setEnabled(enabled);
    ui->pushButton_stop->setEnabled(!enabled);
}

void Widget::on_pushButton_ClearAll_clicked()
{
    on_pushButton_list1_Clear_clicked();
    on_pushButton_key_Clear_clicked();
    on_pushButton_list2_Clear_clicked();
}
