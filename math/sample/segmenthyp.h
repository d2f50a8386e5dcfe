// A candidate symbol: primitive indices in the caller's order with the
// inclusive union box of their primitives.
#ifndef ZORVI_SEGMENTHYP_H
#define ZORVI_SEGMENTHYP_H

#include <vector>

class SegmentHyp {
public:
  std::vector<int> prims;
  int x1;
  int y1;
  int x2;
  int y2;
};

#endif
