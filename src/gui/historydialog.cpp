// The history window over RunHistory; the undo itself is the main window's.
#include "historydialog.h"

#include "offthread.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

HistoryDialog::HistoryDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog_history"));
    setWindowTitle(QStringLiteral("替换历史"));
    setModal(false);
    resize(900, 420);

    auto *hint = new QLabel(
        QStringLiteral("保留最近的替换。撤销一次替换时，其后修改了相同网页文档的替换先被撤销。"),
        this);
    hint->setWordWrap(true);
    table = new QTableWidget(0, 5, this);
    table->setObjectName(QStringLiteral("tableWidget_history"));
    table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("替换"),
                                      QStringLiteral("网页文档"), QStringLiteral("状态"),
                                      QStringLiteral("文件夹")});
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    reading = new QLabel(QStringLiteral("正在读取替换历史……"), table->viewport());
    reading->setObjectName(QStringLiteral("label_historyReading"));
    auto *over = new QVBoxLayout(table->viewport());
    over->addWidget(reading, 0, Qt::AlignCenter);
    reading->hide();

    undoChosen = new QPushButton(QStringLiteral("撤销所选替换"), this);
    undoChosen->setObjectName(QStringLiteral("pushButton_undoChosen"));
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("pushButton_close"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(undoChosen);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);

    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { updateButton(); });
    connect(undoChosen, &QPushButton::clicked, this, [this] {
        const int row = table->currentRow();
        if (row >= 0 && row < runs.size())
            emit undoRequested(runs.at(row).folder);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    refresh();
}

HistoryDialog::~HistoryDialog()
{
    if (reader)
        reader->wait();
}

void HistoryDialog::refresh()
{
    if (reader) {
        readAgain = true; // one table, one reader: the newer read follows this one
        return;
    }
    const int row = table->currentRow();
    if (row >= 0 && row < runs.size())
        chosen = runs.at(row).folder;
    runs.clear();
    table->setRowCount(0);
    reading->show();
    updateButton();
    // Up to twenty runs' manifests: not on the window's thread.
    auto read = std::make_shared<QVector<RunSummary>>();
    reader = offThread(
        this,
        [read] {
            holdReadForTests();
            *read = RunHistory::list();
        },
        [this, read] {
            reader = nullptr;
            if (readAgain) {
                readAgain = false;
                refresh();
                return;
            }
            fill(std::move(*read));
        });
}

void HistoryDialog::fill(QVector<RunSummary> read)
{
    reading->hide();
    runs = std::move(read);
    std::reverse(runs.begin(), runs.end()); // the newest, most likely wanted, on top
    table->setRowCount(runs.size());
    int select = runs.isEmpty() ? -1 : 0;
    for (int i = 0; i < runs.size(); ++i) {
        const RunSummary &run = runs.at(i);
        const QString texts[] = {RunHistory::timeText(run.time), RunHistory::pairsText(run.pairs),
                                 QString::number(run.pages), RunHistory::stateText(run.state),
                                 run.folders.join(QStringLiteral("、"))};
        for (int c = 0; c < 5; ++c) {
            auto *item = new QTableWidgetItem(texts[c]);
            item->setToolTip(c == 1   ? RunHistory::pairsText(run.pairs, 50)
                             : c == 0 ? run.id
                                      : texts[c]);
            if (c == 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(i, c, item);
        }
        if (run.folder == chosen)
            select = i;
    }
    table->resizeColumnsToContents();
    table->setColumnWidth(1, qMin(table->columnWidth(1), 360));
    if (select >= 0)
        table->selectRow(select);
    updateButton();
}

void HistoryDialog::setBusy(bool on)
{
    busy = on;
    updateButton();
}

void HistoryDialog::updateButton()
{
    const int row = table->currentRow();
    undoChosen->setEnabled(!busy && row >= 0 && row < runs.size() && runs.at(row).undoable());
}
