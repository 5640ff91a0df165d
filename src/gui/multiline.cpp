// Cells of the keyword table and the matrix that may hold line breaks.
#include "multiline.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

const QChar kShownBreak(0x21B5); // ↵

// The editor's text with "\n" between lines. Unlike toPlainText() this keeps no-break spaces,
// so opening and closing a cell never changes its text.
QString editorText(const QPlainTextEdit *edit)
{
    QString text;
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        if (block != edit->document()->begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString MatrixCellDelegate::placeholder(const QModelIndex &index)
{
    if (index.column() == 0 || !index.data(Qt::DisplayRole).toString().isEmpty()
        || index.siblingAtColumn(0).data(Qt::DisplayRole).toString().isEmpty())
        return QString();
    return QStringLiteral("（删除）");
}

void MatrixCellDelegate::initStyleOption(QStyleOptionViewItem *option,
                                         const QModelIndex &index) const
{
    MultiLineDelegate::initStyleOption(option, index);
    const QString shown = placeholder(index);
    if (shown.isEmpty())
        return;
    option->text = shown;
    option->features |= QStyleOptionViewItem::HasDisplay;
    const QColor grey = option->palette.color(QPalette::PlaceholderText);
    option->palette.setColor(QPalette::Text, grey);
    option->palette.setColor(QPalette::HighlightedText, grey);
}

QString MultiLineDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    // Strings only: the base class would turn each break into a line separator, which a
    // one-line row hides.
    if (value.userType() != QMetaType::QString)
        return QStyledItemDelegate::displayText(value, locale);
    QString text = value.toString();
    text.replace(QLatin1String("\r\n"), QString(kShownBreak));
    text.replace(QLatin1Char('\n'), kShownBreak);
    text.replace(QLatin1Char('\r'), kShownBreak);
    return text;
}

QWidget *MultiLineDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                         const QModelIndex &) const
{
    auto *edit = new QPlainTextEdit(parent);
    // Tab moves on to the next cell, as it does with the one-line editor.
    edit->setTabChangesFocus(true);
    edit->setFrameShape(QFrame::Box);
    return edit;
}

void MultiLineDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QPlainTextEdit *>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    if (edit->document()->isEmpty() || editorText(edit) != text) {
        edit->setPlainText(text);
        // Typing over a cell replaces it, as with the one-line editor.
        edit->selectAll();
    }
}

void MultiLineDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                     const QModelIndex &index) const
{
    model->setData(index, editorText(qobject_cast<QPlainTextEdit *>(editor)), Qt::EditRole);
}

void MultiLineDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    // A row is one line high; the editor grows downwards so that a few lines fit, and moves
    // up where the view would cut it off.
    const int lines
        = qBound(3, index.data(Qt::EditRole).toString().count(QLatin1Char('\n')) + 2, 10);
    QRect rect = option.rect;
    rect.setHeight(qMax(rect.height(), editor->fontMetrics().lineSpacing() * lines + 12));
    rect.setWidth(qMax(rect.width(), 160));
    if (const QWidget *view = editor->parentWidget()) {
        if (rect.bottom() > view->height())
            rect.moveBottom(qMax(rect.height() - 1, view->height() - 1));
    }
    editor->setGeometry(rect);
}

bool MultiLineDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *edit = qobject_cast<QPlainTextEdit *>(object);
    if (edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const Qt::KeyboardModifiers modifiers
                = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
            if (modifiers) {
                edit->insertPlainText(QStringLiteral("\n"));
            } else {
                emit commitData(edit);
                emit closeEditor(edit, QAbstractItemDelegate::NoHint);
            }
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
