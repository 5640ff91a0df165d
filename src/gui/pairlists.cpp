// Keeping the mode-1 pairs and the mode-2 matrix as files: the import and export commands.
#include "widget.h"

#include "entryrows.h"
#include "matrixtexts.h"
#include "multiline.h"
#include "pairs/pairfile.h"
#include "tablecells.h"
#include "ui_widget.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include <memory>

namespace {

// Import takes either format through one filter; export picks the format by the chosen type.
const QString kImportFilters = QStringLiteral("关键字列表(*.txt *.tsv *.csv);;所有文件(*)");
const QString kPairFilters = QStringLiteral("关键字列表(*.txt *.tsv);;CSV表格(*.csv);;所有文件(*)");
const QString kMatrixFilters = QStringLiteral("CSV表格(*.csv);;所有文件(*)");

// Whether any cell of row holds text.
bool rowHoldsText(const QTableWidget *table, int row)
{
    for (int column = 0; column < table->columnCount(); ++column) {
        if (!cellText(table, row, column).isEmpty())
            return true;
    }
    return false;
}

// Whether any cell holds text, the entry row included: then there is something to lose.
bool holdsText(const QTableWidget *table)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (rowHoldsText(table, row))
            return true;
    }
    return false;
}

// The box for a pair file that could not be read or written: what, which file and why.
void warnFileFailed(QWidget *parent, const QString &what, const QString &path, const QString &error)
{
    QMessageBox::warning(
        parent, QStringLiteral("警告"),
        QStringLiteral("%1:%2\n%3").arg(what, QDir::toNativeSeparators(path), error),
        QMessageBox::Ok, QMessageBox::NoButton);
}

} // namespace

void Widget::setUpPairLists()
{
    ui->tableWidget_key->setItemDelegate(new MultiLineDelegate(ui->tableWidget_key));
    ui->tableWidget_list2->setItemDelegate(new MatrixCellDelegate(ui->tableWidget_list2));
    matrixTexts = new MatrixTexts(ui->tableWidget_list2);
    matrixTexts->assign({}); // the empty matrix the window starts with

    // The matrix page has no room for more buttons: its commands sit on the table's menu.
    QTableWidget *matrix = ui->tableWidget_list2;
    auto *import = new QAction(QStringLiteral("导入关键字..."), matrix);
    import->setObjectName(QStringLiteral("action_list2_Import"));
    connect(import, &QAction::triggered, this, &Widget::importMatrix);
    auto *exportAction = new QAction(QStringLiteral("导出关键字..."), matrix);
    exportAction->setObjectName(QStringLiteral("action_list2_Export"));
    connect(exportAction, &QAction::triggered, this, &Widget::exportMatrix);
    matrix->addAction(import);
    matrix->addAction(exportAction);
    matrix->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString Widget::choosePairFile(bool save, const QString &filters)
{
    // The format follows the name's ending, so the ending follows the chosen filter.
    return chooseFile(save ? QStringLiteral("导出关键字") : QStringLiteral("导入关键字"), filters,
                      save, [](const QString &filter) {
                          return filter.contains(QLatin1String("*.csv")) ? QStringLiteral("csv")
                                                                         : QStringLiteral("txt");
                      });
}

QString Widget::chooseFile(const QString &title, const QString &filters, bool save,
                           const std::function<QString(const QString &filter)> &suffixFor)
{
    QFileDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setDirectory(QStringLiteral("."));
    dialog.setNameFilter(filters);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(suffixFor(dialog.selectedNameFilter()));
        connect(&dialog, &QFileDialog::filterSelected, &dialog,
                [&dialog, &suffixFor](const QString &filter) {
                    dialog.setDefaultSuffix(suffixFor(filter));
                });
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void Widget::on_pushButton_key_Import_clicked()
{
    const QString path = choosePairFile(false, kImportFilters);
    if (path.isEmpty())
        return;
    struct Read
    {
        PairList pairs;
        PairFlags own;
        QString error;
        bool read = false;
    };
    auto read = std::make_shared<Read>();
    withFile(
        FileWork::Reading,
        [read, path] { read->read = PairFile::read(path, &read->pairs, &read->error, &read->own); },
        [this, read, path] {
            if (!read->read)
                warnFileFailed(this, QStringLiteral("导入关键字失败"), path, read->error);
            else
                placeImportedPairs(read->pairs, read->own);
        });
}

void Widget::placeImportedPairs(const PairList &pairs, const PairFlags &own)
{
    QTableWidget *table = ui->tableWidget_key;
    bool append = false;
    if (holdsText(table)) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("导入关键字"),
                        QStringLiteral("表格中已有关键字。导入的%1条关键字是替换现有的关键字，"
                                       "还是追加在其后？")
                            .arg(pairs.size()),
                        QMessageBox::NoButton, this);
        QPushButton *replace = box.addButton(QStringLiteral("替换"), QMessageBox::DestructiveRole);
        QPushButton *add = box.addButton(QStringLiteral("追加"), QMessageBox::AcceptRole);
        QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() != replace && box.clickedButton() != add)
            return;
        append = box.clickedButton() == add;
    }

    QVector<QStringList> rows;
    rows.reserve(pairs.size());
    for (const auto &pair : qAsConst(pairs))
        rows.append({pair.first, pair.second});
    int first = 0;
    if (append) {
        // Every row holding text stays as it is, with its own options; a half-typed entry row
        // becomes a row like the others. Nothing is checked: the rows above are the user's and
        // the file's keywords are never empty.
        first = table->rowCount();
        while (first > 0 && !rowHoldsText(table, first - 1))
            --first;
        const QSignalBlocker quiet(table);
        fillRows(table, rows, first);
    } else {
        on_pushButton_key_Clear_clicked();
        fillRows(table, rows, 0);
    }
    // A pair's own options ride on its keyword's cell, for the run and the next export.
    for (int i = 0; i < own.size(); ++i) {
        if (!(own.at(i) & PairFlag::Own))
            continue;
        QTableWidgetItem *item = table->item(first + i, 0);
        item->setData(kOwnFlagsRole, own.at(i));
        item->setToolTip(QStringLiteral("本行自带选项“%1”，优先于表格上方的选项")
                             .arg(PairFile::flagsText(own.at(i))));
    }
}

void Widget::on_pushButton_key_Export_clicked()
{
    // A row without keyword does nothing in a run and could not be read back in order.
    const QTableWidget *table = ui->tableWidget_key;
    PairList pairs;
    PairFlags own;
    const PairFlags rowFlags = ownPairFlags(table, table->rowCount() - 1);
    for (int row = 0; row < table->rowCount() - 1; ++row) {
        if (!cellText(table, row, 0).isEmpty()) {
            pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, 1)));
            own.append(rowFlags.at(row));
        }
    }
    if (pairs.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("表格中没有可导出的关键字!"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }
    const QString path = choosePairFile(true, kPairFilters);
    if (path.isEmpty())
        return;
    writeFile(
        [path, pairs, own](QString *error) { return PairFile::write(path, pairs, error, own); },
        [this, path](const QString &error) {
            warnFileFailed(this, QStringLiteral("导出关键字失败"), path, error);
        });
}

void Widget::withFile(FileWork kind, std::function<void()> work, std::function<void()> done)
{
    fileWork = kind;
    applyCollecting();
    // A read is dropped at close; a half-saved file is a lost one, so a write is finished.
    fileWorker = Tasks::start(
        this, kind == FileWork::Writing ? Tasks::Kind::Write : Tasks::Kind::Read,
        [work = std::move(work)] {
            holdDiskForTests();
            work();
        },
        [this, done = std::move(done)](const QString &failure) {
            fileWork = FileWork::None;
            applyCollecting();
            if (failure.isEmpty())
                done();
            else // what work left behind is not a result to use
                QMessageBox::warning(this, QStringLiteral("警告"), failure, QMessageBox::Ok,
                                     QMessageBox::NoButton);
        });
}

void Widget::writeFile(std::function<bool(QString *)> write,
                       std::function<void(const QString &)> failed)
{
    auto error = std::make_shared<QString>();
    auto written = std::make_shared<bool>(false);
    withFile(
        FileWork::Writing,
        [write = std::move(write), error, written] { *written = write(error.get()); },
        [failed = std::move(failed), error, written] {
            if (!*written)
                failed(*error);
        });
}

namespace {

// A matrix file read, and its cells made, off the window's thread.
struct ReadMatrix
{
    PairFile::Matrix matrix;
    QString error;
    bool read = false;
    QVector<QTableWidgetItem *> cells; // until the table takes them
    ~ReadMatrix() { qDeleteAll(cells); }
};

} // namespace

void Widget::importMatrix()
{
    const QString path = choosePairFile(false, kMatrixFilters);
    if (path.isEmpty())
        return;
    // Thousands of documents make reading the file and making its cells longer than the window
    // may stand still: both happen on a thread, the table takes the cells at once after.
    auto result = std::make_shared<ReadMatrix>();
    withFile(
        FileWork::Reading,
        [result, path] {
            result->read = PairFile::readMatrix(path, &result->matrix, &result->error);
            if (result->read)
                result->cells = rowItems(result->matrix.rows, result->matrix.documents.size() + 1);
        },
        [this, result, path] {
            finishImport(path, result->read, result->error, result->matrix, &result->cells);
        });
}

void Widget::finishImport(const QString &path, bool read, const QString &error,
                          const PairFile::Matrix &matrix, QVector<QTableWidgetItem *> *cells)
{
    if (!read) {
        warnFileFailed(this, QStringLiteral("导入关键字失败"), path, error);
        return;
    }
    QTableWidget *table = ui->tableWidget_list2;
    if ((holdsText(table) || !nameList2.isEmpty())
        && QMessageBox::question(
               this, QStringLiteral("导入关键字"),
               QStringLiteral("导入的内容将替换方式2中现有的文档和关键字,是否继续?"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;

    // Rows a file gives have keywords (the reader refuses empty ones): no order check is due.
    const BulkTableChange bulk(table);
    on_pushButton_list2_Clear_clicked();
    nameList2 = matrix.documents;
    addNameList2();
    placeRows(table, *cells, 0);
    cells->clear();
    matrixTexts->assign(matrix.rows);
}

PairFile::Matrix Widget::tableMatrix() const
{
    const QTableWidget *table = ui->tableWidget_list2;
    PairFile::Matrix matrix;
    matrix.documents = nameList2;
    for (int row = 0; row < table->rowCount() - 1; ++row) {
        if (cellText(table, row, 0).isEmpty())
            continue;
        QStringList cells;
        for (int column = 0; column <= nameList2.size(); ++column)
            cells << cellText(table, row, column);
        matrix.rows.append(cells);
    }
    return matrix;
}

void Widget::exportMatrix()
{
    const PairFile::Matrix matrix = tableMatrix();
    if (matrix.rows.isEmpty() && matrix.documents.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"),
                             QStringLiteral("方式2中没有可导出的文档和关键字!"), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }
    const QString path = choosePairFile(true, kMatrixFilters);
    if (path.isEmpty())
        return;
    writeFile([path, matrix](QString *error) { return PairFile::writeMatrix(path, matrix, error); },
              [this, path](const QString &error) {
                  warnFileFailed(this, QStringLiteral("导出关键字失败"), path, error);
              });
}
