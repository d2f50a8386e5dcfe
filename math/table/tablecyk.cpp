/*
 * Stores the cells of a parse by size, merges those that share a key, and thins them out by score
 * or by primitive. Each listed cell sits both in the linked list for its size and in the map for
 * that size, so insertion and removal have to update the two together. A cell passed to add is
 * either linked in or drained into the existing cell and destroyed. offerDropped runs the same
 * comparisons beforehand, so that a losing cell need not be built, and the lookup it remembers is
 * invalidated whenever add, unlink or add_auxCell runs.
 */
#include "math/table/tablecyk.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

bool operator<(const coo &a, const coo &b) {
  if (a.x1 != b.x1)
    return a.x1 < b.x1;
  if (a.y1 != b.y1)
    return a.y1 < b.y1;
  if (a.x2 != b.x2)
    return a.x2 < b.x2;
  if (a.y2 != b.y2)
    return a.y2 < b.y2;
  if (a.prims != b.prims)
    return a.prims < b.prims;
  return a.bits < b.bits;
}

bool operator==(const coo &a, const coo &b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.bits == b.bits &&
         a.prims == b.prims;
}

size_t cooHash::operator()(const coo &k) const {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](int v) { h = (h ^ (uint32_t)v) * 1099511628211ull; };
  mix(k.x1);
  mix(k.y1);
  mix(k.x2);
  mix(k.y2);
  mix((int)(uint32_t)k.bits);
  mix((int)(uint32_t)(k.bits >> 32));
  for (int p : k.prims)
    mix(p);
  // Folding the high bits down lets them influence the low ones, which a bucket index may depend
  // on.
  return (size_t)(h ^ (h >> 29));
}

bool lessThan(const Hypothesis *a, const Hypothesis *b) {
  return a->score < b->score;
}

TableCYK::TableCYK(int nPrims_, int nNoTerm_)
    : nPrims(nPrims_ > 0 ? nPrims_ : 0), nNoTerm(nNoTerm_), nPrimAsKey(1) {
  // Cells of size n live at index n - 1 in both arrays; the trailing parentheses make the list
  // heads null.
  cellLists = new CellCYK *[nPrims]();
  cellMaps = new std::unordered_map<coo, CellCYK *, cooHash>[nPrims];
}

TableCYK::~TableCYK() {
  for (int s = 0; s < nPrims; s++) {
    CellCYK *c = cellLists[s];
    while (c) {
      CellCYK *next = c->nextCell;
      delete c;
      c = next;
    }
  }
  delete[] cellLists;
  delete[] cellMaps;
  for (CellCYK *c : auxCells)
    delete c;
  delete scratch;
}

void TableCYK::setNprimitivesAsKey(int n) { nPrimAsKey = n; }

void TableCYK::keyOf(int n, CellCYK *cell, coo *key) const {
  key->x1 = cell->x1;
  key->y1 = cell->y1;
  key->x2 = cell->x2;
  key->y2 = cell->y2;
  key->bits = 0;
  key->prims.clear();
  // With nPrimAsKey 3, sizes 2 and 3 are keyed by box and members, while sizes 1 and 4 are keyed
  // by box alone. In the latter case different member sets can share a key and compete in add.
  if (n >= 2 && n <= nPrimAsKey) {
    if (cell->nPrims <= 64) {
      key->bits = cell->memberBits();
      return;
    }
    key->prims.reserve(n);
    cell->forEachMember(cell->nPrims, [key](int i) {
      key->prims.push_back(i);
      return true;
    });
  }
}

// Moves h from its slot k of src into the empty slot k of dst.
static void moveHyp(CellCYK *src, CellCYK *dst, int k) {
  Hypothesis *h = src->hyps[k];
  dst->hyps[k] = h;
  h->cell = dst;
  dst->noTermList.push_back(k);
  // Without this, deleting src later would also delete the hypothesis that dst now owns.
  src->hyps[k] = nullptr;
}

// e takes the content of h; a chain naming h alone is made to name e.
static void copyHyp(Hypothesis *e, Hypothesis *h, CellCYK *owner) {
  // Overwriting e in place keeps its address, so pointers to it elsewhere stay usable and see the
  // better content. The self-reference needs redirecting because h is destroyed along with its
  // cell.
  e->copy(h);
  e->cell = owner;
  if (e->ngramChain.size() == 1 && e->ngramChain[0].first == h)
    e->ngramChain[0].first = e;
}

// The best score among a cell's hypotheses, in single precision as the
// table compares them (-FLT_MAX: none).
static float best_score(const CellCYK *E) {
  float u = -FLT_MAX;
  for (int k : E->noTermList)
    if ((float)E->hyps[k]->score > u)
      u = (float)E->hyps[k]->score;
  return u;
}

void TableCYK::add(int n, CellCYK *cell, int nt) {
  cellsOffered++;
  found.valid = false;
  keyOf(n, cell, &probe);
  std::unordered_map<coo, CellCYK *, cooHash> &map = cellMaps[n - 1];
  auto it = map.find(probe);
  if (it == map.end()) {
    cell->size = n;
    // The new cell becomes the list head and is kept whole, whatever nt is.
    cell->nextCell = cellLists[n - 1];
    cellLists[n - 1] = cell;
    map.emplace(probe, cell);
    return;
  }
  CellCYK *E = it->second;
  cell->size = n;
  int from = nt < 0 ? 0 : nt;
  int to = nt < 0 ? cell->nNoTerm - 1 : nt;

  // Same members: each slot is decided separately, and a tie keeps the stored hypothesis.
  if (cell->ccEqual(E)) {
    cell->forEachHeld(from, to, [&](int k) {
      Hypothesis *h = cell->hyps[k];
      if (!E->hyps[k])
        moveHyp(cell, E, k);
      else if (h->score > E->hyps[k]->score)
        copyHyp(E->hyps[k], h, E);
    });
  } else {
    // Same box but different members: the stored cell can describe only one member set, so the two
    // compete as wholes on their best score. A strictly better newcomer replaces flags and slots
    // together; otherwise it is dropped entirely. Here nt limits which scores are compared, not
    // which slots are taken over.
    float v = -FLT_MAX;
    for (int k = from; k <= to; k++)
      if (cell->hyps[k] && (float)cell->hyps[k]->score > v)
        v = (float)cell->hyps[k]->score;
    if (v > best_score(E)) {
      for (int i = 0; i < E->nPrims && i < cell->nPrims; i++)
        E->members[i] = cell->members[i];
      for (int i = 0; i < cell->nNoTerm; i++) {
        Hypothesis *h = cell->hyps[i];
        if (h && E->hyps[i]) {
          copyHyp(E->hyps[i], h, E);
        } else if (h) {
          moveHyp(cell, E, i);
        } else if (E->hyps[i]) {
          // A hypothesis the winner has no counterpart for belongs to the replaced member set, so
          // it cannot stay under the new flags.
          delete E->hyps[i];
          E->hyps[i] = nullptr;
          E->noTermList.remove(i);
        }
      }
    }
  }
  // Moved hypotheses have left their slots by now; this destroys the cell with whatever it still
  // holds.
  delete cell;
}

bool TableCYK::offerDropped(int n, const CellCYK *a, const CellCYK *b, const int *slots,
                            const double *scores, int count, int nt) {
  if (n < 1 || n > nPrims)
    return false;
  // Within a pair scope, repeated questions about the same a, b and n skip the union and the map
  // lookup.
  if (!(pairScope && found.valid && found.a == a && found.b == b && found.n == n)) {
    // Zero non-terminals are enough, since only the box and flags of this cell are used.
    if (!scratch)
      scratch = new CellCYK(0, nPrims);
    CellCYK *c = scratch;
    c->x1 = std::min(a->x1, b->x1);
    c->y1 = std::min(a->y1, b->y1);
    c->x2 = std::max(a->x2, b->x2);
    c->y2 = std::max(a->y2, b->y2);
    c->ccUnion(a, b);
    c->size = n;
    keyOf(n, c, &probe);
    std::unordered_map<coo, CellCYK *, cooHash> &map = cellMaps[n - 1];
    auto it = map.find(probe);
    found.a = a;
    found.b = b;
    found.n = n;
    found.cell = it == map.end() ? nullptr : it->second;
    found.equal = found.cell && c->ccEqual(found.cell);
    found.valid = pairScope;
  }
  CellCYK *E = found.cell;
  if (!E)
    return false;
  // The tests of add, on the slots it would read.
  auto read = [nt](int k) { return nt < 0 || k == nt; };
  // As in add, equal members compare in double precision per slot and different members in single
  // precision overall. One slot that would be filled or improved is enough to answer false.
  if (found.equal) {
    for (int i = 0; i < count; i++)
      if (read(slots[i]) && (!E->hyps[slots[i]] || scores[i] > E->hyps[slots[i]]->score))
        return false;
  } else {
    float v = -FLT_MAX;
    for (int i = 0; i < count; i++)
      if (read(slots[i]) && (float)scores[i] > v)
        v = (float)scores[i];
    if (v > best_score(E))
      return false;
  }
  // Counted only when dropped; after a false answer, add does the counting if the cell is built
  // and passed to it.
  cellsOffered++;
  return true;
}

CellCYK *TableCYK::get(int n) {
  if (n < 1 || n > nPrims)
    return nullptr;
  return cellLists[n - 1];
}

int TableCYK::size(int n) { return (int)cellMaps[n - 1].size(); }

Hypothesis *TableCYK::getMLH(bool *isInitSym) {
  // Size takes precedence over score: a smaller size is consulted only if no larger one holds an
  // accepted non-terminal.
  for (int n = nPrims; n >= 1; n--) {
    Hypothesis *best = nullptr;
    for (CellCYK *c = cellLists[n - 1]; c; c = c->nextCell)
      for (int k : c->noTermList)
        if (isInitSym[k] && (!best || c->hyps[k]->score > best->score))
          best = c->hyps[k];
    if (best)
      return best;
  }
  return nullptr;
}

bool TableCYK::allActive(CellCYK *cell, bool *active) const { return cell->within(active); }

void TableCYK::prune(int n, float beam, bool *active) {
  // Written as a negation so that a NaN beam is turned away along with zero and negative ones.
  if (!(beam > 0) || n < 1 || n > nPrims)
    return;
  for (CellCYK *c = cellLists[n - 1]; c; c = c->nextCell)
    if (allActive(c, active))
      c->prune(beam);
}

void TableCYK::unlink(int n, CellCYK *prev, CellCYK *cell) {
  found.valid = false;
  if (prev)
    prev->nextCell = cell->nextCell;
  else
    cellLists[n - 1] = cell->nextCell;
  // The key is recomputed from the cell, so its box and members must still match its map entry,
  // and this has to precede the delete.
  keyOf(n, cell, &probe);
  cellMaps[n - 1].erase(probe);
  delete cell;
}

void TableCYK::keepNhyps(int n, int N, bool *active) {
  if (n < 1 || n > nPrims || !cellLists[n - 1])
    return;
  std::vector<Hypothesis *> all;
  for (CellCYK *c = cellLists[n - 1]; c; c = c->nextCell)
    if (allActive(c, active))
      for (int k : c->noTermList)
        all.push_back(c->hyps[k]);
  if (N >= (int)all.size())
    return;
  // Only the score at rank size - N is needed, not the whole order.
  std::nth_element(all.begin(), all.end() - N, all.end(), lessThan);
  // For scores -1 to -5 and N = 2, the element at index 3 is -2, so -3, -4 and -5 go. A second -2
  // would stay too, leaving more than N.
  float threshold = (float)all[all.size() - N]->score;

  CellCYK *prev = nullptr;
  CellCYK *c = cellLists[n - 1];
  while (c) {
    // Saved first because unlink may destroy c.
    CellCYK *next = c->nextCell;
    bool lost = false;
    if (allActive(c, active)) {
      for (auto it = c->noTermList.begin(); it != c->noTermList.end();) {
        int k = *it;
        if (c->hyps[k]->score < threshold) {
          delete c->hyps[k];
          c->hyps[k] = nullptr;
          it = c->noTermList.erase(it);
          lost = true;
        } else {
          ++it;
        }
      }
    }
    // Only a cell emptied by this pass is removed; one that was already empty stays linked.
    if (lost && c->noTermList.empty()) {
      unlink(n, prev, c);
    } else {
      // prev advances only past surviving cells, so it never points to a deleted one.
      prev = c;
    }
    c = next;
  }
}

void TableCYK::remove_hypotheses_primitives(int n, std::vector<int> *prims) {
  if (n < 1 || n > nPrims || !cellLists[n - 1])
    return;
  CellCYK *prev = nullptr;
  CellCYK *c = cellLists[n - 1];
  while (c) {
    CellCYK *next = c->nextCell;
    bool hit = false;
    // One listed primitive among the members is enough to remove the cell with all its hypotheses;
    // indices out of range are ignored.
    for (int p : *prims)
      if (p >= 0 && p < c->nPrims && c->members[p]) {
        hit = true;
        break;
      }
    if (hit)
      unlink(n, prev, c);
    else
      prev = c;
    c = next;
  }
}

void TableCYK::add_auxCell(CellCYK *cell) {
  found.valid = false;
  cellsOffered++;
  // Auxiliary cells enter neither lists nor maps, so lookups, pruning and getMLH pass them by; the
  // table still deletes them at the end.
  auxCells.push_back(cell);
}
