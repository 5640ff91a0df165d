// One libFuzzer program: FUZZ_TARGET names the property (properties/properties.h) it checks.
// A property that fails stops the run as a crash would, with the input saved by libFuzzer.
#include "properties.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data),
                                                     int(qMin<size_t>(size, 1 << 20)));
    const QString failure = FuzzProperty::FUZZ_TARGET(input);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "property failed: %s\n", failure.toUtf8().constData());
        std::abort();
    }
    return 0;
}
