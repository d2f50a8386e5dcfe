/*
 * Manages the storage and set operations of one parse cell, whose single zeroed block holds the
 * hypothesis slots followed by one flag byte per primitive. Set operations take the flags in
 * 8-byte words and finish the remainder singly, relying on flags being exactly 0 or 1. A cell owns
 * the hypotheses in its slots, and noTermList has to name only filled ones, since pruning reads
 * scores through it without a null check.
 */
#include "math/table/cellcyk.h"

#include "math/table/blockcache.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

CellCYK::CellCYK(int nNoTerm_, int nPrims_)
    : x1(0), y1(0), x2(0), y2(0), nNoTerm(nNoTerm_), nPrims(nPrims_), size(0),
      nextCell(nullptr) {
  // With 8-byte pointers, 3 slots and 10 primitives take 24 + 16 = 40 bytes; zeroing makes the
  // slots null and the flags false.
  size_t bytes = slotBytes();
  void *block = blockcache::take(bytes);
  memset(block, 0, bytes);
  hyps = static_cast<Hypothesis **>(block);
  members = reinterpret_cast<bool *>(hyps + (nNoTerm > 0 ? nNoTerm : 0));
}

CellCYK::~CellCYK() {
  // Slots emptied by a move to another cell are null and skipped, so the moved hypotheses survive.
  forEachHeld(0, nNoTerm - 1, [this](int k) { delete hyps[k]; });
  blockcache::give(hyps, slotBytes());
}

size_t CellCYK::slotBytes() const {
  return (size_t)(nNoTerm > 0 ? nNoTerm : 0) * sizeof(Hypothesis *) + memberBytes();
}

void *CellCYK::operator new(size_t bytes) { return blockcache::take(bytes); }

void CellCYK::operator delete(void *p, size_t bytes) { blockcache::give(p, bytes); }

void CellCYK::ccUnion(const CellCYK *a, const CellCYK *b) {
  int i = 0;
  // Flags are 0 or 1 bytes: their OR is the union, eight at a time.
  if (a->nPrims >= nPrims && b->nPrims >= nPrims)
    for (; i + 8 <= nPrims; i += 8) {
      uint64_t x, y;
      memcpy(&x, a->members + i, 8);
      memcpy(&y, b->members + i, 8);
      x |= y;
      memcpy(members + i, &x, 8);
    }
  for (; i < nPrims; i++)
    members[i] = a->members[i] ? true : b->members[i];
}

bool CellCYK::ccEqual(CellCYK *other) {
  if (size != other->size || nPrims != other->nPrims)
    return false;
  return nPrims <= 0 || memcmp(members, other->members, (size_t)nPrims) == 0;
}

bool CellCYK::within(const bool *mask) const {
  int i = 0;
  // A member whose mask flag is 0 leaves its low bit in m & ~k.
  for (; i + 8 <= nPrims; i += 8) {
    uint64_t m, k;
    memcpy(&m, members + i, 8);
    memcpy(&k, mask + i, 8);
    if (m & ~k & 0x0101010101010101ull)
      return false;
  }
  for (; i < nPrims; i++)
    if (members[i] && !mask[i])
      return false;
  return true;
}

void CellCYK::prune(float beam) {
  double best = -DBL_MAX;
  for (int k : noTermList)
    if (hyps[k]->score > best)
      best = hyps[k]->score;
  // For beam 0.01 and a best score of -10, t is about -14.6. The loop walks slots, not noTermList,
  // because remove shifts that list.
  double t = best + (double)logf(beam);
  for (int k = 0; k < nNoTerm; k++) {
    if (hyps[k] && hyps[k]->score < t) {
      delete hyps[k];
      hyps[k] = nullptr;
      noTermList.remove(k);
    }
  }
}

bool CellCYK::operator<(const CellCYK &o) const {
  if (x1 != o.x1)
    return x1 < o.x1;
  if (y1 != o.y1)
    return y1 < o.y1;
  if (x2 != o.x2)
    return x2 < o.x2;
  return y2 < o.y2;
}

void CellCYK::setCC(int k) { members[k] = true; }

void CellCYK::printSyms() {
  for (int i = 0; i < nPrims; i++)
    if (members[i])
      printf(" %d", i);
}
