// Documents joining a mode's list: each once, and a line under the list saying what an
// addition left out.
#include "ui_widget.h"
#include "widget.h"

#include "collect/collection.h"
#include "ops/runops.h"
#include "runcontroller.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace {

// Paints a summary line on one line, cut with "…" where it does not fit; the label's text
// stays whole, for the tooltip and for whoever reads it.
class ElidingPainter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto *label = static_cast<QLabel *>(watched);
        QPainter painter(label);
        const QRect area = label->contentsRect();
        const QString shown
            = label->fontMetrics().elidedText(label->text(), Qt::ElideRight, area.width());
        label->style()->drawItemText(
            &painter, area,
            int(QStyle::visualAlignment(label->layoutDirection(), label->alignment())),
            label->palette(), label->isEnabled(), shown, label->foregroundRole());
        return true;
    }
};

} // namespace

void Widget::setUpSummaryLines()
{
    // Two clicks aimed at the buttons above must not land on a line that just appeared: the
    // line has its room, one line high, from the start, and never asks for more width.
    auto *painter = new ElidingPainter(this);
    panel1.summary = ui->label_summary1;
    panel2.summary = ui->label_summary2;
    const struct
    {
        ModePanel &panel;
        const char *name;
    } lines[] = {{panel1, "pushButton_list1_CancelAdd"}, {panel2, "pushButton_list2_CancelAdd"}};
    for (const auto &line : lines) {
        QLabel *label = line.panel.summary;
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        policy.setRetainSizeWhenHidden(true);
        label->setSizePolicy(policy);
        const int height = label->fontMetrics().height() + 2 * label->margin();
        label->setFixedHeight(height);
        label->installEventFilter(painter);

        // The line shares its row with the button that cancels a collection under way, flat
        // and one line high so that showing it moves nothing.
        auto *grid = qobject_cast<QGridLayout *>(label->parentWidget()->layout());
        const int index = grid ? grid->indexOf(label) : -1;
        if (index < 0)
            continue;
        int row, column, rows, columns;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        auto *strip = new QWidget(label->parentWidget());
        auto *layout = new QHBoxLayout(strip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        grid->removeWidget(label);
        layout->addWidget(label, 1);
        line.panel.cancelAdd = new QPushButton(QStringLiteral("取消加入"), strip);
        line.panel.cancelAdd->setObjectName(QLatin1String(line.name));
        line.panel.cancelAdd->setFlat(true);
        line.panel.cancelAdd->setFixedHeight(height);
        line.panel.cancelAdd->setToolTip(QStringLiteral("停止查找文档，列表保持加入前的样子"));
        line.panel.cancelAdd->setVisible(false);
        layout->addWidget(line.panel.cancelAdd);
        strip->setFixedHeight(height);
        grid->addWidget(strip, row, column, rows, columns);
        connect(line.panel.cancelAdd, &QPushButton::clicked, this, [this] {
            if (collection)
                collection->cancel();
        });
    }
}

void Widget::setSummary(QLabel *label, const QString &line, const QString &details)
{
    label->setText(line);
    label->setToolTip(summaryToolTip(line, details));
}

bool Widget::isCollecting() const
{
    return collection != nullptr;
}

void Widget::applyCollecting()
{
    // Nothing that reads or replaces the lists while one of them is still growing, and one
    // pair, matrix or job file read or written at a time, with nothing that would meet it.
    const bool collecting = collection != nullptr;
    const bool reading = fileWork == FileWork::Reading;
    const bool noFile = fileWork == FileWork::None;
    const bool free = !collecting && noFile;
    for (QPushButton *adder : {ui->pushButton_list1_Add, ui->pushButton_list1_Adds,
                               ui->pushButton_list2_Add, ui->pushButton_list2_Adds})
        adder->setEnabled(!collecting && !reading);
    ui->pushButton_replace->setEnabled(free && widgetIdle && !undoReader);
    // While a preview is under way its button stops it.
    ui->pushButton_preview->setEnabled((free && widgetIdle) || (runs && runs->previewing()));
    ui->pushButton_openJob->setEnabled(free && widgetIdle);
    ui->pushButton_saveJob->setEnabled(free);
    ui->pushButton_key_Import->setEnabled(noFile);
    ui->pushButton_key_Export->setEnabled(noFile);
    for (QAction *action : ui->tableWidget_list2->actions()) {
        if (action->objectName() == QLatin1String("action_list2_Import"))
            action->setEnabled(free);
        else if (action->objectName() == QLatin1String("action_list2_Export"))
            action->setEnabled(noFile);
    }
    // What a file being read replaces stays as it is until the file is in: the pairs of both
    // modes (the text view too) and the matrix.
    ui->tabWidget_2->setEnabled(!reading);
    ui->tableWidget_list2->setEnabled(!reading);
}

bool Widget::collect(QVector<CollectPart> parts, ModePanel &panel, Addition addition,
                     std::function<void()> done)
{
    if (collection)
        return false; // the adders and drops wait for the one under way
    // The duplicates are sorted out beside the walk too, against the list as it is now.
    collection.reset(new Collection(std::move(parts), panel.names, documentAliases));
    collection->setAvoid(protectedFolders());
    QLabel *label = panel.summary;
    QPushButton *cancel = panel.cancelAdd;
    // A cancelled addition leaves the line as it was.
    const QString lineBefore = label->text();
    const QString tipBefore = label->toolTip();
    const bool shownBefore = !label->isHidden();
    const auto showFound = [this, label](int documents) {
        setSummary(label, QStringLiteral("正在查找文档……已找到 %1 个").arg(documents), QString());
    };
    showFound(0);
    label->setVisible(true);
    if (cancel)
        cancel->setVisible(true);
    applyCollecting();
    connect(collection.get(), &Collection::progress, this, showFound);
    connect(collection.get(), &Collection::finished, this,
            [=, &panel, addition = std::move(addition), done = std::move(done)]() mutable {
                // Deleted once its signal is through.
                Collection *finished = collection.release();
                finished->setParent(this);
                finished->deleteLater();
                if (cancel)
                    cancel->setVisible(false);
                applyCollecting();
                if (finished->cancelled()) {
                    label->setText(lineBefore);
                    label->setToolTip(tipBefore);
                    label->setVisible(shownBefore);
                    if (!finished->failure().isEmpty())
                        QMessageBox::warning(
                            this, QStringLiteral("警告"),
                            QStringLiteral("未能加入文档：%1").arg(finished->failure()),
                            QMessageBox::Ok, QMessageBox::NoButton);
                    return;
                }
                admit(*finished, panel, &addition);
                showAddition(panel, addition);
                if (done)
                    done();
            });
    // On the window's pool: dropped with the rest of its reads when it closes.
    Collection *walking = collection.get();
    collection->start([walking](std::function<void()> work) {
        Tasks::start(walking, Tasks::Kind::Read, std::move(work), [](const QString &) {});
    });
    return true;
}

void Widget::admit(const Collection &finished, ModePanel &panel, Addition *addition)
{
    // The folders walked, so a job file can walk them again.
    QVector<JobFile::Folder> &folders = panel.jobFolders;
    QStringList *list = &panel.names;
    for (const CollectPart &part : finished.parts()) {
        for (const CollectItem &item : part.items) {
            const QString path = item.path.isEmpty() ? item.url.toLocalFile() : item.path;
            if (!item.walkIfFolder || path.isEmpty() || !QFileInfo(path).isDir())
                continue;
            const JobFile::Folder folder{QDir::cleanPath(QFileInfo(path).absoluteFilePath()),
                                         part.filter.text(), !part.onlyRoot};
            if (!folders.contains(folder))
                folders.append(folder);
        }
    }

    // Rows removed meanwhile may make room for what was counted as listed: count again.
    WalkResult found = finished.found();
    int duplicates = finished.duplicates();
    if (*list != finished.listed() || documentAliases != finished.aliases()) {
        found = finished.all();
        duplicates = dropListed(*list, documentAliases, &found);
    }
    addition->count(found);
    addition->duplicates += duplicates;
    addition->added += found.paths.size();
    list->append(found.paths);
    for (int i = 0; i < found.paths.size(); ++i)
        if (found.keys.at(i) != found.paths.at(i))
            documentAliases.insert(found.paths.at(i), found.keys.at(i));
        else if (!documentAliases.isEmpty())
            documentAliases.remove(found.paths.at(i));
}

void Widget::showAddition(ModePanel &panel, const Addition &addition)
{
    (this->*panel.showList)();
    panel.summaryTail = additionTail(addition);
    panel.summaryDetails = additionDetails(addition);
    setSummary(panel.summary, summaryLine(panel.names.size(), panel.summaryTail),
               panel.summaryDetails);
    panel.summary->setVisible(true);
}

void Widget::refreshSummaries()
{
    for (ModePanel *mode : {&panel1, &panel2}) {
        if (mode->names.isEmpty())
            mode->jobFolders.clear();
        if (mode->summaryTail.isEmpty())
            continue;
        if (mode->names.isEmpty()) {
            // An emptied list is back where it started: nothing left to report.
            mode->summaryTail.clear();
            mode->summaryDetails.clear();
            mode->summary->clear();
            mode->summary->setToolTip(QString());
            mode->summary->setVisible(false);
            continue;
        }
        setSummary(mode->summary, summaryLine(mode->names.size(), mode->summaryTail),
                   mode->summaryDetails);
    }
}
