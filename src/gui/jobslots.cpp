// 保存任务 and 打开任务: the current mode's folders, documents, pairs and options kept as one
// job file, and put back from one.
#include "ui_widget.h"
#include "widget.h"

#include "collect/collection.h"
#include "entryrows.h"
#include "job/jobfile.h"
#include "matrixtexts.h"
#include "ops/runops.h"
#include "pairs/pairfile.h"
#include "tablecells.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSet>
#include <QTableWidgetItem>

#include <memory>

namespace {

const QString kJobFilters = QStringLiteral("任务文件(*.json);;所有文件(*)");
// A long list of missing paths is cut; the count says how many more.
const int kNamedPaths = 20;

QString pathList(const QStringList &paths)
{
    QStringList lines;
    for (int i = 0; i < paths.size() && i < kNamedPaths; ++i)
        lines << QDir::toNativeSeparators(paths.at(i));
    if (paths.size() > kNamedPaths)
        lines << QStringLiteral("……另有 %1 个").arg(paths.size() - kNamedPaths);
    return lines.join(QLatin1Char('\n'));
}

// The paths of a job that do not exist, in the order the box names them: for mode 1 its
// folders then its files, for mode 2 the matrix's documents.
QStringList missingPaths(const JobFile::Job &job)
{
    QStringList missing;
    const auto check = [&missing](const QString &path) {
        if (!QFileInfo::exists(path))
            missing << path;
    };
    if (job.mode == 1) {
        for (const JobFile::Folder &folder : job.folders)
            check(folder.path);
        for (const QString &file : job.files)
            check(file);
    } else {
        for (const QString &document : job.matrix.documents)
            check(document);
    }
    return missing;
}

} // namespace

QString Widget::chooseJobFile(bool save)
{
    return chooseFile(save ? QStringLiteral("保存任务") : QStringLiteral("打开任务"), kJobFilters,
                      save, [](const QString &) { return QStringLiteral("json"); });
}

JobFile::Job Widget::currentJob()
{
    JobFile::Job job;
    const int mode = ui->tabWidget_1->currentIndex();
    job.mode = mode + 1;
    const QStringList &list = panelAt(mode).names;
    job.folders = panelAt(mode).jobFolders;
    // What a folder gives again needs no entry of its own.
    for (const QString &path : list) {
        if (!JobFile::reachedByFolders(job.folders, path))
            job.files << path;
    }
    if (mode == 0) {
        const QTableWidget *table = ui->tableWidget_key;
        for (int row = 0; row < table->rowCount() - 1; ++row)
            job.pairs.append(qMakePair(cellText(table, row, 0), cellText(table, row, 1)));
        job.own = ownPairFlags(table, job.pairs.size());
    } else {
        job.matrix = tableMatrix();
    }
    job.matching = matchOptions(mode);
    if ((mode == 0 ? ui->checkBox_entities : ui->checkBox_entities2)->isChecked())
        job.matching |= PairFlag::Entities;
    job.attributes = scopeAttributes(mode);
    job.toUtf8 = convertsToUtf8();
    job.keepLineEnds = keepsLineEnds();
    return job;
}

void Widget::on_pushButton_saveJob_clicked()
{
    // The pairs are saved from the table: the text view must convert first, as for a run.
    if (ui->tabWidget_1->currentIndex() == 0) {
        ui->tabWidget_2->setCurrentIndex(0);
        if (ui->tabWidget_2->currentIndex() != 0)
            return; // the view said why it stays
    }
    const JobFile::Job job = currentJob();
    if (job.folders.isEmpty() && job.files.isEmpty() && job.pairs.isEmpty()
        && job.matrix.rows.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("保存任务"),
                             QStringLiteral("当前方式中没有文档也没有关键字，没有可保存的任务!"),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    const QString path = chooseJobFile(true);
    if (path.isEmpty())
        return;
    writeFile([path, job](QString *error) { return JobFile::write(path, job, error); },
              [this, path](const QString &error) {
                  QMessageBox::warning(
                      this, QStringLiteral("保存任务失败"),
                      QStringLiteral("%1\n%2").arg(QDir::toNativeSeparators(path), error),
                      QMessageBox::Ok, QMessageBox::NoButton);
              });
}

void Widget::on_pushButton_openJob_clicked()
{
    const QString path = chooseJobFile(false);
    if (path.isEmpty())
        return;
    // The file and whether each of its paths exists, read on a thread: a job may name thousands.
    struct Read
    {
        JobFile::Job job;
        QString error;
        bool read = false;
        QStringList missing;
    };
    auto read = std::make_shared<Read>();
    withFile(
        FileWork::Reading,
        [read, path] {
            read->read = JobFile::read(path, &read->job, &read->error);
            if (read->read)
                read->missing = missingPaths(read->job);
        },
        [this, read, path] {
            if (!read->read) {
                QMessageBox::warning(
                    this, QStringLiteral("打开任务失败"),
                    QStringLiteral("%1\n%2").arg(QDir::toNativeSeparators(path), read->error),
                    QMessageBox::Ok, QMessageBox::NoButton);
                return;
            }
            const JobFile::Job &job = read->job;
            const bool modeOne = job.mode == 1;
            const bool holds = modeOne
                                   ? !nameList1.isEmpty() || ui->tableWidget_key->rowCount() > 1
                                   : !nameList2.isEmpty() || ui->tableWidget_list2->rowCount() > 1;
            if (holds
                && QMessageBox::question(
                       this, QStringLiteral("打开任务"),
                       QStringLiteral("任务将替换方式%1中现有的文档和关键字，是否继续?")
                           .arg(job.mode),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                       != QMessageBox::Yes)
                return;
            openJob(job, read->missing);
        });
}

void Widget::openJob(const JobFile::Job &job, const QStringList &missing)
{
    const int mode = job.mode - 1;
    ui->tabWidget_1->setCurrentIndex(mode);
    (mode == 0 ? ui->checkBox_regex : ui->checkBox_regex2)
        ->setChecked(job.matching & PairFlag::Regex);
    (mode == 0 ? ui->checkBox_caseSensitive : ui->checkBox_caseSensitive2)
        ->setChecked(!(job.matching & PairFlag::IgnoreCase));
    (mode == 0 ? ui->checkBox_wholeWord : ui->checkBox_wholeWord2)
        ->setChecked(job.matching & PairFlag::WholeWord);
    (mode == 0 ? ui->comboBox_scope : ui->comboBox_scope2)
        ->setCurrentIndex(job.matching & PairFlag::Text        ? 1
                          : job.matching & PairFlag::Attribute ? 2
                                                               : 0);
    (mode == 0 ? ui->lineEdit_attributes : ui->lineEdit_attributes2)
        ->setText(QString::fromUtf8(job.attributes));
    (mode == 0 ? ui->checkBox_entities : ui->checkBox_entities2)
        ->setChecked(job.matching & PairFlag::Entities);
    ui->checkBox_toUtf8->setChecked(job.toUtf8);
    ui->checkBox_keepLineEnds->setChecked(job.keepLineEnds);

    if (mode == 0) {
        // Emptied text panes make the switch to the table convert nothing.
        ui->plainTextEdit_s1->clear();
        ui->plainTextEdit_s2->clear();
        ui->tabWidget_2->setCurrentIndex(0);
        on_pushButton_key_Clear_clicked();
        // Set from the top, so each row's order check finds its keyword above.
        QTableWidget *table = ui->tableWidget_key;
        table->setRowCount(job.pairs.size() + 1);
        for (int row = 0; row <= job.pairs.size(); ++row) {
            const auto pair = job.pairs.value(row);
            auto *keyword = new QTableWidgetItem(pair.first);
            const quint8 own = job.own.value(row);
            if (own & PairFlag::Own) {
                keyword->setData(kOwnFlagsRole, own);
                keyword->setToolTip(QStringLiteral("本行自带选项“%1”，优先于表格上方的选项")
                                        .arg(PairFile::flagsText(own)));
            }
            table->setItem(row, 0, keyword);
            table->setItem(row, 1, new QTableWidgetItem(pair.second));
        }

        on_pushButton_list1_Clear_clicked();
        const QSet<QString> gone(missing.begin(), missing.end());
        QVector<CollectPart> parts;
        for (const JobFile::Folder &folder : job.folders) {
            if (gone.contains(folder.path))
                continue;
            parts.append(CollectPart{
                {CollectItem{folder.path, true}}, FileFilter(folder.filter), !folder.subFolders});
        }
        QVector<CollectItem> files;
        for (const QString &file : job.files) {
            if (!gone.contains(file))
                files.append(CollectItem{file, false});
        }
        parts.append(CollectPart{files, FileFilter(), true});
        // The box comes when the list is in, as it did when the walk held the window.
        collect(parts, panel1, Addition(), [this, folders = job.folders, missing] {
            // Kept whole, a missing folder among them: the job saved again still names it.
            panel1.jobFolders = folders;
            warnMissing(0, missing);
        });
        return;
    } else {
        // The documents are the matrix's columns: a folder walked again could add a page
        // whose empty cells would delete every keyword from it.
        QTableWidget *table = ui->tableWidget_list2;
        const BulkTableChange bulk(table);
        on_pushButton_list2_Clear_clicked();
        PairFile::Matrix matrix = job.matrix;
        Addition addition;
        addition.avoided = dropAvoided(&matrix, protectedFolders());
        addition.added = matrix.documents.size();
        nameList2 = matrix.documents;
        if (addition.avoided.isEmpty())
            addNameList2();
        else
            showAddition(panel2, addition); // said as a walk says it
        fillRows(table, matrix.rows, 0);
        matrixTexts->assign(matrix.rows);
        panel2.jobFolders = job.folders;
    }
    warnMissing(mode, missing);
}

void Widget::warnMissing(int mode, const QStringList &missing)
{
    if (!missing.isEmpty())
        QMessageBox::warning(
            this, QStringLiteral("打开任务"),
            (mode == 0 ? QStringLiteral("任务中的以下路径不存在，未加入：\n%1")
                       : QStringLiteral("任务中的以下文档不存在（仍在列表中，替换时将报错）：\n%1"))
                .arg(pathList(missing)),
            QMessageBox::Ok, QMessageBox::NoButton);
}
