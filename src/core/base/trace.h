// The program's trace lines (folders chosen, folders entered, listed paths, pairs): on in the
// window, on the command line only with --verbose; QT_LOGGING_RULES="qinglan.trace.debug=false"
// (or =true) overrides both.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTrace)
