// The paths the window lists at its start.
#include "windowpaths.h"

#include <QDir>

QStringList windowPaths(const QStringList &arguments)
{
    QStringList paths;
    bool ended = false; // by "--": what follows is a path, whatever it looks like
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!ended && argument == QLatin1String("--")) {
            ended = true;
            continue;
        }
        paths << QDir::cleanPath(QDir::current().absoluteFilePath(argument));
    }
    return paths;
}
