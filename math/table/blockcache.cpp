#include "math/table/blockcache.h"

#include <new>

namespace blockcache {
namespace {

// A few sizes are cached; requests of other sizes go to the heap directly.
constexpr int kBins = 8;
// Bytes a thread keeps per size once its blocks are given back; the rest
// goes back to the heap.
constexpr size_t kKeepBytes = size_t(64) << 20;

struct FreeBlock {
  FreeBlock *next;
};

struct Bin {
  size_t bytes = 0;  // 0: unused
  FreeBlock *head = nullptr;
  size_t count = 0;
};

// Set once the thread's cache is gone: blocks freed later by the thread's
// remaining destructors go straight to the heap.
thread_local bool gone = false;

// Sizes below kDirect * 16 bytes find their bin through a table by size.
constexpr size_t kDirect = 256;

struct Cache {
  Bin bins[kBins];
  // The bin of each 16-byte size step, once find has claimed or met it.
  Bin *direct[kDirect] = {};

  ~Cache() {
    gone = true;
    for (Bin &b : bins)
      while (b.head) {
        FreeBlock *f = b.head;
        b.head = f->next;
        ::operator delete(f);
      }
  }

  Bin *find(size_t bytes, bool claim) {
    size_t step = bytes / 16;
    if (step < kDirect && direct[step])
      return direct[step];
    for (Bin &b : bins) {
      if (b.bytes == bytes)
        return remember(step, &b);
      if (b.bytes == 0) {
        if (!claim)
          return nullptr;
        b.bytes = bytes;
        return remember(step, &b);
      }
    }
    return nullptr;
  }
  Bin *remember(size_t step, Bin *b) {
    if (step < kDirect)
      direct[step] = b;
    return b;
  }
};

thread_local Cache cache;

size_t rounded(size_t bytes) {
  const size_t a = sizeof(FreeBlock) > 16 ? sizeof(FreeBlock) : 16;
  return bytes == 0 ? a : (bytes + a - 1) / a * a;
}

} // namespace

void *take(size_t bytes) {
  bytes = rounded(bytes);
  if (gone)
    return ::operator new(bytes);
  Bin *b = cache.find(bytes, true);
  if (b && b->head) {
    FreeBlock *f = b->head;
    b->head = f->next;
    b->count--;
    return f;
  }
  return ::operator new(bytes);
}

void give(void *block, size_t bytes) {
  if (!block)
    return;
  bytes = rounded(bytes);
  Bin *b = gone ? nullptr : cache.find(bytes, true);
  if (!b || (b->count + 1) * bytes > kKeepBytes) {
    ::operator delete(block);
    return;
  }
  FreeBlock *f = static_cast<FreeBlock *>(block);
  f->next = b->head;
  b->head = f;
  b->count++;
}

} // namespace blockcache
