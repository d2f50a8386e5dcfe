// Merge-find set over 0..n-1 (union by rank, full path compression),
// addressable by index or by (x, y) on a grid of a given row length.
#ifndef ZORVI_MFSET_H
#define ZORVI_MFSET_H

class MFSET {
public:
  // Negative for a root: -1 - rank.
  int *parent;
  int n_elements;
  int width;
  int set_count;

  MFSET(int width, int height);
  ~MFSET();

  int find(int i);
  int find(int x, int y);
  void merge(int i, int j);
  void merge(int x1, int y1, int x2, int y2);
  int nSets();

private:
  MFSET(const MFSET &) = delete;
  MFSET &operator=(const MFSET &) = delete;
};

#endif
