// Dynamic-production automaton: left-to-right runs of simple items carry a
// sequence of dynamic states; two runs join when a transition allows it, and
// the joined sequence is rewritten by reduction rules until none applies.
#ifndef ZORVI_DYNPRODS_H
#define ZORVI_DYNPRODS_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "math/table/hypothesis.h"
#include "math/table/smallintlist.h"

struct DPnode {
  std::vector<int> rhs;
  std::vector<DPnode *> children;

  DPnode() {}
  explicit DPnode(int slots) : children(slots, nullptr) {}
  ~DPnode() {}
  // Releases the subtree below this node.
  void free();
  void print();
};

class DynProds {
public:
  std::map<int, int> stateIndex;
  std::vector<int> states;
  std::vector<std::pair<int, int>> pendingTransitions;
  int nStates;
  unsigned char *transitions;
  DPnode root;

  DynProds();
  ~DynProds();

  DynProds(const DynProds &) = delete;
  DynProds &operator=(const DynProds &) = delete;

  void addState(int nt);
  void addTransition(int from, int to);
  void addReductionRule(std::vector<int> *lhs, std::vector<int> *rhs);
  DPnode *get_node(DPnode *node, std::vector<int> *seq, int depth, bool create);
  void loadFinished();

  bool isDynamicState(int nt);
  bool isDynamicHyp(Hypothesis *h) { return !h->dynStates.empty(); }
  int getReducedNonterm(int nt);
  void mergeDynamicHyps(Hypothesis *a, Hypothesis *b, SmallIntList *out);
  void print();

  // Slots of the thread's memo of joined sequences.
  static constexpr size_t memoSlots = 4096;

  // Bound on rewrites of one sequence, so a reduction set that never stops
  // cannot hang a recognition.
  static const int maxRewrites = 1000;

private:
  // stateIndex by non-terminal id, -1 where none: the lookup of the parse's
  // inner loops.
  std::vector<int> denseIndex;

  // Changes with every edit of the automaton, unique over all instances:
  // the memo of joins is keyed by it.
  uint64_t generation;

  int indexOf(int nt);
  void touch();
  // Rewrites the joined sequence of a and b until no reduction applies.
  void reduce(const SmallIntList &a, const SmallIntList &b, SmallIntList *out);
};

#endif
