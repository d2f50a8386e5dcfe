// Symbol trigram model over (class, relation) pairs: counts of three
// consecutive symbols kept in a six-level trie of hash maps, normalised once
// into trigram, bigram, unigram and first-symbol probabilities.
#ifndef ZORVI_TRIGRAMS_H
#define ZORVI_TRIGRAMS_H

#include <cstdint>

#include "math/grammar/hashmap.h"

class HandConfig;

class TriGrams {
public:
  struct node {
    float value;
    HashMap<int, node *> children;
    explicit node(float v) : value(v) {}
  };

  int nClases;
  int nRelations;
  HashMap<int, node *> root;
  float lambda[3];
  HandConfig *config;

  // Builds the model from the embedded counts res_trigrams (only in builds
  // that ship that resource).
  explicit TriGrams(HandConfig *config);
  // Builds the model from a count text (NUL-terminated); a null text is an
  // unreadable model and ends the process.
  TriGrams(HandConfig *config, const char *text);
  ~TriGrams();

  TriGrams(const TriGrams &) = delete;
  TriGrams &operator=(const TriGrams &) = delete;

  void loadModel(const char *text);
  void setTrigram(int s1, int r1, int s2, int r2, int s3, int r3, float count);
  void setLambda(float l1, float l2, float l3);
  float prob(int s1, int r1, int s2, int r2, int s3, int r3);
  float getTrigram(int s1, int r1, int s2, int r2, int s3, int r3);
  float getBigram(int s1, int r1, int s2, int r2);
  float getUnigram(int s, int r);
  float getPrior(int clase);

private:
  // Direct-mapped memo of prob(); an entry is valid for the model state
  // of its generation, which every change of counts or weights advances.
  struct MemoEntry {
    uint64_t key[3];
    unsigned gen;
    float value;
  };
  static const int kMemoSize = 1 << 14;
  MemoEntry *memo = nullptr;
  unsigned memoGen = 1;

  float computeProb(int s1, int r1, int s2, int r2, int s3, int r3);
  void init(HandConfig *config);
  static node *child(HashMap<int, node *> &m, int key);
  void normaliseLevel4(node *n4, float level2Value);
  static void freeMap(HashMap<int, node *> &m);
};

#endif
