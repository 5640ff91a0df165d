// Answers modal boxes and dialogs for tests.
#include "modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

// Polls every 5 ms for an active modal widget and hands each new one to the oldest queued handler.
// The timer also fires inside the event loop a modal runs, which is how a test blocked in a click
// gets its box answered. Handlers must be queued in the order the modals will open.
ModalAnswerer::ModalAnswerer(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer.start();
}

void ModalAnswerer::expect(const Handler &handler)
{
    handlers.enqueue(handler);
}

void ModalAnswerer::expectBoxes(int count)
{
    for (int i = 0; i < count; ++i) {
        expect([this](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // Another kind of modal still uses up this handler, but goes to unexpected instead of
            // boxes.
            if (!box) {
                unexpected << modal->windowTitle();
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                return;
            }
            boxes.append(Box{box->windowTitle(), box->text()});
            box->button(QMessageBox::Ok)->click();
        });
    }
}

QStringList boxTexts(const ModalAnswerer &modal)
{
    QStringList boxes;
    for (const ModalAnswerer::Box &box : modal.boxes)
        boxes << box.title + QLatin1Char('|') + box.text;
    return boxes;
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A closed dialog can stay the active modal until its event loop returns.
    if (!modal || modal == last || !modal->isVisible())
        return;
    // Remembered so that a modal its handler leaves open is not given to the next handler 5 ms
    // later. The QPointer clears when the widget is destroyed, so a new modal at the same address
    // still counts.
    last = modal;
    ++handled;
    if (handlers.isEmpty()) {
        unexpected << modal->windowTitle();
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    handlers.dequeue()(modal);
}

// text is written when the modal appears, so it must outlive the handler; a modal that is no
// message box sets it empty.
ModalAnswerer::Handler answerYes(QString *text)
{
    return [text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (text)
            *text = box ? box->text() : QString();
        if (box && box->button(QMessageBox::Yes))
            box->button(QMessageBox::Yes)->click();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    };
}

ModalAnswerer::Handler chooseInFileDialog(const QString &path)
{
    return [path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
        // QFileDialog makes accept protected; through QDialog it is public, and the virtual call
        // still reaches QFileDialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    };
}
