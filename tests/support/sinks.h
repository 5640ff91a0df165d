// A sink that keeps what the engine writes, for tests that compare the bytes.
#pragma once

#include "text/engine.h"

#include <QByteArray>

class CollectingSink : public Replace::Sink
{
public:
    bool take(const char *data, qsizetype size) override
    {
        bytes.append(data, int(size));
        return true;
    }
    QByteArray bytes;
};
