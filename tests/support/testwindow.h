// The program's window as every GUI test starts it: its own working folder, the window, typed
// handles on its widgets and an answerer for the boxes and dialogs it opens.
#pragma once

#include "handles.h"
#include "modal.h"
#include "testenv.h"
#include "widget.h"

#include <optional>

class TestWindow
{
public:
    TestWindow();
    // A window on a folder the test made ready first (settings, pages), or on the folder of a
    // window still open, as the program started again sees what the first one stored.
    explicit TestWindow(const ScopedWorkDir &folder);
    // Fails the test when a box or dialog came that no handler was queued for.
    ~TestWindow();
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    // Destroys the window, as closing the program does; w is null until reopen().
    void close();
    // Closes the window and starts a new one on the same folder; the handles follow.
    void reopen();
    // Lists the pages, types the pairs from the first row on and presses the start button;
    // whether the run finished within a minute.
    bool run(const QStringList &pages, const QList<QPair<QString, QString>> &pairs);
    // Writes a page under docs/ in the working folder and returns its path.
    QString doc(const QString &name, const QByteArray &content) const
    {
        return dir.doc(name, content);
    }

private:
    std::optional<ScopedWorkDir> ownFolder; // first: the window reads its settings from it
    std::optional<Widget> window;

public:
    const ScopedWorkDir &dir;
    ModalAnswerer modal; // before the window, so that no box it opens goes unanswered
    Widget *w;
    WindowHandles ui;
};
