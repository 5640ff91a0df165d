// The program's entry: the window, or with options the command line.
#include "cli.h"
#include "widget.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // The command line needs no display, so it must not create a QApplication.
    if (CommandLine::wanted(argc, argv))
        return CommandLine::run(argc, argv);
    QApplication app(argc, argv);
    Widget window;
    window.show();
    return app.exec();
}
