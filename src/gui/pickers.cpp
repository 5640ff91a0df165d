// The four file and folder pickers of the two mode tabs.
#include "collect/collection.h"
#include "ui_widget.h"
#include "widget.h"

#include "base/trace.h"
#include "collect/names.h"
#include "settings.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

// Two semicolons separate the entries, and the dialog starts with the first one.
const QString kHtmlFilter = QStringLiteral("所有文件(*.*);;网页文档(*.html)");
const QString kCheckGroup = QStringLiteral("check");
const QString kFilterGroup = QStringLiteral("filter");

// Returns the chosen files, or nothing when the dialog was cancelled.
QStringList pickFiles(QWidget *parent, const QString &title)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setWindowTitle(title);
    // This is the program's working directory, so the dialog does not reopen at the folder used
    // last.
    dialog.setDirectory(QStringLiteral("."));
    dialog.setNameFilter(kHtmlFilter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

// Sorts the picked paths into usable items and two lists of refused names. The refused names
// travel in the Addition, so collect is called even when no usable item is left.
void Widget::addPickedFiles(ModePanel &panel, const QStringList &files)
{
    Addition addition;
    QVector<CollectItem> items;
    for (const QString &path : files) {
        // The dialog shows names as text; one that did not decode may stand for several files.
        QByteArray raw;
        if (!pathIsCarried(path, &raw)) {
            addition.badNames << QFileInfo(path).path() + QLatin1Char('/') + escapedName(raw);
            continue;
        }
        // The length is judged on the encoded bytes, not the characters: in UTF-8, 100 Chinese
        // characters take 300 bytes.
        if (pathIsTooLong(QFile::encodeName(path))) {
            addition.longPaths << path;
            continue;
        }
        items.append(CollectItem{path, false});
    }
    // The false in each item marks a file, where addFolder passes true. The last value means that
    // subfolders are left out.
    collect({CollectPart{items, FileFilter(), true}}, panel, std::move(addition));
}

void Widget::on_pushButton_list1_Add_clicked()
{
    const QStringList files = pickFiles(this, QStringLiteral("选择HTML文档:"));
    // A cancelled dialog gives an empty list too, and the panel stays untouched.
    if (files.isEmpty())
        return;
    addPickedFiles(panel1, files);
}

void Widget::on_pushButton_list2_Add_clicked()
{
    const QStringList files = pickFiles(this, QStringLiteral("选择纯HTML文档:"));
    if (files.isEmpty())
        return;
    addPickedFiles(panel2, files);
}

void Widget::on_pushButton_list1_Adds_clicked()
{
    addFolder(panel1);
}

void Widget::on_pushButton_list2_Adds_clicked()
{
    addFolder(panel2);
}

// Both modes share this dialog; the panel brings the store and the keys under which its choices
// are kept.
void Widget::addFolder(ModePanel &panel)
{
    const QString &store = panel.store;
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowTitle(QStringLiteral("选择HTML文档所在目录:"));
    dialog.setDirectory(QStringLiteral("."));
    // Qt's own dialog, so that its grid has room for the options below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);

    auto *subFolders = new QCheckBox(QStringLiteral("包含子目录文件"), &dialog);
    subFolders->setChecked(
        readSetting(store, kCheckGroup, panel.checkKey, QString()).toInt(nullptr, 10) != 0);
    // Not "文件类型", which Qt's own row above already says in Chinese.
    auto *typesLabel = new QLabel(QStringLiteral("文件筛选:"), &dialog);
    auto *types = new QLineEdit(&dialog);
    types->setObjectName(QStringLiteral("lineEdit_filter"));
    // The stored text goes through FileFilter and back, so the field shows the filter in the form
    // FileFilter gives it.
    types->setText(
        FileFilter(readSetting(store, kFilterGroup, panel.filterKey, FileFilter::defaultText()))
            .text());
    types->setToolTip(
        QStringLiteral("只加入文件名符合这些类型的文件，多个类型用分号或空格隔开，区分大小写。\n"
                       "例如同时加入 .htm 与 .shtml 网页，填写：*.html;*.htm;*.shtml\n"
                       "大写的 .HTML 需另加 *.HTML。留空即 *.html。"));
    types->setPlaceholderText(QStringLiteral("例如 *.html;*.htm;*.shtml"));
    typesLabel->setBuddy(types);
    // The options are placed by position in the layout of Qt's dialog: its own rows are 0 to 3, so
    // this one goes in as row 4. The stretch of 1 gives the spare width to the filter field.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout())) {
        auto *row = new QHBoxLayout;
        row->addWidget(subFolders);
        row->addSpacing(12);
        row->addWidget(typesLabel);
        row->addWidget(types, 1);
        grid->addLayout(row, 4, 0, 1, 5);
    }

    if (dialog.exec() == QDialog::Accepted) {
        // Unlike first(), value(0) gives an empty string when the list is empty.
        const QString folder = dialog.selectedFiles().value(0);
        qCDebug(lcTrace) << folder;
        // The box says "include subfolders" and the part wants the opposite, hence the negation.
        // The callback captures the panel by reference but nothing of the dialog, which is gone
        // once this method returns.
        collect({CollectPart{{CollectItem{folder, true}},
                             FileFilter(types->text()),
                             !subFolders->isChecked()}},
                panel, Addition(), [this, &panel] {
                    if (&panel == &panel1)
                        qCDebug(lcTrace) << "File Number:" << nameList1.size();
                    // The whole list is traced, not only what this folder added.
                    for (const QString &path : qAsConst(panel.names))
                        qCDebug(lcTrace) << path;
                });
    }
    // Both choices are kept even when the dialog was cancelled. They can still be read here
    // because the dialog, which owns the two controls, lives until the method ends.
    writeSetting(store, kCheckGroup, panel.checkKey, QString::number(subFolders->isChecked()));
    writeSetting(store, kFilterGroup, panel.filterKey, FileFilter(types->text()).text());
}

// Takes no panel and no filter field: the caller supplies the list that receives the paths.
void Widget::ergodic(QString path, QStringList *saveList, bool onlyRoot)
{
    walkHtmlFiles(path, saveList, onlyRoot);
}
