// The program's entry: the window, or with options the command line.
#include "cli.h"
#include "translations.h"
#include "widget.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char **argv)
{
    // The command line needs no display, so it must not create a QApplication.
    if (CommandLine::wanted(argc, argv))
        return CommandLine::run(argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qinglan-html-replace"));
    installQtTranslations(QLocale::system());
    Widget window;
    window.show();
    return app.exec();
}
