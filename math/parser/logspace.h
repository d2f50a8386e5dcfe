// Spatial index of the cells of one size: the cells that lie in the parsed
// region, sorted by their left edge, with one windowed query per arrangement
// in which a partner cell can stand.
#ifndef ZORVI_LOGSPACE_H
#define ZORVI_LOGSPACE_H

#include <cstddef>
#include <cstdint>
#include <vector>

class CellCYK;

class LogSpace {
public:
  int ref_width;
  int ref_height;
  std::vector<CellCYK *> cells;

  // first: head of one size's cell list (linked through nextCell); mask: one
  // flag per primitive of the sample. Only cells wholly inside the mask are
  // indexed. The index does not own the cells.
  LogSpace(CellCYK *first, bool *mask, int refWidth, int refHeight);
  ~LogSpace();

  // Each query appends matching cells to out in index order (ascending x1)
  // and never clears it. With a non-zero exclude (members_of of a cell),
  // the first six leave out the cells that share a primitive with it when
  // the index knows their members exactly (samples of up to 64 primitives).
  void getH(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void getV(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void getU(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void getI(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void getM(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void getL(CellCYK *c, std::vector<CellCYK *> *out, uint64_t exclude = 0);
  // The members of a cell as bits, 0 when it has more than 64 primitives.
  static uint64_t members_of(const CellCYK *c);
  void getS(CellCYK *c, std::vector<CellCYK *> *out);
  void getLS(CellCYK *c, std::vector<CellCYK *> *out);

  void quicksort(int p, int r);
  int partition(int p, int r);

  // Walks without a caller in the recognizer.
  void bsearch(int xmin, int ymin, int xmax, int ymax,
               std::vector<CellCYK *> *out, uint64_t exclude = 0);
  void bsearchHBP(int xmin, int ymin, int xmax, int ymax,
                  std::vector<CellCYK *> *out, CellCYK *c, uint64_t exclude = 0);
  void bsearchStv(int xmin, int ymin, int xmax, int ymax,
                  std::vector<CellCYK *> *out, bool above, CellCYK *c,
                  uint64_t exclude = 0);

private:
  // The boxes of cells, in the same order, side by side: the queries walk
  // them without reading the cells.
  struct Box {
    int x1, y1, x2, y2;
  };
  std::vector<Box> boxes;
  // Per run of kBlock consecutive cells: the range of their top and bottom
  // edges and their leftmost right edge, so that a query passes over a run
  // none of whose cells it can take.
  static const int kBlockBits = 4, kBlock = 1 << kBlockBits;
  struct Block {
    int minY1, maxY1, minY2, maxY2, minX2;
  };
  std::vector<Block> blocks;
  // At the first index of a run, the run as above; else null.
  const Block *runAt(int i) const {
    return (i & (kBlock - 1)) == 0 ? &blocks[(size_t)(i >> kBlockBits)] : nullptr;
  }
  // The members of the cells, in the same order (members_of), when every
  // cell has at most 64 primitives; all 0 otherwise.
  std::vector<uint64_t> masks;
  // False when the cell at i shares a primitive with the exclude set.
  bool kept(int i, uint64_t exclude) const { return !(masks[i] & exclude); }

  // First index whose x1 is at least x.
  int lowerBound(int x) const;
  // First index whose x1 is greater than x.
  int upperBound(int x) const;

  LogSpace(const LogSpace &) = delete;
  LogSpace &operator=(const LogSpace &) = delete;
};

#endif
