// The rows of the mode-1 keyword table and the mode-2 matrix: order check and entry row.
#include "entryrows.h"

#include "tablecells.h"

#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QMessageBox>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>

bool refuseBelowEmptyKeyword(QWidget *parent, QTableWidget *table, QTableWidgetItem *item)
{
    // In the matrix, a document column that never got items can have become the keyword
    // column: its missing cells count as empty.
    const int row = item->row();
    if (row == 0 || !cellText(table, row - 1, 0).isEmpty())
        return false;
    QMessageBox::warning(parent, QStringLiteral("警告"),
                         QStringLiteral("上一条[被替换关键字]为空,请补充!"), QMessageBox::Ok,
                         QMessageBox::NoButton);
    item->setText(QString());
    return true;
}

void appendEntryRow(QTableWidget *table)
{
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    for (int column = 0; column < table->columnCount(); ++column)
        table->setItem(row, column, new QTableWidgetItem);
}

void removeCurrentRow(QTableWidget *table)
{
    const int row = table->currentRow();
    if (row == -1)
        return;
    const bool entryRow = row == table->rowCount() - 1;
    table->removeRow(row);
    if (entryRow && table->rowCount() > 0)
        appendEntryRow(table);
}

namespace {

// How many BulkTableChanges are open on a table: only the outermost sizes the columns.
const char kBulkDepth[] = "qinglan_bulkDepth";

// Label widths as the sum of their characters' advances, each character measured once:
// shaping thousands of labels one by one holds the window for tens of milliseconds. A label
// with marks, surrogates or right-to-left letters, whose characters need not add up, is
// measured whole.
class LabelWidths
{
public:
    explicit LabelWidths(const QFontMetrics &metrics)
        : metrics(metrics)
    {}

    int width(const QString &text)
    {
        int sum = 0;
        for (const QChar c : text) {
            if (c.isSurrogate() || c.isMark() || c.direction() == QChar::DirR
                || c.direction() == QChar::DirAL)
                return metrics.horizontalAdvance(text);
            auto known = advances.constFind(c);
            if (known == advances.constEnd())
                known = advances.insert(c, metrics.horizontalAdvance(c));
            sum += known.value();
        }
        return sum;
    }

private:
    const QFontMetrics metrics;
    QHash<QChar, int> advances;
};

} // namespace

BulkTableChange::BulkTableChange(QTableWidget *table)
    : table(table)
    , updates(table->updatesEnabled())
    , blocked(table->blockSignals(true))
    , outermost(table->property(kBulkDepth).toInt() == 0)
{
    table->setProperty(kBulkDepth, table->property(kBulkDepth).toInt() + 1);
    table->setUpdatesEnabled(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

BulkTableChange::~BulkTableChange()
{
    table->blockSignals(blocked);
    table->setProperty(kBulkDepth, table->property(kBulkDepth).toInt() - 1);
    if (!outermost)
        return; // the outer change sizes once, when all of it is in
    QHeaderView *header = table->horizontalHeader();
    if (table->columnCount() <= kMeasuredColumns) {
        header->setSectionResizeMode(QHeaderView::ResizeToContents); // sizes every section once
    } else {
        // Measuring every cell of thousands of columns would hold the window for seconds: the
        // labels set the widths, and an edited column fits its cells (fitEditedColumn).
        LabelWidths widths(header->fontMetrics());
        const int margin
            = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem *label = table->horizontalHeaderItem(column);
            const int width = label ? widths.width(label->text()) + 2 * margin : 0;
            header->resizeSection(column, qMax(width, header->minimumSectionSize()));
        }
        // The first column (the matrix's keywords) fits what it holds, which the labels of
        // the others do not tell; the table measures only the rows in view.
        table->resizeColumnToContents(0);
    }
    table->setUpdatesEnabled(updates);
}

namespace {

// For a block of cells or labels the model's notices are held back: each would reach the view
// and the header (a rectangle to repaint, a section to look at) one cell at a time. The sizes
// of the table are not changed meanwhile, so the one notice at the end is all they need.
class HeldNotices
{
public:
    explicit HeldNotices(QTableWidget *table)
        : model(table->model())
        , blocked(model->blockSignals(true))
    {}
    ~HeldNotices() { model->blockSignals(blocked); }
    HeldNotices(const HeldNotices &) = delete;
    HeldNotices &operator=(const HeldNotices &) = delete;

    QAbstractItemModel *const model;

private:
    const bool blocked;
};

} // namespace

void fillRows(QTableWidget *table, const QVector<QStringList> &rows, int first)
{
    placeRows(table, rowItems(rows, table->columnCount()), first);
}

QVector<QTableWidgetItem *> rowItems(const QVector<QStringList> &rows, int columns)
{
    QVector<QTableWidgetItem *> items;
    items.reserve((rows.size() + 1) * columns);
    for (int row = 0; row <= rows.size(); ++row) {
        const QStringList &cells = row < rows.size() ? rows.at(row) : QStringList();
        for (int column = 0; column < columns; ++column)
            items.append(new QTableWidgetItem(cells.value(column)));
    }
    return items;
}

void placeRows(QTableWidget *table, const QVector<QTableWidgetItem *> &items, int first)
{
    const int columns = table->columnCount();
    if (columns == 0) {
        qDeleteAll(items);
        return;
    }
    const int rows = items.size() / columns; // the entry row included
    table->setRowCount(first + rows);
    {
        const HeldNotices held(table);
        for (int i = 0; i < items.size(); ++i)
            table->setItem(first + i / columns, i % columns, items.at(i));
    }
    QAbstractItemModel *model = table->model();
    emit model->dataChanged(model->index(first, 0), model->index(first + rows - 1, columns - 1));
}

void setHeaderLabels(QTableWidget *table, int first, const QStringList &labels,
                     const QStringList &toolTips)
{
    if (labels.isEmpty())
        return;
    {
        const HeldNotices held(table);
        for (int i = 0; i < labels.size(); ++i) {
            auto *label = new QTableWidgetItem(labels.at(i));
            label->setToolTip(toolTips.value(i));
            table->setHorizontalHeaderItem(first + i, label);
        }
    }
    emit table->model()->headerDataChanged(Qt::Horizontal, first, first + labels.size() - 1);
}

void fitEditedColumn(QTableWidget *table, int column)
{
    if (table->horizontalHeader()->sectionResizeMode(column) == QHeaderView::Interactive)
        table->resizeColumnToContents(column);
}
