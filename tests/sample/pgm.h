// Reads an ASCII PGM file the way an image viewer does; false on any fault.
#ifndef ZORVI_TESTS_PGM_H
#define ZORVI_TESTS_PGM_H

#include <fstream>
#include <string>
#include <vector>

inline bool readPgm(const std::string &path, int *w, int *h, std::vector<int> *values) {
  std::ifstream f(path);
  std::string magic;
  int maxval = 0;
  if (!(f >> magic >> *w >> *h >> maxval) || magic != "P2" || *w <= 0 || *h <= 0 ||
      maxval != 255)
    return false;
  values->clear();
  int v;
  while (f >> v) {
    if (v < 0 || v > maxval)
      return false;
    values->push_back(v);
  }
  return f.eof() && values->size() == (size_t)*w * *h;
}

#endif
