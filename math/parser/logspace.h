// Spatial index of the cells of one size: the cells that lie in the parsed
// region, sorted by their left edge, with one windowed query per arrangement
// in which a partner cell can stand.
#ifndef ZORVI_LOGSPACE_H
#define ZORVI_LOGSPACE_H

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
  // and never clears it.
  void getH(CellCYK *c, std::vector<CellCYK *> *out);
  void getV(CellCYK *c, std::vector<CellCYK *> *out);
  void getU(CellCYK *c, std::vector<CellCYK *> *out);
  void getI(CellCYK *c, std::vector<CellCYK *> *out);
  void getM(CellCYK *c, std::vector<CellCYK *> *out);
  void getL(CellCYK *c, std::vector<CellCYK *> *out);
  void getS(CellCYK *c, std::vector<CellCYK *> *out);
  void getLS(CellCYK *c, std::vector<CellCYK *> *out);

  void quicksort(int p, int r);
  int partition(int p, int r);

  // Walks without a caller in the recognizer.
  void bsearch(int xmin, int ymin, int xmax, int ymax,
               std::vector<CellCYK *> *out);
  void bsearchHBP(int xmin, int ymin, int xmax, int ymax,
                  std::vector<CellCYK *> *out, CellCYK *c);
  void bsearchStv(int xmin, int ymin, int xmax, int ymax,
                  std::vector<CellCYK *> *out, bool above, CellCYK *c);

private:
  // The boxes of cells, in the same order, side by side: the queries walk
  // them without reading the cells.
  struct Box {
    int x1, y1, x2, y2;
  };
  std::vector<Box> boxes;

  // First index whose x1 is at least x.
  int lowerBound(int x) const;
  // First index whose x1 is greater than x.
  int upperBound(int x) const;

  LogSpace(const LogSpace &) = delete;
  LogSpace &operator=(const LogSpace &) = delete;
};

#endif
