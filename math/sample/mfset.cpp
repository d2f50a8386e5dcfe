/*
 * Keeps disjoint sets as trees in one parent array, where both merge forms go through find to
 * reach the roots and set_count drops once per real union.
 */
#include "math/sample/mfset.h"

MFSET::MFSET(int w, int h) : width(w) {
  n_elements = (w > 0 && h > 0) ? w * h : 0;
  set_count = n_elements;
  parent = new int[n_elements];
  for (int i = 0; i < n_elements; i++)
    parent[i] = -1;
}

MFSET::~MFSET() { delete[] parent; }

int MFSET::find(int i) {
  if (parent[i] < 0)
    return i;
  int r = i;
  while (parent[r] >= 0)
    r = parent[r];
  while (parent[i] != r && parent[i] >= 0) {
    int next = parent[i];
    parent[i] = r;
    i = next;
  }
  return r;
}

int MFSET::find(int x, int y) { return find(x + y * width); }

void MFSET::merge(int i, int j) {
  int a = find(i);
  int b = find(j);
  if (a == b)
    return;
  set_count--;
  // The smaller root value is the higher rank: two singles at -1 join under a root at -2, and
  // adding a third single leaves it at -2.
  if (parent[a] == parent[b]) {
    parent[b] = a;
    parent[a]--;
  } else if (parent[a] < parent[b]) {
    parent[b] = a;
  } else {
    parent[a] = b;
  }
}

void MFSET::merge(int x1, int y1, int x2, int y2) {
  merge(x1 + y1 * width, x2 + y2 * width);
}

int MFSET::nSets() { return set_count; }
