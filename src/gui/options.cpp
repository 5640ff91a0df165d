// The three matching options and the scope (替换范围) beside each mode's pairs, remembered
// per mode, the conversion to UTF-8 and the kept line ends beside the start button, and the
// check that every pattern compiles before a run.
#include "ui_widget.h"
#include "widget.h"

#include "settings.h"
#include "tablecells.h"
#include "text/html.h"
#include "text/pattern.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

namespace {

// Both modes use this one group and the same key names, so only the store passed beside it keeps
// their values apart. The two conversion boxes share mode 1's store and this group, so a new key
// must differ from theirs as well.
const QString kOptionsGroup = QStringLiteral("options");

struct OptionBoxes
{
    // The entries are filled by position and share one type: a swapped order would still compile,
    // and would then store a box under another box's key.
    QCheckBox *regex;
    QCheckBox *caseSensitive;
    QCheckBox *wholeWord;
};

} // namespace

// Each control gets its stored value first and is connected afterwards, so restoring a value does
// not write it straight back.
void Widget::setUpMatchOptions()
{
    const QString stores[2] = {SettingsFile::modeOne(), SettingsFile::modeTwo()};
    const OptionBoxes modes[2]
        = {{ui->checkBox_regex, ui->checkBox_caseSensitive, ui->checkBox_wholeWord},
           {ui->checkBox_regex2, ui->checkBox_caseSensitive2, ui->checkBox_wholeWord2}};
    for (int mode = 0; mode < 2; ++mode) {
        const QString store = stores[mode];
        const std::pair<QCheckBox *, QString> boxes[]
            = {{modes[mode].regex, QStringLiteral("regex")},
               {modes[mode].caseSensitive, QStringLiteral("caseSensitive")},
               {modes[mode].wholeWord, QStringLiteral("wholeWord")}};
        for (const auto &box : boxes) {
            // An empty value leaves the box in the state it already has; "0" unticks it, and so
            // does text that is not a number, because toInt gives 0 for it.
            const QString stored = readSetting(store, kOptionsGroup, box.second, QString());
            if (!stored.isEmpty())
                box.first->setChecked(stored.toInt() != 0);
            // The slot outlives this turn of the loop, so it takes its own copies of the key and
            // the store.
            const QString key = box.second;
            connect(box.first, &QCheckBox::toggled, this, [store, key](bool checked) {
                writeSetting(store, kOptionsGroup, key, QString::number(checked ? 1 : 0));
            });
        }
        QComboBox *scope = mode == 0 ? ui->comboBox_scope : ui->comboBox_scope2;
        QLineEdit *attributes = mode == 0 ? ui->lineEdit_attributes : ui->lineEdit_attributes2;
        QCheckBox *entities = mode == 0 ? ui->checkBox_entities : ui->checkBox_entities2;
        const int stored
            = readSetting(store, kOptionsGroup, QStringLiteral("scope"), QString()).toInt();
        // An index beyond the list falls back to the first entry: a stored 7 in a list of three
        // selects 0. An empty value becomes 0 too.
        scope->setCurrentIndex(stored >= 0 && stored < scope->count() ? stored : 0);
        attributes->setText(
            readSetting(store, kOptionsGroup, QStringLiteral("attributes"), QString()));
        entities->setChecked(
            readSetting(store, kOptionsGroup, QStringLiteral("entities"), QString()).toInt() != 0);
        // Each choice is usable only where it means something.
        const auto enable = [scope, attributes, entities] {
            // The stored number is the position in the list, and matchOptions reads positions 1
            // and 2 the same way. Reordering the entries would change what saved settings mean.
            attributes->setEnabled(scope->currentIndex() == 2);
            entities->setEnabled(scope->currentIndex() == 1);
        };
        // The index was set before the signal was connected, so the first enabling has to be
        // called by hand.
        enable();
        connect(scope, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [store, enable](int index) {
                    writeSetting(store, kOptionsGroup, QStringLiteral("scope"),
                                 QString::number(index));
                    enable();
                });
        // The text is kept at every change, even half typed; scopeAttributesValid judges it
        // separately.
        connect(attributes, &QLineEdit::textChanged, this, [store](const QString &text) {
            writeSetting(store, kOptionsGroup, QStringLiteral("attributes"), text);
        });
        connect(entities, &QCheckBox::toggled, this, [store](bool checked) {
            writeSetting(store, kOptionsGroup, QStringLiteral("entities"),
                         QString::number(checked ? 1 : 0));
        });
    }
}

void Widget::setUpConversionOption()
{
    // One box each for both modes, beside the start button; kept with the views' choices.
    const QString store = SettingsFile::modeOne();
    const std::pair<QCheckBox *, QString> boxes[]
        = {{ui->checkBox_toUtf8, QStringLiteral("toUtf8")},
           {ui->checkBox_keepLineEnds, QStringLiteral("keepLineEnds")}};
    for (const auto &box : boxes) {
        const QString key = box.second;
        // Here an empty value unticks the box, unlike the matching options above, which then stay
        // as they were.
        box.first->setChecked(readSetting(store, kOptionsGroup, key, QString()).toInt() != 0);
        connect(box.first, &QCheckBox::toggled, this, [store, key](bool checked) {
            writeSetting(store, kOptionsGroup, key, QString::number(checked ? 1 : 0));
        });
    }
}

bool Widget::keepsLineEnds() const
{
    return ui->checkBox_keepLineEnds->isChecked();
}

bool Widget::convertsToUtf8() const
{
    return ui->checkBox_toUtf8->isChecked();
}

// Mode counts from 0 here: 0 is the first tab's controls. Whether the text parsed is not passed
// on, so a wrong name is reported only through scopeAttributesValid.
QByteArray Widget::scopeAttributes(int mode) const
{
    QByteArray list;
    QString bad;
    Html::attributeList((mode == 0 ? ui->lineEdit_attributes : ui->lineEdit_attributes2)->text(),
                        &list, &bad);
    return list;
}

bool Widget::scopeAttributesValid(int mode)
{
    QByteArray list;
    QString bad;
    QLineEdit *edit = mode == 0 ? ui->lineEdit_attributes : ui->lineEdit_attributes2;
    // The field counts only in scope 2. The test of the index comes first, so in the other scopes
    // a wrong name left in the disabled field does not stop a run.
    if ((mode == 0 ? ui->comboBox_scope : ui->comboBox_scope2)->currentIndex() != 2
        || Html::attributeList(edit->text(), &list, &bad))
        return true;
    edit->setFocus();
    refuseRun(QStringLiteral("属性名有误"),
              QStringLiteral("“%1”不是属性名。请用逗号分隔属性名，如 href,src。").arg(bad));
    return false;
}

// Packs one mode's controls into flag bits. With only whole word ticked, scope 1 and entities on,
// the result is IgnoreCase, WholeWord, Text and Entities.
quint8 Widget::matchOptions(int mode) const
{
    const bool first = mode == 0;
    quint8 flags = 0;
    if ((first ? ui->checkBox_regex : ui->checkBox_regex2)->isChecked())
        flags |= PairFlag::Regex;
    // The box and the flag are opposites: an unticked box sets IgnoreCase.
    if (!(first ? ui->checkBox_caseSensitive : ui->checkBox_caseSensitive2)->isChecked())
        flags |= PairFlag::IgnoreCase;
    if ((first ? ui->checkBox_wholeWord : ui->checkBox_wholeWord2)->isChecked())
        flags |= PairFlag::WholeWord;
    const int scope = (first ? ui->comboBox_scope : ui->comboBox_scope2)->currentIndex();
    if (scope == 1) {
        flags |= PairFlag::Text;
        // Read only inside scope 1, since the box keeps its tick while another scope has it
        // disabled.
        if ((first ? ui->checkBox_entities : ui->checkBox_entities2)->isChecked())
            flags |= PairFlag::Entities;
    } else if (scope == 2) {
        flags |= PairFlag::Attribute;
    }
    return flags;
}

// The result has one entry per row, at the row's own index, so callers can look it up by row. A
// row without a keyword item, or whose item carries no flags, gets 0.
PairFlags Widget::ownPairFlags(const QTableWidget *table, int rows) const
{
    PairFlags own(rows, 0);
    for (int row = 0; row < rows; ++row) {
        if (const QTableWidgetItem *item = table->item(row, 0))
            own[row] = quint8(item->data(kOwnFlagsRole).toUInt());
    }
    return own;
}

bool Widget::patternsCompile(const QVector<RunJob> &jobs, QTableWidget *table)
{
    // The set lives outside the loop, so what the check of one job records in it is at hand for
    // the next.
    QSet<QString> passed;
    for (int i = 0; i < jobs.size(); ++i) {
        // The check reports the failing pair's index here, and it is used below as a table row.
        // The jobs' pairs must therefore stand in the order of the rows.
        int pair = -1;
        const QString error
            = Replace::checkPairs(jobs.at(i).pairs, jobs.at(i).flags, &pair, &passed);
        if (error.isEmpty())
            continue;
        // Mode 2: each document has its own replacements, in its own column.
        const bool matrix = table == ui->tableWidget_list2;
        QString text = error;
        if (matrix)
            text += QStringLiteral("\n（文档：%1）").arg(jobs.at(i).path);
        // Column 0 holds the keywords, so job i belongs to column i + 1: a bad pattern in the
        // third job, i = 2, puts the cursor in column 3. This needs the jobs in the order of the
        // document columns.
        table->setCurrentCell(pair, matrix ? i + 1 : 0);
        table->selectRow(pair);
        refuseRun(QStringLiteral("正则表达式有误"), text);
        // The first error ends the check, so the user sees one message at a time.
        return false;
    }
    return true;
}
