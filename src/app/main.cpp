// The program's entry: the window, or with options the command line.
#include "cli.h"
#include "translations.h"
#include "widget.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

int main(int argc, char **argv)
{
    // The command line needs no display, so it must not create a QApplication.
    if (CommandLine::wanted(argc, argv))
        return CommandLine::run(argc, argv);
    const int refused = CommandLine::refuseWindowWithoutDisplay(argc, argv);
    if (refused >= 0)
        return refused;
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    installQtTranslations(QLocale::system());
    Widget window;
    window.show();
    // Paths given (a file manager's "open with", say) are listed once the window is up.
    const QStringList paths = CommandLine::windowPaths(QCoreApplication::arguments());
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.listPaths(paths); });
    return app.exec();
}
