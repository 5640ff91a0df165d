// The pairs applied to a document's text by way of QString.
#pragma once

#include <QByteArray>

#include "pairs/job.h"
// The checks and line ends that come before the pairs, for those who include only this.
#include "text/lineends.h"
#include "text/utf8.h"

class QTextCodec;

namespace Replace {

// Decodes valid UTF-8 text, applies each pair once, in order, with QString::replace, and
// leaves the result encoded with codec: the path for a locale whose encoding is not UTF-8.
// Pairs whose keyword is empty or malformed are skipped. Returns false, leaving text
// unspecified, when codec cannot carry the result exactly. Pairs with flags (see PairFlags) go
// through the engine on the text's UTF-8; false also when one of them hits its match limit.
bool replaceAsText(QByteArray &text, const PairList &pairs, QTextCodec *codec,
                   const PairFlags &flags = PairFlags());

} // namespace Replace
