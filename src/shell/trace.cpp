// The trace lines' logging category.
#include "trace.h"

Q_LOGGING_CATEGORY(lcTrace, "qinglan.trace")
