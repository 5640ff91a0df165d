// Reads CSV back with Debian's libcsv.
#include "csvrows.h"

#include <csv.h>

namespace {

// Gathers CSV as libcsv calls back: field appends to the row being built, and rowEnd adds that row
// to the finished ones and empties it.
struct Rows
{
    QList<QStringList> rows;
    QStringList row;
};

void field(void *data, size_t size, void *rows)
{
    static_cast<Rows *>(rows)->row << QString::fromUtf8(static_cast<const char *>(data), int(size));
}

void rowEnd(int, void *rows)
{
    auto *csv = static_cast<Rows *>(rows);
    csv->rows << csv->row;
    csv->row.clear();
}

} // namespace

// csv_fini runs only once the whole body is consumed; it delivers a last row that has no line end,
// such as a,b alone, and refuses an open quote.
QList<QStringList> csvRows(const QByteArray &body, bool *ok)
{
    csv_parser parser;
    Rows rows;
    *ok = csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) == 0;
    if (!*ok)
        return {};
    *ok = csv_parse(&parser, body.constData(), size_t(body.size()), field, rowEnd, &rows)
              == size_t(body.size())
          && csv_fini(&parser, field, rowEnd, &rows) == 0;
    csv_free(&parser);
    return rows.rows;
}
