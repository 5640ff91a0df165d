// The program run as a user's shell would run it, and the small sites the tests of the
// command line and of both front ends share.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the program with no display in its environment; its journal goes to dataHome, or to a
// folder of this test program's own.
Result program(const QStringList &args, const QString &dataHome = QString(),
               const QString &workingFolder = QString());

// A small site: pages in folders, one of them GBK, and files the filter leaves out.
void makeSite(const QString &root);

// Two pages under root/site that hold "old", and root/pairs.txt with "old" → "new".
bool makeTwoPageSite(const QString &root);

// Every file under root, by its path below root.
QMap<QString, QByteArray> contents(const QString &root);
