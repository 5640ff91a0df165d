// The trace lines' logging category.
#include "base/trace.h"

Q_LOGGING_CATEGORY(lcTrace, "qinglan.trace")
