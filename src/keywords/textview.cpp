// The text view of the mode-1 pairs and the conversion on every view switch.
#include "widget.h"

#include "tablecells.h"
#include "ui_widget.h"

#include <QDebug>
#include <QMessageBox>
#include <QTableWidgetItem>

void Widget::on_tabWidget_2_currentChanged(int index)
{
    // The change caused by a switch-back below is not a user's switch: skip it once.
    if (!viewSyncArmed) {
        viewSyncArmed = true;
        return;
    }

    QTableWidget *table = ui->tableWidget_key;
    if (index == 1) {
        const int rows = table->rowCount();
        if (rows < 2)
            return;
        if (cellText(table, rows - 2, 0).isEmpty()) {
            // Switch back first, so the box opens over the view the user stays in.
            viewSyncArmed = false;
            ui->tabWidget_2->setCurrentIndex(0);
            QMessageBox::warning(this, QStringLiteral("警告!"),
                                 QStringLiteral("关键字与预替换内容数量不相同,请检查!"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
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
        const QStringList keywords = keywordText.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        const QStringList replacements
            = ui->plainTextEdit_s2->toPlainText().split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        qDebug().noquote() << QStringLiteral("text view: %1 keyword lines, %2 replacement lines")
                                  .arg(keywords.size())
                                  .arg(replacements.size());
        if (keywords.size() != replacements.size()) {
            viewSyncArmed = false;
            ui->tabWidget_2->setCurrentIndex(1);
            QMessageBox::warning(this, QStringLiteral("警告!"),
                                 QStringLiteral("关键字文本与预替换内容文本数量不相同,请检查!"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
            return;
        }
        // Not blocked: each cell passes the table's order check, so a line below an empty
        // keyword line is refused there, one box per refused cell.
        table->setRowCount(keywords.size() + 1);
        for (int row = 0; row < keywords.size(); ++row) {
            qDebug().noquote() << QStringLiteral("text view: pair %1: [%2] -> [%3]")
                                      .arg(row)
                                      .arg(keywords.at(row), replacements.at(row));
            table->setItem(row, 0, new QTableWidgetItem(keywords.at(row)));
            table->setItem(row, 1, new QTableWidgetItem(replacements.at(row)));
        }
        table->setItem(keywords.size(), 0, new QTableWidgetItem);
        table->setItem(keywords.size(), 1, new QTableWidgetItem);
    }
}
