// XXH3 from Debian's libxxhash: many gigabytes a second, so hashing costs a run nothing.
#include "rewrite/hash.h"

#include <xxhash.h>

namespace {

QByteArray toHex(XXH128_hash_t hash)
{
    // The canonical form fixes the byte order, so the hex text is the same on little- and
    // big-endian machines.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest)
        .toHex();
}

} // namespace

struct ContentHash::Private
{
    XXH3_state_t *state = XXH3_createState();
    ~Private() { XXH3_freeState(state); }
};

ContentHash::ContentHash()
    : d(new Private)
{
    // XXH3_createState only allocates: without this reset the first add() would work on an
    // uninitialised state.
    reset();
}

// Defined here because unique_ptr needs the complete Private to delete it.
ContentHash::~ContentHash() = default;

void ContentHash::reset()
{
    XXH3_128bits_reset(d->state);
}

void ContentHash::add(const char *data, qsizetype size)
{
    XXH3_128bits_update(d->state, data, size_t(size));
}

QByteArray ContentHash::hex() const
{
    return toHex(XXH3_128bits_digest(d->state));
}

QByteArray ContentHash::of(const char *data, qsizetype size)
{
    return toHex(XXH3_128bits(data, size_t(size)));
}
