// Per-thread caches of freed memory blocks by size. A recognition creates
// and discards cells and hypotheses by the hundred thousand, all of a few
// sizes; a block it gives back is handed out again to the next request of
// that size instead of going through the general heap. Blocks come from the
// general heap, so one thread may free what another took; a thread's cached
// blocks are released when it ends.
#ifndef ZORVI_BLOCKCACHE_H
#define ZORVI_BLOCKCACHE_H

#include <cstddef>

namespace blockcache {

// A block of at least bytes bytes, aligned as operator new aligns.
void *take(size_t bytes);
// Gives back a block that take(bytes) returned (null is ignored).
void give(void *block, size_t bytes);

} // namespace blockcache

#endif
