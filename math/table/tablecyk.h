// Parse table of one recognition: per size a list of cells (newest first) and
// a map from cell key to cell, merging cells of equal key.
#ifndef ZORVI_TABLECYK_H
#define ZORVI_TABLECYK_H

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"

// Cell key: the inclusive box, plus the members for the sizes that are
// keyed by them: as bits when the sample has at most 64 primitives, else as
// a list.
struct coo {
  int x1, y1, x2, y2;
  uint64_t bits = 0;
  std::vector<int> prims;

  coo() : x1(0), y1(0), x2(0), y2(0) {}
  coo(int a, int b, int c, int d) : x1(a), y1(b), x2(c), y2(d) {}
};

bool operator<(const coo &a, const coo &b);
bool operator==(const coo &a, const coo &b);
struct cooHash {
  size_t operator()(const coo &k) const;
};
bool lessThan(const Hypothesis *a, const Hypothesis *b);

class TableCYK {
public:
  CellCYK **cellLists;
  std::unordered_map<coo, CellCYK *, cooHash> *cellMaps;
  int nPrims;
  int nNoTerm;
  int nPrimAsKey;
  std::vector<CellCYK *> auxCells;
  // Cells handed to add and add_auxCell so far (merged ones included): the
  // work a parse has done.
  long long cellsOffered = 0;

  TableCYK(int nPrims, int nNoTerm);
  ~TableCYK();

  void setNprimitivesAsKey(int n);
  // Stores or merges a cell of size n; the table owns it afterwards (or has
  // destroyed it). nt >= 0 restricts a merge to that slot.
  void add(int n, CellCYK *cell, int nt);
  // Whether add(n, c, nt) would drop at once a cell c whose box and members
  // are the union of a's and b's and whose only hypotheses score scores[i]
  // in slots[i] (i < count); such a cell is counted as offered.
  bool offerDropped(int n, const CellCYK *a, const CellCYK *b, const int *slots,
                    const double *scores, int count, int nt);
  // While a pair scope is open the caller promises that the cells passed to
  // offerDropped as a and b stay as they are, so the cell their union finds
  // is kept until the table next changes.
  void beginPairScope() { pairScope = true; }
  void endPairScope() {
    pairScope = false;
    found.valid = false;
  }
  CellCYK *get(int n);
  int size(int n);
  Hypothesis *getMLH(bool *isInitSym);
  void prune(int n, float beam, bool *active);
  void keepNhyps(int n, int N, bool *active);
  void remove_hypotheses_primitives(int n, std::vector<int> *prims);
  void add_auxCell(CellCYK *cell);

private:
  // Lookup key, reused so that a lookup allocates nothing.
  coo probe;
  // Box and members of the cell offerDropped asks about.
  CellCYK *scratch = nullptr;
  bool pairScope = false;
  // What offerDropped found last in a pair scope: the cell of the key of
  // a and b's union at size n (null: none) and whether its members are
  // theirs.
  struct Found {
    bool valid = false;
    const CellCYK *a = nullptr, *b = nullptr;
    int n = 0;
    CellCYK *cell = nullptr;
    bool equal = false;
  } found;

  // Sets *key to the key of a cell of size n.
  void keyOf(int n, CellCYK *cell, coo *key) const;
  bool allActive(CellCYK *cell, bool *active) const;
  void unlink(int n, CellCYK *prev, CellCYK *cell);

  TableCYK(const TableCYK &) = delete;
  TableCYK &operator=(const TableCYK &) = delete;
};

#endif
