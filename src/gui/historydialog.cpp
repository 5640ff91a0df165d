// The history window over RunHistory; the undo itself is the main window's.
#include "historydialog.h"

#include "journal/prune.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

// The kept runs, newest first, as the history table shows them.
class RunHistoryModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The reset makes the view drop its current row and selection, and replacing runs invalidates
    // pointers handed out by run(). Callers that want the choice to survive must note its folder
    // first, as refresh() does.
    void setRuns(QVector<RunSummary> read)
    {
        beginResetModel();
        runs = std::move(read);
        std::reverse(runs.begin(), runs.end()); // the newest, most likely wanted, on top
        endResetModel();
    }
    // The pointer leads into runs and holds until the next setRuns(). An invalid index has row -1,
    // which gives null here, so data() and chosenRun() need no check of their own.
    const RunSummary *run(int row) const
    {
        return row >= 0 && row < runs.size() ? &runs.at(row) : nullptr;
    }
    // Finds a run again after a new read, when its row may have shifted; -1 when the folder is no
    // longer listed.
    int rowOf(const QString &folder) const
    {
        for (int i = 0; i < runs.size(); ++i) {
            if (runs.at(i).folder == folder)
                return i;
        }
        return -1;
    }

    int rowCount(const QModelIndex &parent) const override
    {
        // A flat table: cells have no children, so a valid parent gets no rows.
        return parent.isValid() ? 0 : runs.size();
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 5; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The order here must match the cases in data() and the 5 in columnCount() and in the
        // range check below. The literals are decoded as UTF-8 bytes.
        static const char *const titles[] = {"时间", "替换", "网页文档", "状态", "文件夹"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
            return QString::fromUtf8(titles[section]);
        return QVariant();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const RunSummary *r = run(index.row());
        if (!r)
            return QVariant();
        const int column = index.column();
        if (role == Qt::TextAlignmentRole && column == 2)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ToolTipRole && column == 0)
            return r->id;
        if (role == Qt::ToolTipRole && column == 1)
            return RunHistory::pairsText(r->pairs, 50);
        // Tooltips of columns 2 to 4 get past this check and show the cell's own text, which helps
        // where a column is too narrow for its folders.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return QVariant();
        switch (column) {
        case 0:
            return RunHistory::timeText(r->time);
        case 1:
            return RunHistory::pairsText(r->pairs);
        case 2:
            return QString::number(r->pages);
        case 3:
            return RunHistory::stateText(*r);
        case 4:
            return r->folders.join(QStringLiteral("、"));
        }
        return QVariant();
    }

private:
    // Newest first, so the index in here is the table's row.
    QVector<RunSummary> runs;
};

HistoryDialog::HistoryDialog(QWidget *parent)
    : QDialog(parent)
    , model(new RunHistoryModel(this))
{
    setObjectName(QStringLiteral("dialog_history"));
    setWindowTitle(QStringLiteral("替换历史"));
    setModal(false);
    resize(900, 420);

    auto *hint = new QLabel(
        QStringLiteral("保留最近的替换。撤销一次替换时，其后修改了相同网页文档的替换先被撤销。"),
        this);
    hint->setWordWrap(true);
    // What the journal keeps: a new run drops the oldest beyond these, asking first when one
    // of them can still be undone.
    keepRuns = new QSpinBox(this);
    keepRuns->setObjectName(QStringLiteral("spinBox_keepRuns"));
    // setRange() lifts the box from its initial 0 to 1, which counts as a value change;
    // valueChanged is connected further down, so building the window saves nothing.
    keepRuns->setRange(1, JournalLimits::kMaxRuns);
    keepMegabytes = new QSpinBox(this);
    keepMegabytes->setObjectName(QStringLiteral("spinBox_keepMegabytes"));
    keepMegabytes->setRange(1, JournalLimits::kMaxMegabytes);
    keepMegabytes->setSuffix(QStringLiteral(" MB"));
    keepRuns->setEnabled(false); // until they are read
    keepMegabytes->setEnabled(false);
    auto *limits = new QHBoxLayout;
    limits->addWidget(new QLabel(QStringLiteral("保留最近"), this));
    limits->addWidget(keepRuns);
    limits->addWidget(new QLabel(QStringLiteral("次替换，撤销记录最多"), this));
    limits->addWidget(keepMegabytes);
    limits->addWidget(new QLabel(
        QStringLiteral("（开始替换时删除超出的较早替换，仍可撤销的先询问；最近一次总是保留）"),
        this));
    limits->addStretch(1);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("tableView_history"));
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    reading = new QLabel(QStringLiteral("正在读取替换历史……"), table->viewport());
    reading->setObjectName(QStringLiteral("label_historyReading"));
    // The layout sits on the viewport, not on the dialog, so the label stays centred over the
    // rows' area when the table is resized.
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
    layout->addLayout(limits);
    layout->addWidget(table, 1);
    layout->addLayout(buttons);

    // Must come after setModel(), which gives the view a new selection model; a connection to an
    // earlier one would miss the selections made here.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButton(); });
    connect(undoChosen, &QPushButton::clicked, this, [this] {
        if (const RunSummary *run = chosenRun())
            emit undoRequested(run->folder);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    for (QSpinBox *box : {keepRuns, keepMegabytes})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { saveLimits(); });
    refresh();
}

HistoryDialog::~HistoryDialog()
{
    // A read under way is left (it holds only its own); the limits being saved are finished.
    Tasks::wait(saver);
}

// One save runs at a time, and changes made meanwhile are merged. Going from 20 to 23 in three
// quick steps starts a save of 21; 22 and 23 merely set saveAgain, and one more save then writes
// 23, because the boxes are read anew.
void HistoryDialog::saveLimits()
{
    if (saver) {
        saveAgain = true;
        return;
    }
    // Copied out of the boxes here, since the work runs off the window's thread and must not touch
    // widgets.
    JournalLimits limits;
    limits.runs = keepRuns->value();
    limits.megabytes = keepMegabytes->value();
    auto saved = std::make_shared<Status>();
    saver = Tasks::start(
        this, Tasks::Kind::Write, [limits, saved] { *saved = limits.save(); },
        [this, saved](const QString &failure) {
            // Cleared before the repeat below, which would otherwise take the early return and set
            // saveAgain again.
            saver = nullptr;
            // Two kinds of failure meet here: the task's own, given as text, and the one save()
            // returned in its Status. The task's text is shown first if there is one.
            if (!failure.isEmpty() || !*saved)
                QMessageBox::warning(this, QStringLiteral("警告"),
                                     QStringLiteral("无法保存撤销记录的保留设置：%1")
                                         .arg(failure.isEmpty() ? saved->text() : failure),
                                     QMessageBox::Ok, QMessageBox::NoButton);
            // The flag is taken down before the call, so a change during the next save can raise
            // it again.
            if (std::exchange(saveAgain, false))
                saveLimits();
        });
}

void HistoryDialog::refresh()
{
    if (reader) {
        readAgain = true; // one table, one reader: the newer read follows this one
        return;
    }
    // Noted before the model is emptied, which loses the current row. With no row chosen, the
    // folder noted earlier stays, and fill() tries that one.
    if (const RunSummary *run = chosenRun())
        chosen = run->folder;
    model->setRuns({});
    reading->show();
    // A model reset clears the selection without a selectionChanged signal, so the button has to
    // be updated by hand.
    updateButton();
    // Up to twenty runs' manifests: not on the window's thread.
    auto read = std::make_shared<QVector<RunSummary>>();
    auto limits = std::make_shared<JournalLimits>();
    reader = Tasks::start(
        this, Tasks::Kind::Read,
        [read, limits] {
            holdDiskForTests();
            *read = RunHistory::list();
            *limits = JournalLimits::load();
        },
        [this, read, limits](const QString &failure) {
            reader = nullptr;
            // The finished read is already out of date: its runs, limits and failure are dropped,
            // and the limit boxes stay as they are until the next read is in.
            if (readAgain) {
                readAgain = false;
                refresh();
                return;
            }
            // As read, not as a change to save; a change being saved is newer.
            for (QSpinBox *box : {keepRuns, keepMegabytes}) {
                // Setting a value would otherwise reach saveLimits() and write back what was just
                // read.
                box->blockSignals(true);
                box->setEnabled(true);
            }
            if (!saver) {
                keepRuns->setValue(limits->runs);
                keepMegabytes->setValue(limits->megabytes);
            }
            for (QSpinBox *box : {keepRuns, keepMegabytes})
                box->blockSignals(false);
            // Runs after a failure too, and before the warning: it hides the reading label, which
            // would otherwise stay up behind the message box.
            fill(std::move(*read));
            if (!failure.isEmpty())
                QMessageBox::warning(this, QStringLiteral("警告"),
                                     QStringLiteral("无法读取替换历史：%1").arg(failure),
                                     QMessageBox::Ok, QMessageBox::NoButton);
        });
}

void HistoryDialog::fill(QVector<RunSummary> read)
{
    reading->hide();
    model->setRuns(std::move(read));
    table->resizeColumnsToContents();
    // Long pair texts would push the other columns out of view: a fitted width of 500 becomes 360,
    // one of 200 stays. It has to follow the fitting, which sets the width anew.
    table->setColumnWidth(1, qMin(table->columnWidth(1), 360));
    // A chosen run found at row 3 gives 3; one that is gone gives max(-1, 0) = 0, the newest run;
    // an empty table gives -1 and selects nothing.
    const int select = qMax(model->rowOf(chosen), model->rowCount(QModelIndex()) > 0 ? 0 : -1);
    if (select >= 0)
        table->selectRow(select);
    updateButton();
}

// Null while the table is empty or has no current row. Use the result at once: the next setRuns()
// invalidates it.
const RunSummary *HistoryDialog::chosenRun() const
{
    return model->run(table->currentIndex().row());
}

// The flag is kept apart from the button, so a refresh or a new selection meanwhile cannot enable
// undo while busy is set.
void HistoryDialog::setBusy(bool on)
{
    busy = on;
    updateButton();
}

// The one place that sets the button's state, so whatever changes busy, the rows or the selection
// has to end up here.
void HistoryDialog::updateButton()
{
    const RunSummary *run = chosenRun();
    undoChosen->setEnabled(!busy && run && run->undoable());
}
