/*
 * Joins two runs of dynamic states and rewrites the result with reduction rules held in a trie.
 * States, transitions and rules are added first, with the states complete before the first rule;
 * loadFinished then turns the queued transitions into a matrix, and before that mergeDynamicHyps
 * joins nothing. Trie, matrix and rewriting work on dense state indexes, while callers pass and
 * receive non-terminal ids. A per-thread memo, shared by all instances, saves repeated reductions.
 */
#include "math/grammar/dynprods.h"

#include <atomic>
#include <cstdio>

#include "math/table/hypothesis.h"

// The destructor of a node leaves its children alone, so whoever owns the root has to call this
// before dropping it.
void DPnode::free() {
  for (DPnode *c : children) {
    if (c) {
      c->free();
      delete c;
    }
  }
  children.clear();
}

void DPnode::print() {
  fprintf(stderr, "{ node([");
  for (int r : rhs)
    fprintf(stderr, " %d", r);
  fprintf(stderr, " ]");
  for (DPnode *c : children)
    if (c)
      c->print();
  fprintf(stderr, " }");
}

DynProds::DynProds() : nStates(0), transitions(nullptr) { touch(); }

void DynProds::touch() {
  // Counting starts at 1 and is shared by all instances, so generation 0 marks a memo slot that
  // was never filled, and two automata cannot match each other's entries.
  static std::atomic<uint64_t> counter{0};
  generation = ++counter;
}

DynProds::~DynProds() {
  delete[] transitions;
  root.free();
}

int DynProds::indexOf(int nt) {
  if (nt >= 0 && (size_t)nt < denseIndex.size())
    return denseIndex[nt];
  if (nt >= 0)
    return -1;
  auto it = stateIndex.find(nt);
  return it == stateIndex.end() ? -1 : it->second;
}

void DynProds::addState(int nt) {
  touch();
  states.push_back(nt);
  stateIndex[nt] = (int)states.size() - 1;
  if (nt >= 0) {
    if ((size_t)nt >= denseIndex.size())
      denseIndex.resize((size_t)nt + 1, -1);
    denseIndex[nt] = (int)states.size() - 1;
  }
}

void DynProds::addTransition(int from, int to) {
  touch();
  pendingTransitions.push_back(std::make_pair(indexOf(from), indexOf(to)));
}

void DynProds::addReductionRule(std::vector<int> *lhs, std::vector<int> *rhs) {
  if (lhs->empty())
    return;
  touch();
  if (root.children.size() != states.size())
    root.children.assign(states.size(), nullptr);
  DPnode *n = get_node(&root, lhs, 0, true);
  if (!n)
    return;
  // A second rule with the same left side replaces the first.
  n->rhs.clear();
  for (int nt : *rhs)
    n->rhs.push_back(indexOf(nt));
}

DPnode *DynProds::get_node(DPnode *node, std::vector<int> *seq, int depth,
                           bool create) {
  int s = indexOf((*seq)[depth]);
  if (s < 0 || s >= (int)node->children.size())
    return nullptr;
  DPnode *child = node->children[s];
  if (!child) {
    if (!create)
      return nullptr;
    child = new DPnode((int)states.size());
    node->children[s] = child;
  }
  if (depth == (int)seq->size() - 1)
    return child;
  return get_node(child, seq, depth + 1, create);
}

void DynProds::loadFinished() {
  touch();
  nStates = (int)states.size();
  delete[] transitions;
  // The row is the from state, the column the to state: with 3 states, 1 -> 2 sits at 1 * 3 + 2 =
  // 5. Pairs holding an undeclared state (-1) are dropped.
  transitions = new unsigned char[(size_t)nStates * nStates + 1]();
  for (const auto &t : pendingTransitions)
    if (t.first >= 0 && t.second >= 0)
      transitions[t.first * nStates + t.second] = 1;
  pendingTransitions.clear();
}

bool DynProds::isDynamicState(int nt) {
  return indexOf(nt) >= 0;
}

int DynProds::getReducedNonterm(int nt) {
  int s = indexOf(nt);
  if (s < 0)
    return nt;
  // At most one step per state: a cycle of one-state reductions stops.
  for (size_t steps = 0; steps < states.size(); steps++) {
    // Only rules with a single state on both sides are followed: with A => B and B => C, A yields
    // C.
    DPnode *c = s < (int)root.children.size() ? root.children[s] : nullptr;
    if (!c || c->rhs.size() != 1 || c->rhs[0] == s || c->rhs[0] < 0)
      break;
    s = c->rhs[0];
  }
  return states[s];
}

void DynProds::mergeDynamicHyps(Hypothesis *a, Hypothesis *b,
                                SmallIntList *out) {
  if (a->dynStates.empty() || b->dynStates.empty() || !transitions)
    return;
  // The last state of a and the first of b alone decide whether the runs join; on refusal out
  // keeps its old content.
  int f = indexOf(a->dynStates.back());
  int t = indexOf(b->dynStates.front());
  if (f < 0 || t < 0 || !transitions[f * nStates + t])
    return;
  // Past the transition test the result depends only on the automaton and
  // the joined sequence: the thread keeps recent results by both.
  struct Slot {
    uint64_t generation = 0;
    std::vector<int> seq;
    SmallIntList result;
  };
  static thread_local std::vector<Slot> memo(memoSlots);
  const SmallIntList &x = a->dynStates, &y = b->dynStates;
  size_t na = x.size(), n = na + y.size();
  uint64_t h = 1469598103934665603ull ^ n;
  for (int nt : x)
    h = (h ^ (uint32_t)nt) * 1099511628211ull;
  for (int nt : y)
    h = (h ^ (uint32_t)nt) * 1099511628211ull;
  // The hash only picks the slot; the full comparison below decides, and a colliding sequence
  // overwrites the entry.
  Slot &slot = memo[(h ^ (h >> 29)) & (memoSlots - 1)];
  if (slot.generation == generation && slot.seq.size() == n) {
    // The sequences are a few states long: compared in place.
    const int *s = slot.seq.data();
    size_t i = 0;
    while (i < na && s[i] == x.begin()[i])
      i++;
    while (i >= na && i < n && s[i] == y.begin()[i - na])
      i++;
    if (i == n) {
      *out = slot.result;
      return;
    }
  }
  reduce(a->dynStates, b->dynStates, out);
  slot.generation = generation;
  slot.seq.assign(x.begin(), x.end());
  slot.seq.insert(slot.seq.end(), y.begin(), y.end());
  slot.result = *out;
}

void DynProds::reduce(const SmallIntList &a, const SmallIntList &b,
                      SmallIntList *out) {
  // The thread's sequence buffer, kept between calls.
  static thread_local std::vector<int> seq;
  seq.clear();
  for (int nt : a)
    seq.push_back(indexOf(nt));
  for (int nt : b)
    seq.push_back(indexOf(nt));

  size_t p = 0;
  int rewrites = 0;
  while (p < seq.size() && rewrites < maxRewrites) {
    DPnode *node = &root;
    bool rewritten = false;
    for (size_t q = p; q < seq.size(); q++) {
      int x = seq[q];
      DPnode *child = (x >= 0 && x < (int)node->children.size())
                          ? node->children[x]
                          : nullptr;
      if (!child)
        break;
      // An empty right side marks a mere prefix, so the walk goes on. The first node with a right
      // side wins, hence a rule for A B hides one for A B C.
      if (child->rhs.empty()) {
        node = child;
        continue;
      }
      seq.erase(seq.begin() + p, seq.begin() + q + 1);
      seq.insert(seq.begin() + p, child->rhs.begin(), child->rhs.end());
      rewritten = true;
      break;
    }
    if (rewritten) {
      // A replacement can complete a match further left, so the scan restarts: with B C => D and A
      // D => E, the sequence A B C becomes A D and then E.
      p = 0;
      rewrites++;
    } else {
      p++;
    }
  }
  out->clear();
  for (int s : seq)
    out->push_back(s >= 0 && s < (int)states.size() ? states[s] : s);
}

void DynProds::print() {
  root.print();
}
