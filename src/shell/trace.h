// The program's trace lines (folders chosen, folders entered, listed paths, pairs): on by
// default, switched off with QT_LOGGING_RULES="qinglan.trace.debug=false".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTrace)
