// The program's window as every GUI test starts it.
#include "testwindow.h"

#include "driver.h"

#include <QPushButton>
#include <QtTest>

namespace {

// Before the first window, which the offscreen platform already warns about.
const ScopedWorkDir &quiet(const ScopedWorkDir &folder)
{
    // Returning the folder lets this call sit in the initializer of dir, which runs before that of
    // w, where the window is made.
    quietPlatformNoise();
    return folder;
}

} // namespace

// Members initialize in the order of their declaration: window starts out empty, and only the
// initializer of w fills it, once the folder is current and modal exists.
TestWindow::TestWindow()
    : ownFolder(std::in_place)
    , dir(quiet(*ownFolder))
    , w(&window.emplace())
    , ui(w)
{}

TestWindow::TestWindow(const ScopedWorkDir &folder)
    : dir(quiet(folder))
    , w(&window.emplace())
    , ui(w)
{}

TestWindow::~TestWindow()
{
    // A test that has already failed keeps its first message.
    if (!modal.unexpected.isEmpty() && !QTest::currentTestFailed())
        QTest::qFail(qPrintable("no handler was queued for: " + modal.unexpected.join(", ")),
                     __FILE__, __LINE__);
}

void TestWindow::close()
{
    window.reset();
    w = nullptr;
}

void TestWindow::reopen()
{
    close();
    w = &window.emplace();
    ui = WindowHandles(w);
}

bool TestWindow::run(const QStringList &pages, const QList<QPair<QString, QString>> &pairs)
{
    if (!dropFiles(w, pages))
        return false;
    for (int i = 0; i < pairs.size(); ++i)
        typePair(ui.key, i, pairs.at(i).first, pairs.at(i).second);
    QTest::mouseClick(ui.start, Qt::LeftButton);
    // The start button's text is the sign that the run is over.
    return QTest::qWaitFor([this] { return ui.start->text() == kRunDoneText; }, 60000);
}
