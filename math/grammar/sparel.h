// Spatial-relation model: how likely a second hypothesis lies right of,
// below, above, inside or as a script of a first one. Nine geometric features
// of the two cell boxes are compared with one Gaussian per relation, chosen by
// the spatial categories of the two hypotheses, and the nine distances become
// nine probabilities with one normalisation. The relation tests that gate and
// score the parsers' rule combinations are members too.
//
// The feature, region and category functions below are the ones the model
// building tools call, so that training and recognition measure a pair alike.
#ifndef ZORVI_SPAREL_H
#define ZORVI_SPAREL_H

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class HandConfig;
class Hypothesis;
class CellCYK;
class Sample;

const int kSpaRelations = 9;
const int kSpaFeatures = 9;
const int kSpaCategorySlots = 33;

// Relation name ("Right" .. "Left") of an index 0..8, or null.
const char *spaRelationName(int rel);
// Index of a relation name, or -1.
int spaRelationIndex(const std::string &name);

// The nine features of a pair of inclusive boxes (x1, y1, x2, y2), y growing
// downwards; the first box is A, the second B.
void pairFeatures(const int a[4], const int b[4], float out[9]);
// Intersection area over the smaller of the two box areas; 0 when the boxes
// do not intersect. Symmetric; the last pair feature.
float boxOverlapShare(const int a[4], const int b[4]);

// One line of the category text: a class name and its category names.
struct SpaCategoryLine {
  std::string clase;
  std::vector<std::string> categories;
};
// Splits a category text ("class cat... END", repeated) into its lines; a
// line cut off by the end of the text keeps the names read so far. False for
// a null text.
bool readSpaCategoryText(const char *text, std::vector<SpaCategoryLine> *out);

// Tree helpers of the relation tests. A hypothesis with a terminal rule is a
// symbol; one lacking either child is treated as a symbol too (the bare boxes
// of the fast parser).
Hypothesis *leftmost(Hypothesis *h);
Hypothesis *rightmost(Hypothesis *h);
Hypothesis *uppermost(Hypothesis *h);
Hypothesis *lowermost(Hypothesis *h);
// Overlap share of the two cell boxes (boxOverlapShare).
float solape(CellCYK *a, CellCYK *b);
// Every symbol of h overlaps root's box in x and starts above its bottom.
bool check_sqrt(Hypothesis *root, Hypothesis *h);
// Every symbol of h lies within one reference width of ref's x-range.
bool check_fraction(Hypothesis *ref, Hypothesis *h, Sample *sample);
// B is a symbol with a member primitive whose right edge is left of A's.
bool checkPrimitives(Hypothesis *a, Hypothesis *b, Sample *sample);

class SpaRel {
public:
  enum Relation {
    Right = 0,
    BelowRight = 1,
    AboveRight = 2,
    Below = 3,
    Overlap = 4,
    AboveLeft = 5,
    Above = 6,
    BelowLeft = 7,
    Left = 8
  };

  // Category names with fixed roles: every non-symbol hypothesis, and the
  // matrix cells.
  static const char *const kExpName;
  static const char *const kCellName;

  float relProbs[9];
  float varianceScale;
  float confidenceSlope;
  float relationSharpness;
  float varianceFloor;
  float distanceThreshold;
  std::map<std::string, int> categoryIds;
  std::vector<std::vector<int>> classCategories;
  int expCategory;
  int cellCategory;
  // Key of a measured pair: the two boxes (x1, y1, x2, y2 of A, then of B)
  // and the two category lists with the mode packed into one word (see
  // packCategories; 0 for lists that do not pack).
  struct PairKey {
    int box[8];
    uint64_t cats;
    bool operator==(const PairKey &o) const {
      return cats == o.cats && memcmp(box, o.box, sizeof box) == 0;
    }
  };
  // The one-entry result cache: the last pair measured and its nine
  // probabilities. A key whose lists do not pack never matches.
  PairKey cacheKey;
  float cacheProbs[9];
  HandConfig *config;
  float pairModel[33][33][9][9][2];
  float cellModel[9][9][2];
  // Which slots a record filled. A slot no record filled is "no such
  // relation" for that pair of categories: it takes no part in the distance.
  bool pairFilled[33][33][9];
  bool cellFilled[9];

  // Loads the embedded res_sparel_model and res_sparel_cats (only in builds
  // that ship both resources).
  SpaRel(HandConfig *config, float a, float b, float c, float d, float e);
  // Loads the given model and category texts (NUL-terminated). A null or
  // unreadable text ends the process.
  SpaRel(HandConfig *config, float a, float b, float c, float d, float e,
         const char *modelText, const char *catsText);
  ~SpaRel();

  SpaRel(const SpaRel &) = delete;
  SpaRel &operator=(const SpaRel &) = delete;

  void setParams(float a, float b, float c, float d, float e);
  // Registers a new name with the next id; a known name keeps its id. A name
  // beyond the 33 slots ends the process.
  void setCategory(std::string name);
  // Id of a registered name; -1 and a warning otherwise.
  int getCategory(std::string name);
  void loadGroups(const char *text);
  // Appends the categories of a class; a warning and nothing for an index
  // outside the class table.
  void getGroup(int clase, std::vector<int> *out);

  // Empties the one-entry result cache and the direction counts of
  // primitive pairs (both are scratch state of one recognition).
  void clearCache();
  // One recognition of the sample runs from here to endRecognition: the ink
  // tests poll the stop flag between points (null: never stopped), and the
  // direction counts of the sample's primitive pairs are kept until the end.
  void beginRecognition(Sample *sample, const std::atomic<bool> *stop);
  void endRecognition();
  // True when the current recognition's stop flag is set.
  bool stopRequested() const {
    return stopFlag && stopFlag->load(std::memory_order_relaxed);
  }

  // The hypotheses measured for a relation: for Right, BelowRight and
  // AboveRight with useRegions, A's last and B's first region symbol, where
  // set.
  static void measuredPair(Hypothesis **a, Hypothesis **b, int rel,
                           bool useRegions);
  // Share of A's ink points at or left of B's right edge and at or above its
  // bottom; 0 when A's primitives hold no points.
  static float inkShare(CellCYK *a, CellCYK *b, Sample *sample);

  void getFeas(Hypothesis *a, Hypothesis *b, float *out, Sample *sample);
  // Probability that b lies in relation rel (0..8) to a; all nine are
  // computed together and cached.
  double compute_prob(Hypothesis *a, Hypothesis *b, int rel, Sample *sample,
                      bool useRegions, bool cellMode);
  // Packs two category lists and the mode into a key word, never 0; false
  // when they do not fit (more than four entries in a list, or an id
  // outside 0..62).
  static bool packCategories(const int *A, size_t nA, const int *B, size_t nB,
                             bool cellMode, uint64_t *out);
  // The one-entry cache by category vectors: the test (on a match copies
  // the nine values to out) and the store.
  bool checkSparelCache(Hypothesis *a, Hypothesis *b, std::vector<int> *catsA,
                        std::vector<int> *catsB, float *out, bool cellMode);
  void saveSparelCache(Hypothesis *a, Hypothesis *b, std::vector<int> *catsA,
                       std::vector<int> *catsB, float *probs, bool cellMode);

  // Relation tests of the full parser: 0 when a geometric gate rejects the
  // pair, else the model's answer for the arrangement.
  double getHorProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getHorProbUnconstrained(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getSubProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getSupProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getVerProb(Hypothesis *a, Hypothesis *b, Sample *sample,
                    bool penalise);
  double getFracProb(Hypothesis *a, Hypothesis *b, Sample *sample,
                     bool refFirst);
  double getInsProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getLsupProb(Hypothesis *a, Hypothesis *b, Sample *sample,
                     bool checkDirection);
  double getLsubProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  // Two matrices with the same column count; 0 for differing counts or row
  // lists shorter than the count.
  double getColumnProb(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getRowProb(Hypothesis *a, Hypothesis *b, Sample *sample);

  // Box-only variants of the fast parser.
  double getHorProbFS(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getSubProbFS(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getSupProbFS(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getInsProbFS(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getInsProbAux(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getLsupProbFS(Hypothesis *a, Hypothesis *b, Sample *sample,
                       bool checkDirection);
  double getLsubProbFS(Hypothesis *a, Hypothesis *b, Sample *sample);
  double getFracProbFS(Hypothesis *a, Hypothesis *b, Sample *sample,
                       bool refFirst);
  double getVerProbAux(Hypothesis *a, Hypothesis *b, Sample *sample);

  // Direction histogram of B's ink seen from A's: B lies up and to the left.
  // The histogram of two cells is the sum of those of their primitive
  // pairs, each counted once per recognition; false when the stop flag was
  // seen set.
  bool is_upper_left(Hypothesis *a, Hypothesis *b, Sample *sample);

  // While a pair scope is open the caller promises that no hypothesis the
  // relation tests read changes, so the extreme symbols of the hypotheses
  // are kept until the scope closes.
  void beginPairScope();
  void endPairScope();
  // The gates of getHorProb without the model: -1 when the pair passes, 0
  // when a gate rejects it; HBPpruneFS on the boxes alone.
  int HBPprune(Hypothesis *a, Hypothesis *b, int relaxed, Sample *sample);
  int HBPpruneFS(Hypothesis *a, Hypothesis *b, int relaxed, Sample *sample);

private:
  void loadModel(const char *text);
  void init(HandConfig *config, float a, float b, float c, float d, float e,
            const char *modelText, const char *catsText);
  // Gates 1 to 6 of getHorProb: true when the pair passes.
  bool horizontalGates(Hypothesis *a, Hypothesis *b, Sample *sample);
  // Larger of cp(a, b, Below) and cp(b, a, Above).
  double belowOrAbove(Hypothesis *a, Hypothesis *b, Sample *sample,
                      bool cellMode);

  // The eight direction counts of every sampled point pair of primitives a
  // and b of the sample (kept during a recognition of that sample); false
  // (nothing kept) when stopped.
  bool directionCounts(Sample *sample, int a, int b, std::array<int64_t, 8> *out);

  // The model distances of one pair of boxes and category lists are a pure
  // function of those, and the probabilities one of the distances, the mode
  // and (when the distances ask for it) the ink share of the pair. Both are
  // kept in a direct-mapped table during a recognition, since the parsers
  // measure the same boxes under many rules and hypotheses; the
  // probabilities with the ink share they were found with. The table has
  // kDistanceSlots entries, kManyDistanceSlots for a sample of more than
  // kFewPrimitives primitives.
  struct DistanceSlot {
    PairKey key;  // cats 0: an empty slot
    float dist[kSpaRelations];
    bool probsKnown;
    float ink;
    float probs[kSpaRelations];
  };
  static const size_t kDistanceSlots = 8192, kManyDistanceSlots = 65536;
  static const int kFewPrimitives = 12;
  std::vector<DistanceSlot> distanceSlots;
  void clearDistances(size_t slots);
  // A category list and its part of the packed key word: the codes (id + 1,
  // six bits each, the first entry lowest) when the list packs.
  struct CategoryList {
    const int *ids = nullptr;
    size_t n = 0;
    bool packs = true;
    uint64_t codes = 0;
  };
  static CategoryList listOf(const int *ids, size_t n);
  // The key word of two packing lists and the mode.
  static uint64_t joinedKey(const CategoryList &A, const CategoryList &B,
                            bool cellMode);
  // The lists of the classes, Exp and Cell, made once the texts are loaded
  // (classCategories, expCategory and cellCategory stay as loaded).
  std::vector<CategoryList> classLists;
  CategoryList expList, cellList;
  // The category list of a measured hypothesis: cellCategory in cell mode,
  // the class's group for a symbol, else expCategory.
  const CategoryList &categoriesOf(Hypothesis *h, bool cellMode);
  // classCategories[clase], or null (and a warning) outside the table.
  const std::vector<int> *groupOf(int clase);
  PairKey pairKey(Hypothesis *a, Hypothesis *b, const CategoryList &A,
                  const CategoryList &B, bool cellMode);
  // The distances of the pair (features x; category lists A, B) to each
  // relation's nearest Gaussian.
  void modelDistances(const float *x, const int *A, size_t nA, const int *B,
                      size_t nB, float *out);
  // The nine probabilities of a pair from its model distances; ink is the
  // pair's ink share, read only when needsInk(dist).
  void probabilities(const float *dist, float ink, bool cellMode, float *out);
  static bool needsInk(const float *dist);
  // Computes the nine probabilities of the pair into out.
  void mahalanobisClassifier(Hypothesis *a, Hypothesis *b, const PairKey &key,
                             const int *catsA, size_t nA, const int *catsB,
                             size_t nB, Sample *sample, float *out,
                             bool cellMode);

  // leftmost and rightmost of the hypotheses met inside a pair scope, in
  // direct-mapped slots by hypothesis; a slot of an earlier scope (another
  // generation) is empty.
  bool pairScope = false;
  static const size_t kKeptExtremes = 64;
  struct KeptExtreme {
    Hypothesis *h = nullptr, *extreme = nullptr;
    unsigned gen = 0;
  };
  KeptExtreme keptLeftmost[kKeptExtremes], keptRightmost[kKeptExtremes];
  unsigned extremeGen = 1;
  template <class F>
  Hypothesis *keptExtreme(KeptExtreme *slots, Hypothesis *h, F find);
  Hypothesis *leftmostOf(Hypothesis *h);
  Hypothesis *rightmostOf(Hypothesis *h);
  // Inside a pair scope: the gates of getHorProb on the last pair of cells,
  // and the last primitive test of its leftmost second symbol.
  struct KeptCellGates {
    CellCYK *a = nullptr, *b = nullptr;
    bool pass = false;
  } keptCellGates;
  struct KeptEndsLeft {
    CellCYK *cell = nullptr;
    int x = 0;
    bool result = false;
  } keptEndsLeft;
  // Inside a pair scope: the ink shares of the last two pairs of cells (the
  // relation tests measure a pair both ways round); next is the one to
  // replace.
  struct KeptInk {
    CellCYK *a = nullptr, *b = nullptr;
    float share = 0;
  } keptInk[2];
  int nextKeptInk = 0;
  float keptInkShare(CellCYK *a, CellCYK *b, Sample *sample);
  // Inside a pair scope: the last few answers of mahalanobisClassifier by
  // pair key (which holds B's box) and A's cell (whose members the ink
  // share reads); next is the one to replace.
  struct KeptProbs {
    CellCYK *a = nullptr;
    PairKey key;
    float probs[kSpaRelations];
  };
  static const int kKeptProbs = 4;
  KeptProbs keptProbs[kKeptProbs];
  int nextKeptProbs = 0;
  // During a recognition the ink share of A's member primitives (as bits,
  // for samples of at most 64 primitives) within B's right and bottom edges
  // is kept in a direct-mapped table; members 0 is an empty slot.
  struct InkSlot {
    uint64_t members;
    int x2, y2;
    float share;
  };
  static const size_t kInkSlots = 4096, kManyInkSlots = 32768;
  std::vector<InkSlot> inkSlots;
  float recognitionInkShare(CellCYK *a, CellCYK *b, Sample *sample);
  // Gates of getHorProb on the extreme symbols of the pair.
  bool symbolGates(Hypothesis *a, Hypothesis *b, Sample *sample);
  // The right edges of the recognized sample's primitives, read at the
  // start of its recognition.
  std::vector<int> primitiveRight;
  // A member primitive of c ends left of x (through primitiveRight for the
  // recognized sample).
  bool endsLeftOf(CellCYK *c, int x, Sample *sample);

  const std::atomic<bool> *stopFlag = nullptr;
  Sample *recognized = nullptr;
  std::unordered_map<uint64_t, std::array<int64_t, 8>> directionMemo;
};

#endif
