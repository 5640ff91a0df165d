// The program's window as most GUI tests start it: a fresh working folder and typed handles.
#pragma once

#include "handles.h"
#include "testenv.h"
#include "widget.h"

struct TestWindow
{
    ScopedWorkDir dir; // first: the window reads its settings from the working folder
    Widget w;
    WindowHandles ui{&w};

    QString doc(const QString &name, const QByteArray &content) const
    {
        return dir.doc(name, content);
    }
};
