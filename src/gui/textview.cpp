// The text view of the mode-1 pairs and the conversion on every view switch.
#include "widget.h"

#include "base/trace.h"
#include "multiline.h"
#include "tablecells.h"
#include "ui_widget.h"

#include <QMessageBox>
#include <QTableWidgetItem>

namespace {

// Line numbers as short ranges ("3、5-7、12"); a long list is cut, with the total.
QString lineList(const QVector<int> &lines)
{
    const int kMaxRanges = 20;
    QStringList ranges;
    int i = 0;
    while (i < lines.size() && ranges.size() < kMaxRanges) {
        int j = i;
        while (j + 1 < lines.size() && lines.at(j + 1) == lines.at(j) + 1)
            ++j;
        ranges << (j == i ? QString::number(lines.at(i))
                          : QStringLiteral("%1-%2").arg(lines.at(i)).arg(lines.at(j)));
        i = j + 1;
    }
    QString text = QStringLiteral("第%1行").arg(ranges.join(QStringLiteral("、")));
    if (i < lines.size())
        text += QStringLiteral("等,共%1行").arg(lines.size());
    return text;
}

} // namespace

void Widget::on_tabWidget_2_currentChanged(int index)
{
    // The change caused by a switch-back below is not a user's switch: skip it once.
    if (!viewSyncArmed) {
        viewSyncArmed = true;
        return;
    }

    // Goes back to the view the user stays in, converting nothing, and warns over it.
    const auto refuse = [this](int view, const QString &text) {
        viewSyncArmed = false;
        ui->tabWidget_2->setCurrentIndex(view);
        QMessageBox::warning(this, QStringLiteral("警告!"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
    };
    QTableWidget *table = ui->tableWidget_key;
    if (index == 1) {
        const int rows = table->rowCount();
        if (rows < 2)
            return;
        if (cellText(table, rows - 2, 0).isEmpty()) {
            refuse(0, QStringLiteral("关键字与预替换内容数量不相同,请检查!"));
            return;
        }
        // The panes have one line per pair: a pair that spans lines cannot go there.
        QVector<int> multiLine;
        for (int row = 0; row <= rows - 2; ++row) {
            if (hasLineBreak(cellText(table, row, 0)) || hasLineBreak(cellText(table, row, 1)))
                multiLine << row + 1;
        }
        if (!multiLine.isEmpty()) {
            refuse(0, QStringLiteral("%1的关键字或替换内容含有换行,文本视图无法表示,"
                                     "请在表格视图中编辑!")
                          .arg(lineList(multiLine)));
            return;
        }
        QString keywords;
        QString replacements;
        for (int row = 0; row <= rows - 2; ++row) {
            keywords += cellText(table, row, 0);
            replacements += cellText(table, row, 1);
            if (row < rows - 2) {
                keywords += QLatin1Char('\n');
                replacements += QLatin1Char('\n');
            }
        }
        ui->plainTextEdit_s1->setPlainText(keywords);
        ui->plainTextEdit_s2->setPlainText(replacements);
    } else if (index == 0) {
        const QString keywordText = ui->plainTextEdit_s1->toPlainText();
        if (keywordText.isEmpty())
            return;
        QStringList keywords = keywordText.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        QStringList replacements
            = ui->plainTextEdit_s2->toPlainText().split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        // A copy from a spreadsheet ends both columns with a line break: no pair follows it.
        if (keywords.size() > 1 && replacements.size() > 1 && keywords.last().isEmpty()
            && replacements.last().isEmpty()) {
            keywords.removeLast();
            replacements.removeLast();
        }
        qCDebug(lcTrace).noquote()
            << QStringLiteral("text view: %1 keyword lines, %2 replacement lines")
                   .arg(keywords.size())
                   .arg(replacements.size());
        if (keywords.size() != replacements.size()) {
            refuse(1, QStringLiteral("关键字文本与预替换内容文本数量不相同,请检查!"));
            return;
        }
        // A line below an empty keyword line is refused, as the table refuses it when typed;
        // emptied, it leaves an empty keyword for the next line too. The refused lines are
        // collected into one warning: a pasted list with one blank line would otherwise
        // raise a box for every cell below it.
        QVector<int> refused;
        bool emptyAbove = false;
        table->setRowCount(keywords.size() + 1);
        for (int row = 0; row < keywords.size(); ++row) {
            qCDebug(lcTrace).noquote() << QStringLiteral("text view: pair %1: [%2] -> [%3]")
                                              .arg(row)
                                              .arg(keywords.at(row), replacements.at(row));
            QString keyword = keywords.at(row);
            QString replacement = replacements.at(row);
            if (emptyAbove && (!keyword.isEmpty() || !replacement.isEmpty())) {
                refused << row + 1;
                keyword.clear();
                replacement.clear();
            }
            table->setItem(row, 0, new QTableWidgetItem(keyword));
            table->setItem(row, 1, new QTableWidgetItem(replacement));
            emptyAbove = keyword.isEmpty();
        }
        table->setItem(keywords.size(), 0, new QTableWidgetItem);
        table->setItem(keywords.size(), 1, new QTableWidgetItem);
        if (!refused.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("警告"),
                                 QStringLiteral("%1的上一条[被替换关键字]为空,未转入表格,请补充!")
                                     .arg(lineList(refused)),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        }
    }
}
