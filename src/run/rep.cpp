#include "rep.h"

Rep::Rep(QObject *parent)
    : QThread(parent)
{}

Rep::Rep(const QString &filePath, const PairList &pairList, QObject *parent)
    : QThread(parent)
    , filePath(filePath)
    , pairList(pairList)
{}

QString Rep::outcomeText(Outcome)
{
    return QString();
}

void Rep::run()
{
    emit done(this);
}
