/*
 * Estimates how likely a symbol and its relation are, given the two symbol-relation pairs before
 * them. A constructor sets the weights and an empty memo, then loadModel turns each count record
 * into a path of trie nodes and divides the counts in place, so the same trie afterwards holds
 * probabilities. Queries walk that trie, and prob() mixes three of its levels and caches the
 * result under a generation number. Loading is a one-time step: a second load would mix raw counts
 * with values already divided.
 */
#include "math/grammar/trigrams.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "math/service/handconfig.h"
#include "platform/platform.h"

void TriGrams::init(HandConfig *cfg) {
  config = cfg;
  // The trailing parentheses zero the entries, so they carry generation 0 and cannot match
  // memoGen, which starts at 1.
  memo = new MemoEntry[kMemoSize]();
  nClases = cfg->getNClases();
  nRelations = 11;
  // Weights of trigram, bigram and unigram, in that order; they add up to 1.
  lambda[0] = 0.5f;
  lambda[1] = 0.4f;
  lambda[2] = 0.1f;
}

TriGrams::TriGrams(HandConfig *cfg, const char *text) {
  init(cfg);
  loadModel(text);
}

TriGrams::~TriGrams() {
  delete[] memo;
  freeMap(root);
}

// Frees depth first, children before their node. The map itself keeps its now dangling pointers,
// so it must not be read afterwards.
void TriGrams::freeMap(HashMap<int, node *> &m) {
  for (m.begin(); !m.atEnd(); m.next()) {
    node *n = m.value();
    freeMap(n->children);
    delete n;
  }
}

void TriGrams::loadModel(const char *text) {
  // Has to come before the stream is built, since a std::string cannot be made from a null
  // pointer.
  if (!text) {
    fprintf(stderr, "Error loading trigram model\n");
    platform::exit_now(-1);
  }
  std::istringstream in(text);
  if (!in) {
    fprintf(stderr, "Error loading trigram model\n");
    platform::exit_now(-1);
  }
  std::map<std::string, int> rel = {{"rig", 0}, {"sub", 1}, {"sup", 2},
                                    {"bel", 3}, {"ins", 4}, {"lsp", 5},
                                    {"abo", 6}, {"cel", 7}, {"none", 127}};
  int count;
  std::string c1, t1, c2, t2, c3, t3;
  // Reading ends at the end of the text or at the first record whose count is not an integer;
  // whatever follows is ignored.
  while (in >> count >> c1 >> t1 >> c2 >> t2 >> c3 >> t3) {
    int s1 = config->keyClaseNoWarn(c1);
    int s2 = config->keyClaseNoWarn(c2);
    int s3 = config->keyClaseNoWarn(c3);
    // One class with a negative key drops the whole record before a node is made for it.
    if (s1 < 0 || s2 < 0 || s3 < 0)
      continue;
    // Unknown relation tokens read as 0, as the map default gives.
    setTrigram(s1, rel[t1], s2, rel[t2], s3, rel[t3], (float)count);
  }

  // First pass: sums of levels 1 and 2; levels 6 and 4 divided by their
  // ancestors' loaded values.
  double sum1 = 0, sum2 = 0;
  // Level 2 must keep its raw counts through this pass, because level 4 is divided by them.
  // Without records both sums stay 0, but then there is no node to divide either.
  for (root.begin(); !root.atEnd(); root.next()) {
    node *n1 = root.value();
    sum1 += n1->value;
    for (n1->children.begin(); !n1->children.atEnd(); n1->children.next()) {
      node *n2 = n1->children.value();
      sum2 += n2->value;
      for (n2->children.begin(); !n2->children.atEnd(); n2->children.next()) {
        node *n3 = n2->children.value();
        for (n3->children.begin(); !n3->children.atEnd(); n3->children.next())
          normaliseLevel4(n3->children.value(), n2->value);
      }
    }
  }
  memoGen++;
  // Second pass: levels 1 and 2 over their totals.
  for (root.begin(); !root.atEnd(); root.next()) {
    node *n1 = root.value();
    n1->value = (float)(n1->value / sum1);
    for (n1->children.begin(); !n1->children.atEnd(); n1->children.next()) {
      node *n2 = n1->children.value();
      n2->value = (float)(n2->value / sum2);
    }
  }
}

// Level 6 must be divided first, while n4 still holds its raw count. With counts of 8 at level 2,
// 6 at level 4 and 3 at level 6, n6 becomes 3/6 = 0.5 and n4 then 6/8 = 0.75.
void TriGrams::normaliseLevel4(node *n4, float level2Value) {
  for (n4->children.begin(); !n4->children.atEnd(); n4->children.next()) {
    node *n5 = n4->children.value();
    for (n5->children.begin(); !n5->children.atEnd(); n5->children.next()) {
      node *n6 = n5->children.value();
      n6->value = n6->value / n4->value;
    }
  }
  n4->value = n4->value / level2Value;
}

TriGrams::node *TriGrams::child(HashMap<int, node *> &m, int key) {
  return m.get(key, nullptr);
}

// Walks the keys in argument order, one trie level per key, adding nodes where the path ends.
// Levels 3 and 5 hold 0 because they only lead to the next key. Meant for raw counts, so before
// loadModel divides them.
void TriGrams::setTrigram(int s1, int r1, int s2, int r2, int s3, int r3,
                          float count) {
  memoGen++;
  node *n1 = child(root, s1);
  if (!n1) {
    n1 = new node(count);
    root.set(s1, n1);
  }
  node *n2 = child(n1->children, r1);
  if (!n2) {
    n2 = new node(count);
    n1->children.set(r1, n2);
  } else {
    n2->value += count;
  }
  node *n3 = child(n2->children, s2);
  if (!n3) {
    n3 = new node(0);
    n2->children.set(s2, n3);
  }
  node *n4 = child(n3->children, r2);
  if (!n4) {
    n4 = new node(count);
    n3->children.set(r2, n4);
  } else {
    n4->value += count;
  }
  node *n5 = child(n4->children, s3);
  if (!n5) {
    n5 = new node(0);
    n4->children.set(s3, n5);
  }
  node *n6 = child(n5->children, r3);
  if (!n6) {
    n6 = new node(count);
    n5->children.set(r3, n6);
  } else {
    n6->value = count;
  }
}

void TriGrams::setLambda(float l1, float l2, float l3) {
  memoGen++;
  lambda[0] = l1;
  lambda[1] = l2;
  lambda[2] = l3;
}

// The walk stops at the first missing key, and an unseen sequence gives 0.
float TriGrams::getTrigram(int s1, int r1, int s2, int r2, int s3, int r3) {
  node *n = child(root, s1);
  const int keys[5] = {r1, s2, r2, s3, r3};
  for (int i = 0; n && i < 5; i++)
    n = child(n->children, keys[i]);
  return n ? n->value : 0.0f;
}

float TriGrams::getBigram(int s1, int r1, int s2, int r2) {
  node *n = child(root, s1);
  const int keys[3] = {r1, s2, r2};
  for (int i = 0; n && i < 3; i++)
    n = child(n->children, keys[i]);
  return n ? n->value : 0.0f;
}

float TriGrams::getUnigram(int s, int r) {
  node *n = child(root, s);
  if (n)
    n = child(n->children, r);
  return n ? n->value : 0.0f;
}

float TriGrams::getPrior(int clase) {
  node *n = child(root, clase);
  return n ? n->value : 1e-5f;
}

float TriGrams::prob(int s1, int r1, int s2, int r2, int s3, int r3) {
  // The six ints, two to a word.
  const uint64_t k0 = (uint64_t)(uint32_t)s1 << 32 | (uint32_t)r1,
                 k1 = (uint64_t)(uint32_t)s2 << 32 | (uint32_t)r2,
                 k2 = (uint64_t)(uint32_t)s3 << 32 | (uint32_t)r3;
  uint64_t h = (k0 * 0x9E3779B97F4A7C15ull) ^ (k1 * 0xC2B2AE3D27D4EB4Full) ^
               (k2 * 0x165667B19E3779F9ull);
  // The mask keeps the index within the table. Different keys may share a slot, so all three words
  // are compared below; a clash costs only a recomputation, as the newer result replaces the
  // older.
  MemoEntry &e = memo[(h ^ (h >> 29)) >> 17 & (kMemoSize - 1)];
  if (e.gen == memoGen && e.key[0] == k0 && e.key[1] == k1 && e.key[2] == k2)
    return e.value;
  float v = computeProb(s1, r1, s2, r2, s3, r3);
  e.key[0] = k0;
  e.key[1] = k1;
  e.key[2] = k2;
  e.gen = memoGen;
  e.value = v;
  return v;
}

// The bigram is looked up for the last two pairs, so a trigram never seen can still score through
// its ending.
float TriGrams::computeProb(int s1, int r1, int s2, int r2, int s3, int r3) {
  float t = (float)(lambda[0] * (double)getTrigram(s1, r1, s2, r2, s3, r3));
  float tb = (float)(lambda[1] * (double)getBigram(s2, r2, s3, r3) + t);
  float u = getUnigram(s3, r3);
  // Keeps the result above 0 for unseen sequences: 100 classes and 11 relations give 0.01 / 1100,
  // about 0.000009.
  double floor = 0.01 / (double)(nClases * nRelations);
  return (float)((lambda[2] * (double)u + tb) + floor);
}
