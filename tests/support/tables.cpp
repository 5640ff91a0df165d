// Reads the window's tables and lists back as text, for the tests to compare.
#include "tables.h"

#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTest>
#include <QToolTip>

// A row with "old" and no second item gives "old|-", while a second item with empty text gives
// "old|", so the two cases stay distinct.
QStringList rowTexts(const QTableWidget *table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem *item = table->item(row, column);
            cells << (item ? item->text() : QStringLiteral("-"));
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Here a missing item and an item with empty text read the same; rowTexts() tells them apart.
QStringList columnTexts(const QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, column);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

QStringList headerTexts(const QTableWidget *table)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(column);
        texts << (item ? item->text() : QStringLiteral("<default>"));
    }
    return texts;
}

QPoint rowCentre(const QTableWidget *table, int row)
{
    // The row needs an item in column 0 to have a place. The rectangle is in viewport coordinates,
    // which is why hoverRow() moves the mouse over the viewport and not over the table.
    return table->visualItemRect(table->item(row, 0)).center();
}

QString hoverRow(QTableWidget *table, int row)
{
    // Leave the row first: the table reports only a change of cell.
    QTest::mouseMove(table->viewport(), QPoint(-10, -10));
    QTest::mouseMove(table->viewport(), rowCentre(table, row));
    // The tooltip comes up from the event loop, which qWaitFor() keeps running until one shows or
    // its default time is up.
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }))
        return QStringLiteral("<no tooltip>");
    return QToolTip::text();
}

QStringList rowTooltips(QTableWidget *table)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << hoverRow(table, row);
    return texts;
}

QStringList fileNames(const QStringList &paths)
{
    QStringList names;
    // The last section after a slash is kept: "docs/a.html" gives "a.html", and a path without a
    // slash comes back whole.
    for (const QString &path : paths)
        names << path.section(QLatin1Char('/'), -1);
    return names;
}

QStringList repeated(const QString &text, int count)
{
    QStringList list;
    // A count of zero or less gives an empty list.
    for (int i = 0; i < count; ++i)
        list << text;
    return list;
}
