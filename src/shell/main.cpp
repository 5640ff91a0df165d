#include "translations.h"
#include "widget.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQtTranslations(QLocale::system());
    Widget window;
    window.show();
    return app.exec();
}
