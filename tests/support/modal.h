// Answers modal boxes and dialogs for tests.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers modal boxes and dialogs from a timer, so that a test can arm it before the action
// that opens them. Each modal widget is handed to the next queued handler; a modal that
// arrives with no handler queued is recorded as unexpected and rejected so no test hangs.
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(QWidget *modal)>;

    struct Box
    {
        QString title;
        QString text;
    };

    explicit ModalAnswerer(QObject *parent = nullptr);

    // The next modal is handled by handler.
    void expect(const Handler &handler);
    // The next count modals are message boxes: record their title and text, press Ok.
    void expectBoxes(int count = 1);

    QList<Box> boxes;       // every message box answered through expectBoxes, in order
    QStringList unexpected; // titles of modals that came with no handler queued
    int pending() const { return handlers.size(); }
    int handled = 0;

private:
    void poll();

    QTimer timer;
    QQueue<Handler> handlers;
    QPointer<QWidget> last;
};

// The boxes answered through expectBoxes, each as "title|text".
QStringList boxTexts(const ModalAnswerer &modal);

// A handler that presses Yes in a question box, keeping its text in text when given.
ModalAnswerer::Handler answerYes(QString *text = nullptr);

// A handler that chooses path in a file dialog, as typed into its name field; anything else it
// closes.
ModalAnswerer::Handler chooseInFileDialog(const QString &path);
