// The blocks of a page that a server runs before any browser sees it: PHP, ASP, JSP and
// ASP.NET code, server-side includes. Neither text nor attribute value, whatever the page is
// called.
#pragma once

#include "text/vectors.h"

#include <QtGlobal>

#include <vector>

namespace Html {

struct ServerBlock
{
    qsizetype begin;
    qsizetype end;
};

// The server blocks of [data, data + size), in order, as the server finds them: from `<?php`
// or `<?=` to the `?>` outside PHP's strings and comments, from `<%` to `%>` (`<%--` to
// `--%>`), from `<!--#` to `-->`. A block left open runs to the end. vectors: which path
// looks for where a block may start (tests check each).
void serverBlocks(const char *data, qsizetype size, std::vector<ServerBlock> *out,
                  Replace::Vectors vectors = Replace::Vectors::Best);

// Whether a server block starts in [from, to) of the page [data, data + size).
bool serverBlockStarts(const char *data, qsizetype size, qsizetype from, qsizetype to);

} // namespace Html
