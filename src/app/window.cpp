// The window's entry: the application, Qt's translations, the window and the paths given.
#include "window.h"

#include "translations.h"
#include "widget.h"
#include "windowpaths.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

extern "C" Q_DECL_EXPORT int qinglanWindowMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    installQtTranslations(QLocale::system());
    Widget window;
    window.show();
    // Paths given (a file manager's "open with", say) are listed once the window is up.
    const QStringList paths = windowPaths(QCoreApplication::arguments());
    if (!paths.isEmpty())
        QTimer::singleShot(0, &window, [&window, paths] { window.listPaths(paths); });
    return app.exec();
}
