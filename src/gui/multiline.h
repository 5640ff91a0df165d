// Cells of the keyword table and the matrix that may hold line breaks (a multi-line footer).
#pragma once

#include <QStyledItemDelegate>

// Edits a cell in a multi-line editor: Enter finishes the edit as in any table, Shift+Enter
// (or Ctrl+Enter, Alt+Enter) starts a new line. A cell shows each line break as "↵", so a
// pair that spans lines stays one row and its breaks stay visible.
class MultiLineDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QString displayText(const QVariant &value, const QLocale &locale) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
};

// The matrix's cells: a document's empty cell beside a keyword deletes that keyword from the
// document, so it shows a grey "（删除）" (the cell itself stays empty).
class MatrixCellDelegate : public MultiLineDelegate
{
    Q_OBJECT

public:
    using MultiLineDelegate::MultiLineDelegate;

    // What the cell at index shows when it holds nothing: the placeholder or nothing.
    static QString placeholder(const QModelIndex &index);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Whether text holds a line break of any kind.
bool hasLineBreak(const QString &text);
