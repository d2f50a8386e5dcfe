// One set of primitives of the parse table: its box, membership flags and one
// hypothesis slot per grammar non-terminal.
#ifndef ZORVI_CELLCYK_H
#define ZORVI_CELLCYK_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "math/table/hypothesis.h"
#include "math/table/smallintlist.h"

class CellCYK {
public:
  int x1, y1, x2, y2;
  int nNoTerm;
  Hypothesis **hyps;
  SmallIntList noTermList;
  int nPrims;
  bool *members;
  int size;
  CellCYK *nextCell;

  CellCYK(int nNoTerm, int nPrims);
  ~CellCYK();

  // Through the thread's block cache.
  static void *operator new(size_t bytes);
  static void operator delete(void *p, size_t bytes);

  // Member flags become the union of a's and b's.
  void ccUnion(const CellCYK *a, const CellCYK *b);
  // Same size and same member flags.
  bool ccEqual(CellCYK *other);
  // No primitive is a member of both.
  bool compatible(CellCYK *other);
  // Every member is set in mask (which holds at least nPrims flags).
  bool within(const bool *mask) const;
  // Calls f(i) for every member i below limit (and below nPrims), in
  // ascending order, while f returns true.
  template <class F> void forEachMember(int limit, F f) const;
  // Calls f(k) for every slot k from from to to that holds a hypothesis, in
  // ascending order; f may empty slot k.
  template <class F> void forEachHeld(int from, int to, F f);
  // Member i as bit i (nPrims at most 64).
  uint64_t memberBits() const;
  // Drops the hypotheses below the best score + ln(beam).
  void prune(float beam);

  bool operator<(const CellCYK &other) const;
  void setCC(int k);
  void printSyms();

private:
  // Bytes of the one block holding hyps and then members.
  size_t slotBytes() const;
  // The member flags rounded up to whole words; the flags past nPrims stay 0.
  size_t memberBytes() const { return (size_t)(nPrims > 0 ? nPrims + 7 : 0) / 8 * 8; }

  CellCYK(const CellCYK &) = delete;
  CellCYK &operator=(const CellCYK &) = delete;
};

inline bool CellCYK::compatible(CellCYK *other) {
  // Flags are 0 or 1 bytes: eight at a time, a shared member leaves a bit.
  // Cells over the same primitives compare whole words, padding included.
  int n = nPrims == other->nPrims ? (int)memberBytes() : std::min(nPrims, other->nPrims);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    memcpy(&a, members + i, 8);
    memcpy(&b, other->members + i, 8);
    if (a & b)
      return false;
  }
  for (; i < n; i++)
    if (members[i] && other->members[i])
      return false;
  return true;
}

inline uint64_t CellCYK::memberBits() const {
  // Flags are 0 or 1 bytes: the product gathers the eight low bits of a
  // word into its top byte, flag k at bit k.
  uint64_t bits = 0;
  int i = 0;
  for (; i + 8 <= nPrims; i += 8) {
    uint64_t w;
    memcpy(&w, members + i, 8);
    bits |= ((w * 0x0102040810204080ull) >> 56) << i;
  }
  for (; i < nPrims; i++)
    if (members[i])
      bits |= 1ull << i;
  return bits;
}

template <class F> void CellCYK::forEachHeld(int from, int to, F f) {
  int k = from;
  // Most slots are empty: four at a time.
  for (; k + 4 <= to + 1; k += 4)
    if (((uintptr_t)hyps[k] | (uintptr_t)hyps[k + 1] | (uintptr_t)hyps[k + 2] |
         (uintptr_t)hyps[k + 3]) != 0)
      for (int i = k; i < k + 4; i++)
        if (hyps[i])
          f(i);
  for (; k <= to; k++)
    if (hyps[k])
      f(k);
}

template <class F> void CellCYK::forEachMember(int limit, F f) const {
  int n = std::min(nPrims, limit);
  // Flags are 0 or 1 bytes: words without a member are passed over whole.
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, members + i, 8);
    if (!w)
      continue;
    for (int k = i; k < i + 8; k++)
      if (members[k] && !f(k))
        return;
  }
  for (; i < n; i++)
    if (members[i] && !f(i))
      return;
}

#endif
