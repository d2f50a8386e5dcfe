/*
 * Finds the cells lying in a given direction from a cell, for combining them into larger
 * expressions. The constructor picks the cells that pass the mask, sorts them by left edge and
 * copies their boxes, member masks and per-block extremes into arrays that share the cell order.
 * Each query turns a cell's box and the reference symbol size into a window, jumps to its left
 * side by binary search and scans until left edges pass its right side. Matches are appended to
 * the output, which is not cleared here. Boxes are copied once, so later changes to a cell's box
 * go unnoticed.
 */
#include "math/parser/logspace.h"

#include <algorithm>

#include "math/table/cellcyk.h"

LogSpace::LogSpace(CellCYK *first, bool *mask, int refWidth, int refHeight)
    : ref_width(refWidth), ref_height(refHeight) {
  for (CellCYK *c = first; c; c = c->nextCell)
    if (c->within(mask))
      cells.push_back(c);
  if (cells.size() >= 2)
    quicksort(0, (int)cells.size() - 1);
  // Filled only after the sort, so that index i means the same cell in cells, boxes and masks.
  boxes.reserve(cells.size());
  for (CellCYK *q : cells)
    boxes.push_back({q->x1, q->y1, q->x2, q->y2});
  // Rounds up, so a last, partly filled block counts too: 2 * kBlock + 1 boxes need 3 blocks.
  blocks.reserve((boxes.size() + kBlock - 1) / kBlock);
  for (size_t i = 0; i < boxes.size(); i++) {
    const Box &q = boxes[i];
    if (i % kBlock == 0) {
      blocks.push_back({q.y1, q.y1, q.y2, q.y2, q.x2});
      continue;
    }
    Block &b = blocks.back();
    b.minY1 = std::min(b.minY1, q.y1);
    b.maxY1 = std::max(b.maxY1, q.y1);
    b.minY2 = std::min(b.minY2, q.y2);
    b.maxY2 = std::max(b.maxY2, q.y2);
    b.minX2 = std::min(b.minX2, q.x2);
  }
  // All or nothing: one cell with more than 64 primitives, too many for a 64-bit mask, sets every
  // mask to 0.
  bool small = true;
  for (CellCYK *q : cells)
    small = small && q->nPrims <= 64;
  masks.reserve(cells.size());
  for (CellCYK *q : cells)
    masks.push_back(small ? members_of(q) : 0);
}

uint64_t LogSpace::members_of(const CellCYK *c) {
  return c->nPrims > 64 ? 0 : c->memberBits();
}

LogSpace::~LogSpace() {}

// Splits around the first left edge and returns j, with p..j not above the pivot and j+1..r not
// below it. Left edges 5, 3, 8 become 3, 5, 8 and return the first index. Taking the pivot from
// the first place keeps j below r, so both parts shrink and the recursion ends.
int LogSpace::partition(int p, int r) {
  int x = cells[p]->x1;
  int i = p - 1, j = r + 1;
  for (;;) {
    do
      j--;
    while (cells[j]->x1 > x);
    do
      i++;
    while (cells[i]->x1 < x);
    if (i < j)
      std::swap(cells[i], cells[j]);
    else
      return j;
  }
}

void LogSpace::quicksort(int p, int r) {
  if (p < r) {
    int q = partition(p, r);
    quicksort(p, q);
    quicksort(q + 1, r);
  }
}

// First index whose left edge is at least x, or the size if there is none. For edges 2, 5, 5, 9
// and x = 5 this gives 1, while upperBound gives 3.
int LogSpace::lowerBound(int x) const {
  int lo = 0, hi = (int)boxes.size();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (boxes[mid].x1 < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int LogSpace::upperBound(int x) const {
  int lo = 0, hi = (int)boxes.size();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (boxes[mid].x1 <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void LogSpace::getH(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  // Candidates must start right of c's own left edge. With c from 100 to 130 and ref_width 20, the
  // window for left edges runs from 101 to 430.
  int xmin = std::max(c->x1 + 1, (int)(c->x2 - 3.0f * ref_width));
  int xmax = c->x2 + 15 * ref_width;
  int ymax = (int)(c->y2 + 1.25f * ref_height);
  int ymin = (int)(c->y1 - 1.25f * ref_height);
  bsearchHBP(xmin, ymin, xmax, ymax, out, c, exclude);
}

void LogSpace::bsearchHBP(int xmin, int ymin, int xmax, int ymax,
                          std::vector<CellCYK *> *out, CellCYK *c, uint64_t exclude) {
  for (int i = lowerBound(xmin); i < (int)boxes.size() && boxes[i].x1 <= xmax;
       i++) {
    const Block *run = runAt(i);
    if (run && (run->minY1 > ymax || run->maxY2 < ymin)) {
      // One less than the block size, because the loop's own i++ adds the last step. Every box in
      // the block would fail the vertical test below, so skipping it loses no match and no
      // narrowing of xmax.
      i += kBlock - 1;
      continue;
    }
    const Box &q = boxes[i];
    if (q.y1 > ymax || q.y2 < ymin)
      continue;
    // A box clear of c narrows the window, hiding what lies well behind it: with xmin 101 and
    // ref_width 20, a box from 150 to 170 lowers xmax to 190. This precedes the exclusion test, so
    // excluded cells narrow it too.
    if (c->x2 < q.x1 && xmin + 2 * ref_width < q.x1)
      xmax = std::min(xmax, q.x2 + ref_width);
    if (cells[i] != c && kept(i, exclude))
      out->push_back(cells[i]);
  }
}

// Looks below c: a match has its top edge in the vertical range and its whole width within c
// widened by two reference widths on each side.
void LogSpace::getV(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  bsearchStv(c->x1 - 2 * ref_width, std::max(c->y1 + 1, c->y2 - ref_height),
             c->x2 + 2 * ref_width, c->y2 + 5 * ref_height, out, false, c, exclude);
}

// Mirror of getV: here the bottom edge of a match must fall in the range.
void LogSpace::getU(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  bsearchStv(c->x1 - 2 * ref_width, c->y1 - 5 * ref_height,
             c->x2 + 2 * ref_width, std::min(c->y1 + ref_height, c->y2 - 1),
             out, true, c, exclude);
}

void LogSpace::bsearchStv(int xmin, int ymin, int xmax, int ymax,
                          std::vector<CellCYK *> *out, bool above,
                          CellCYK *c, uint64_t exclude) {
  for (int i = lowerBound(xmin); i < (int)boxes.size() && boxes[i].x1 <= xmax;
       i++) {
    const Block *run = runAt(i);
    // The block test has to use the same edge as the box test: bottoms when looking above, tops
    // when looking below.
    if (run && (run->minX2 > xmax || (above ? run->minY2 > ymax || run->maxY2 < ymin
                                             : run->minY1 > ymax || run->maxY1 < ymin))) {
      i += kBlock - 1;
      continue;
    }
    if (!kept(i, exclude))
      continue;
    const Box &q = boxes[i];
    if (q.x2 > xmax || cells[i] == c)
      continue;
    int y = above ? q.y2 : q.y1;
    if (y >= ymin && y <= ymax)
      out->push_back(cells[i]);
  }
}

void LogSpace::getI(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  const int xmax = c->x2 + ref_width, ymax = c->y2 + ref_height, ymin = c->y1;
  const int n = (int)boxes.size();
  // Starting past all left edges equal to c's leaves out c itself, so no separate test is needed.
  for (int i = upperBound(c->x1); i < n && boxes[i].x1 <= xmax; i++) {
    const Block *run = runAt(i);
    if (run && (run->minY1 > ymax || run->maxY2 <= ymin)) {
      i += kBlock - 1;
      continue;
    }
    if (!kept(i, exclude))
      continue;
    const Box &q = boxes[i];
    if (q.y1 <= ymax && q.y2 > ymin)
      out->push_back(cells[i]);
  }
}

// Right limit for the left edges of scripts before c. With rx = 10, a cell from 100 to 200 gives
// 120, one from 100 to 115 gives 105, and one from 100 to 104 is held at 100.
static int leftScriptRight(CellCYK *c, int rx) {
  return std::max(c->x1, std::min(c->x2 - rx, c->x1 + 2 * rx));
}

void LogSpace::getM(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  // The window ends well above c's bottom: for c from 100 to 140 and ref_height 20, min(140, 122)
  // gives 122.
  int ymax = (int)std::min((double)(c->y1 + 2 * ref_height),
                           c->y2 - 0.9 * ref_height);
  bsearch(c->x1 - 5 * ref_width, c->y1 - ref_height,
          leftScriptRight(c, ref_width), ymax, out, exclude);
}

void LogSpace::getL(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude) {
  int ymax = (int)(c->y2 + 1.5 * ref_height);
  // The window begins a third of the way down c: y1 = 90 and y2 = 120 give 100.
  bsearch(c->x1 - 5 * ref_width, (c->y2 + 2 * c->y1) / 3,
          leftScriptRight(c, ref_width), ymax, out, exclude);
}

// Accepts left edges within one unit of c's. There is no test against c, so c itself can be among
// the results.
void LogSpace::getS(CellCYK *c, std::vector<CellCYK *> *out) {
  bsearch(c->x1 - 1, c->y1 - ref_height, c->x1 + 1, c->y2 + ref_height, out);
}

void LogSpace::getLS(CellCYK *c, std::vector<CellCYK *> *out) {
  bsearch(c->x1 - 4 * ref_width, c->y1 - ref_height, c->x2 + 1,
          c->y2 + ref_height, out);
}

// Only the left edge is bounded horizontally, so a match may reach beyond xmax; vertically,
// touching the window is enough.
void LogSpace::bsearch(int xmin, int ymin, int xmax, int ymax,
                       std::vector<CellCYK *> *out, uint64_t exclude) {
  const int n = (int)boxes.size();
  for (int i = lowerBound(xmin); i < n && boxes[i].x1 <= xmax; i++) {
    const Block *run = runAt(i);
    if (run && (run->minY1 > ymax || run->maxY2 < ymin)) {
      i += kBlock - 1;
      continue;
    }
    if (!kept(i, exclude))
      continue;
    const Box &q = boxes[i];
    if (q.y1 <= ymax && q.y2 >= ymin)
      out->push_back(cells[i]);
  }
}
