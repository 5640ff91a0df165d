// The four file and folder pickers of the two mode tabs.
#include "ui_widget.h"
#include "widget.h"

#include "settings.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileDialog>
#include <QGridLayout>

namespace {

// Adds documents to either mode's list, as picked files or as a picked folder. The file pickers
// share pickFiles and leave their list alone when it returns nothing. The folder pickers share
// addFolder, which starts the folder walk and keeps its checkbox state under the store and key
// each one passes. On both paths the list grows first and the matching addNameList method runs
// after it.
const QString kHtmlFilter = QStringLiteral("所有文件(*.*);;网页文档(*.html)");
const QString kCheckGroup = QStringLiteral("check");

// Returns the chosen files, or nothing when the dialog was cancelled.
QStringList pickFiles(QWidget *parent, const QString &title)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setWindowTitle(title);
    dialog.setDirectory(QStringLiteral("."));
    dialog.setNameFilter(kHtmlFilter);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

void Widget::on_pushButton_list1_Add_clicked()
{
    const QStringList files = pickFiles(this, QStringLiteral("选择HTML文档:"));
    if (files.isEmpty())
        return;
    nameList1.append(files);
    addNameList1();
}

void Widget::on_pushButton_list2_Add_clicked()
{
    const QStringList files = pickFiles(this, QStringLiteral("选择纯HTML文档:"));
    if (files.isEmpty())
        return;
    nameList2.append(files);
    addNameList2();
}

void Widget::on_pushButton_list1_Adds_clicked()
{
    addFolder(&nameList1, QStringLiteral("qxhCf"), QStringLiteral("c1"));
}

void Widget::on_pushButton_list2_Adds_clicked()
{
    addFolder(&nameList2, QStringLiteral("qxwCf"), QStringLiteral("c2"));
}

void Widget::addFolder(QStringList *saveList, const QString &store, const QString &key)
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowTitle(QStringLiteral("选择HTML文档所在目录:"));
    dialog.setDirectory(QStringLiteral("."));
    // Qt's own dialog, so that its grid has room for the option below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);

    auto *subFolders = new QCheckBox(QStringLiteral("包含子目录文件"), &dialog);
    // Empty or non-numeric text converts to 0 and leaves the box unchecked; "1" checks it.
    subFolders->setChecked(readSetting(store, kCheckGroup, key, QString()).toInt(nullptr, 10) != 0);
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(subFolders, 4, 0, 1, 5);

    if (dialog.exec() == QDialog::Accepted) {
        const QString folder = dialog.selectedFiles().value(0);
        qDebug() << folder;
        // The box is negated because ergodic takes onlyRoot: checked passes false, and the walk
        // enters subfolders.
        ergodic(folder, saveList, !subFolders->isChecked());
        // The pointer itself tells the modes apart, so a caller must pass the member list, not a
        // copy of it.
        const bool modeOne = saveList == &nameList1;
        if (modeOne)
            qDebug() << "File Number:" << nameList1.size();
        // The whole list is traced, not only what this folder added.
        for (const QString &path : qAsConst(*saveList))
            qDebug() << path;
        if (modeOne)
            addNameList1();
        else
            addNameList2();
    }
    // Outside the branch above, so the choice is kept after a cancelled dialog too. The bool
    // becomes "1" or "0", which toInt reads back.
    writeSetting(store, kCheckGroup, key, QString::number(subFolders->isChecked()));
}
