/*
 * Scores how one hypothesis lies relative to another, as probabilities over nine spatial
 * relations. A relation test such as getHorProb first applies geometric gates and returns 0 when
 * one fails. It then calls compute_prob, which turns the two boxes into nine features, measures
 * their distance to the Gaussian model of each relation for the operands' categories, and turns
 * the distances into probabilities. init must load the model before any test. beginRecognition
 * sets up the tables for one sample, and beginPairScope opens a short-lived layer of answers keyed
 * by pointers. None of the caches decides a gate on its own; they keep results that would
 * otherwise be computed again.
 */
#include "math/grammar/sparel.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "platform/platform.h"

namespace {

// The position of a name is its relation code and the index into the model tables, so the order
// must agree with the constants Right to Left. measuredPair also relies on Right, BelowRight and
// AboveRight being consecutive.
const char *const kRelationNames[kSpaRelations] = {
    "Right", "BelowRight", "AboveRight", "Below", "Overlap",
    "AboveLeft", "Above", "BelowLeft", "Left"};

// Writes left, top, right, bottom, with both ends inclusive. y grows downward, so "below" means a
// larger y throughout.
void boxOf(CellCYK *c, int out[4]) {
  out[0] = c->x1;
  out[1] = c->y1;
  out[2] = c->x2;
  out[3] = c->y2;
}

// Calls f on every member primitive of the cell, in index order.
template <class F> void forMembers(CellCYK *c, Sample *s, F f) {
  // The smaller count keeps the index inside both the member array and the sample.
  int n = std::min(c->nPrims, s->nPrimitives());
  for (int i = 0; i < n; i++)
    if (c->members[i])
      f(s->getPrimitive(i));
}

// Sum over the features of (x - mean)^2 / (variance * scale), in double.
double gaussDistance(const float *x, const float (*g)[2], float scale) {
  // The division needs a positive variance, which the floor applied in loadModel is there to give.
  // A feature 0.2 away from its mean with variance 0.01 and scale 2 adds 0.04 / 0.02 = 2.
  double s = 0;
  for (int f = 0; f < kSpaFeatures; f++) {
    double dx = (double)x[f] - g[f][0];
    s += dx * dx / ((double)g[f][1] * scale);
  }
  return s;
}

// A node that lacks a child counts as a symbol too, so the tree walks below can follow both
// children of anything else without a null test.
bool isSymbol(Hypothesis *h) {
  return h->prodT || !h->childA || !h->childB;
}

// The comparison is strict, so two equal values are better in neither direction. extremeSymbol
// recognises a tie by that.
bool better(int a, int b, bool larger) { return larger ? a > b : a < b; }

// Walks to the child whose cell is extreme in `first`; on a tie, of the two
// subtrees' results the one extreme in `second`, else childA's.
Hypothesis *extremeSymbol(Hypothesis *h, int CellCYK::*first,
                          int CellCYK::*second, bool larger) {
  // Follows one branch while the children differ and recurses into both on a tie. For leftmost, if
  // both children start at x 10 and their results end at 30 and 25, the one ending at 25 wins. The
  // walk trusts each child's cell to bound the symbols below it.
  while (!isSymbol(h)) {
    int ka = h->childA->cell->*first, kb = h->childB->cell->*first;
    if (better(ka, kb, larger)) {
      h = h->childA;
    } else if (better(kb, ka, larger)) {
      h = h->childB;
    } else {
      Hypothesis *ra = extremeSymbol(h->childA, first, second, larger);
      Hypothesis *rb = extremeSymbol(h->childB, first, second, larger);
      return better(rb->cell->*second, ra->cell->*second, larger) ? rb : ra;
    }
  }
  return h;
}

// True when every symbol of h passes pred; childA's subtree first, stopping
// at the first failure.
template <class P> bool allSymbols(Hypothesis *h, P pred) {
  // childB is pushed before childA because the stack pops the last entry first.
  std::vector<Hypothesis *> stack(1, h);
  while (!stack.empty()) {
    Hypothesis *t = stack.back();
    stack.pop_back();
    if (isSymbol(t)) {
      if (!pred(t->cell))
        return false;
    } else {
      stack.push_back(t->childB);
      stack.push_back(t->childA);
    }
  }
  return true;
}

// Counts shared columns, ends included: 0..9 and 5..14 share 9 - 5 + 1 = 5. Boxes apart give zero
// or a negative number, which callers must expect.
int overlapX(CellCYK *a, CellCYK *b) {
  return std::min(a->x2, b->x2) - std::max(a->x1, b->x1) + 1;
}

float widthShare(int ow, CellCYK *c) {
  return (float)ow / (float)(c->x2 - c->x1 + 1);
}

// The horizontal overlap covers more than 0.7 of either box's width.
bool wideOverlap(CellCYK *a, CellCYK *b) {
  int ow = overlapX(a, b);
  return widthShare(ow, a) > 0.7 || widthShare(ow, b) > 0.7;
}

// The callers ask this last, after the tests that need just the two boxes.
bool touching(CellCYK *a, CellCYK *b, Sample *s) {
  return s->group_penalty(a, b) < 0.05;
}

// A touching pair that overlaps widely or by half its area.
bool touchingOverlap(CellCYK *a, CellCYK *b, Sample *s) {
  return (wideOverlap(a, b) || solape(a, b) >= 0.5) && touching(a, b, s);
}

bool halfOverlapTouching(CellCYK *a, CellCYK *b, Sample *s) {
  return solape(a, b) >= 0.5 && touching(a, b, s);
}

// Integer division: edges 10 and 15 give 12.
int mid(CellCYK *c) { return (c->y1 + c->y2) / 2; }

// Boxes that share a single column are not disjoint, so a pair that passes has an overlapX of at
// least 1.
bool disjointX(CellCYK *a, CellCYK *b) { return b->x1 > a->x2 || b->x2 < a->x1; }

// A member primitive of the cell (below n) ends left of x; x2of(i) is the
// right edge of primitive i.
template <class X2> bool memberEndsLeftOf(CellCYK *c, int n, int x, X2 x2of) {
  // found is overwritten at each member, so a hit survives only because returning false asks the
  // walk to stop there.
  bool found = false;
  c->forEachMember(n, [&](int i) {
    found = x2of(i) < x;
    return !found;
  });
  return found;
}

bool primitiveEndsLeftOf(CellCYK *c, int x, Sample *s) {
  return memberEndsLeftOf(c, s->nPrimitives(), x,
                          [s](int i) { return s->getPrimitive(i)->x2; });
}

// Gates 1 to 3 of the inside tests: true when the pair passes.
bool insideGates(CellCYK *a, CellCYK *b) {
  // The boxes must intersect, share at least 0.33 of the smaller area, and b's top left corner
  // must lie in a; b may stick out to the right or below. For a at 0..99 both ways, a b of equal
  // size starting at 50 shares 2500 / 10000 = 0.25 and fails, while one starting at 40 shares 0.36
  // and passes.
  if (b->x2 < a->x1 || b->x1 > a->x2 || b->y2 < a->y1 || b->y1 > a->y2)
    return false;
  if (solape(a, b) < 0.33)
    return false;
  return !(b->x1 < a->x1 || b->x1 > a->x2 || b->y1 < a->y1 || b->y1 > a->y2);
}

// Gates 1 to 3 of the fraction tests; g is the x-overlap share.
bool fractionGates(CellCYK *a, CellCYK *b, bool refFirst, float *g) {
  // With refFirst, a is the reference, and b may start above a's top by up to 0.4 of b's own
  // height: for a top of 50 and a b 20 high, down from 42. Otherwise b is the reference and must
  // start at or below a's middle. The share is taken over the operand that is not the reference.
  // On an early false *g is left unset, so it may be read only after true.
  int ow = overlapX(a, b);
  if (refFirst) {
    if (b->y1 < a->y1 - 0.4 * (b->y2 - b->y1 + 1))
      return false;
    if (disjointX(a, b))
      return false;
    *g = widthShare(ow, b);
  } else {
    if (b->y1 < mid(a))
      return false;
    if (disjointX(b, a))
      return false;
    *g = widthShare(ow, a);
  }
  return *g > 0;
}

// x-range of a cell widened to the reference width when narrower.
void widened(CellCYK *c, int refw, int *x1, int *x2) {
  *x1 = c->x1;
  *x2 = c->x2;
  // With a reference width of 20, a cell at 10..13 has centre 11 and becomes 1..21. A cell already
  // that wide keeps its range.
  if (c->x2 - c->x1 + 1 < refw) {
    int centre = (c->x1 + c->x2) / 2;
    *x1 = (int)(centre - refw / 2.0);
    *x2 = (int)(centre + refw / 2.0);
  }
}

} // namespace

// Gives null for a code outside the table, so the result needs a test before it is printed.
const char *spaRelationName(int rel) {
  return rel >= 0 && rel < kSpaRelations ? kRelationNames[rel] : nullptr;
}

// The match is exact, including case. loadModel treats -1 as a fatal error in the model text.
int spaRelationIndex(const std::string &name) {
  for (int r = 0; r < kSpaRelations; r++)
    if (name == kRelationNames[r])
      return r;
  return -1;
}

float boxOverlapShare(const int a[4], const int b[4]) {
  int ix1 = std::max(a[0], b[0]), iy1 = std::max(a[1], b[1]);
  int ix2 = std::min(a[2], b[2]), iy2 = std::min(a[3], b[3]);
  if (ix2 < ix1 || iy2 < iy1)
    return 0;
  float inter = (float)((double)(ix2 - ix1 + 1) * (iy2 - iy1 + 1));
  float areaA = (float)((double)(a[2] - a[0] + 1) * (a[3] - a[1] + 1));
  float areaB = (float)((double)(b[2] - b[0] + 1) * (b[3] - b[1] + 1));
  return inter / std::min(areaA, areaB);
}

void pairFeatures(const int a[4], const int b[4], float out[9]) {
  // H is the height of both boxes taken together. Dividing by it makes the features independent of
  // the writing size. It is at least 1 for boxes whose bottom is not above their top.
  double H = (double)std::max(a[3], b[3]) - std::min(a[1], b[1]) + 1;
  // The order of the nine values must match the order of the mean and variance pairs in the model
  // text. For a at 0..9 both ways and b at x 10..19 in the same rows, H is 10 and the values are
  // 0, -1, 0.1, 1, 1, -0.9, 0, 0, 0.
  out[0] = (float)(((double)a[3] - a[1] + 1) / H - ((double)b[3] - b[1] + 1) / H);
  out[1] = (float)((((double)a[0] + a[2]) * 0.5 - ((double)b[0] + b[2]) * 0.5) / H);
  out[2] = (float)(((double)b[0] - a[2]) / H);
  out[3] = (float)(((double)b[0] - a[0]) / H);
  out[4] = (float)(((double)b[2] - a[2]) / H);
  out[5] = (float)(((double)b[1] - a[3]) / H);
  out[6] = (float)(((double)b[1] - a[1]) / H);
  out[7] = (float)(((double)b[3] - a[3]) / H);
  out[8] = boxOverlapShare(a, b);
}

// An entry is a class key followed by category words up to "END". A last entry without "END" is
// closed by the end of the text and still kept. Empty text succeeds with no entries; null alone is
// a failure.
bool readSpaCategoryText(const char *text, std::vector<SpaCategoryLine> *out) {
  if (!text)
    return false;
  std::istringstream in(text);
  SpaCategoryLine line;
  while (in >> line.clase) {
    line.categories.clear();
    std::string word;
    while (in >> word && word != "END")
      line.categories.push_back(word);
    out->push_back(line);
  }
  return true;
}

float solape(CellCYK *a, CellCYK *b) {
  int ba[4], bb[4];
  boxOf(a, ba);
  boxOf(b, bb);
  return boxOverlapShare(ba, bb);
}

// Among symbols that start at the same x the one ending first wins, that is the narrower one.
// rightmost mirrors this by preferring the larger x1.
Hypothesis *leftmost(Hypothesis *h) {
  return extremeSymbol(h, &CellCYK::x1, &CellCYK::x2, false);
}

Hypothesis *rightmost(Hypothesis *h) {
  return extremeSymbol(h, &CellCYK::x2, &CellCYK::x1, true);
}

Hypothesis *uppermost(Hypothesis *h) {
  return extremeSymbol(h, &CellCYK::y1, &CellCYK::y2, false);
}

Hypothesis *lowermost(Hypothesis *h) {
  return extremeSymbol(h, &CellCYK::y2, &CellCYK::y1, true);
}

// Each symbol must overlap the root horizontally and start no lower than its bottom edge. There is
// no limit at the top, so a symbol above the root passes.
bool check_sqrt(Hypothesis *root, Hypothesis *h) {
  CellCYK *r = root->cell;
  return allSymbols(h, [r](CellCYK *t) {
    return t->x1 <= r->x2 && t->x2 >= r->x1 && t->y1 <= r->y2;
  });
}

// Lets each symbol stray by one reference width on either side. For a reference at 100..200 and a
// width of 15, a symbol starting at 215 passes and one starting at 216 fails.
bool check_fraction(Hypothesis *ref, Hypothesis *h, Sample *sample) {
  CellCYK *r = ref->cell;
  int refw = sample->ref_width;
  return allSymbols(h, [r, refw](CellCYK *t) {
    return t->x1 <= r->x2 + refw && t->x2 >= r->x1 - refw;
  });
}

// Gives false for a combination, whatever its primitives are.
bool checkPrimitives(Hypothesis *a, Hypothesis *b, Sample *sample) {
  return b->prodT && primitiveEndsLeftOf(b->cell, a->cell->x2, sample);
}

// ---------------------------------------------------------------------------
// Model

const char *const SpaRel::kExpName = "Exp";
// loadModel sends records whose first category has this name to a separate table that is indexed
// by relation alone.
const char *const SpaRel::kCellName = "Cell";

SpaRel::SpaRel(HandConfig *cfg, float a, float b, float c, float d, float e,
               const char *modelText, const char *catsText) {
  init(cfg, a, b, c, d, e, modelText, catsText);
}

SpaRel::~SpaRel() {}

void SpaRel::init(HandConfig *cfg, float a, float b, float c, float d, float e,
                  const char *modelText, const char *catsText) {
  config = cfg;
  // The parameters go first because loadModel already uses the variance floor.
  setParams(a, b, c, d, e);
  expCategory = cellCategory = -1;
  memset(relProbs, 0, sizeof relProbs);
  memset(pairModel, 0, sizeof pairModel);
  memset(cellModel, 0, sizeof cellModel);
  memset(pairFilled, 0, sizeof pairFilled);
  memset(cellFilled, 0, sizeof cellFilled);
  loadModel(modelText);
  // These lookups and loadGroups come after loadModel, which hands out the category ids; asked
  // earlier, the names would be unknown. A name the model lacks gives a warning and -1, and its
  // list below stays empty.
  expCategory = getCategory(kExpName);
  cellCategory = getCategory(kCellName);
  loadGroups(catsText);
  // A list keeps a pointer to the ids and does not copy them, so classCategories must not change
  // once the lists are built. The same holds for the two members whose addresses are passed below.
  for (const std::vector<int> &g : classCategories)
    classLists.push_back(listOf(g.data(), g.size()));
  expList = expCategory >= 0 ? listOf(&expCategory, 1) : CategoryList();
  cellList = cellCategory >= 0 ? listOf(&cellCategory, 1) : CategoryList();
  clearCache();
}

// Sets the numbers and nothing else. Variances already loaded keep the floor they were read with,
// and results already cached stay as they were computed.
void SpaRel::setParams(float a, float b, float c, float d, float e) {
  varianceScale = a;
  confidenceSlope = b;
  relationSharpness = c;
  varianceFloor = d;
  distanceThreshold = e;
}

void SpaRel::loadModel(const char *text) {
  if (!text) {
    fprintf(stderr, "Error loading sparels model\n");
    platform::exit_now(-1);
  }
  std::istringstream in(text);
  // The classic locale makes the numbers parse with a decimal point, whatever the global locale of
  // the process is.
  in.imbue(std::locale::classic());
  if (!in.good()) {
    fprintf(stderr, "Error loading sparels model\n");
    platform::exit_now(-1);
  }
  std::string first, relName, second;
  // A record is two category names with the relation between them, then one mean and variance pair
  // for each feature.
  while (in >> first >> relName >> second) {
    int r = spaRelationIndex(relName);
    if (r < 0) {
      fprintf(stderr, "Error: unexpected relation %s\n", relName.c_str());
      platform::exit_now(-1);
    }
    // Ids follow the order of first appearance. Both names are registered before the numbers are
    // read, so a record cut short still leaves its names known.
    setCategory(first);
    setCategory(second);
    // A record cut short or holding a word where a number belongs ends the
    // reading and fills nothing: its slot keeps what it had.
    float g[kSpaFeatures][2];
    bool whole = true;
    for (int f = 0; f < kSpaFeatures && whole; f++)
      whole = (bool)(in >> g[f][0] >> g[f][1]);
    if (!whole)
      break;
    // Raising small variances keeps the division in gaussDistance away from zero and stops one
    // narrow feature from dominating the sum.
    for (int f = 0; f < kSpaFeatures; f++)
      if (g[f][1] < varianceFloor)
        g[f][1] = varianceFloor;
    float(*slot)[2];
    // For a Cell record the second category plays no part in choosing the slot. When two records
    // name the same slot, the later one replaces the earlier.
    if (first == kCellName) {
      slot = cellModel[r];
      cellFilled[r] = true;
    } else {
      int p = categoryIds[first], q = categoryIds[second];
      slot = pairModel[p][q][r];
      pairFilled[p][q][r] = true;
    }
    memcpy(slot, g, sizeof g);
  }
}

void SpaRel::setCategory(std::string name) {
  if (categoryIds.count(name))
    return;
  // Ids run from 0 without gaps, since nothing is removed from the map. The limit is tested before
  // the insert because the ids index fixed-size tables.
  int id = (int)categoryIds.size();
  if (id >= kSpaCategorySlots) {
    fprintf(stderr,
            "Error: too many categories in sparels model: '%s' would be "
            "number %d, the model holds %d\n",
            name.c_str(), id + 1, kSpaCategorySlots);
    platform::exit_now(-1);
  }
  categoryIds[name] = id;
}

int SpaRel::getCategory(std::string name) {
  auto it = categoryIds.find(name);
  if (it != categoryIds.end())
    return it->second;
  fprintf(stderr, "WARNING: unexpected category '%s'\n", name.c_str());
  return -1;
}

void SpaRel::loadGroups(const char *text) {
  std::vector<SpaCategoryLine> lines;
  if (!readSpaCategoryText(text, &lines)) {
    fprintf(stderr, "Error loading categories in sparels\n");
    platform::exit_now(-1);
  }
  // Gives each class a list, empty until a category is found for it, so that classLists can be
  // indexed by class.
  classCategories.assign(config->getNClases(), std::vector<int>());
  // Unknown class or category names give their warnings and are skipped.
  for (const SpaCategoryLine &line : lines)
    for (const std::string &word : line.categories) {
      int k = config->keyClase(line.clase);
      int id = getCategory(word);
      if (k >= 0 && k < (int)classCategories.size() && id >= 0)
        classCategories[k].push_back(id);
    }
}

const std::vector<int> *SpaRel::groupOf(int clase) {
  if (clase < 0 || clase >= (int)classCategories.size()) {
    fprintf(stderr, "WARNING: unexpected sym '%d'\n", clase);
    return nullptr;
  }
  return &classCategories[clase];
}

// Appends to out without clearing it, and leaves it alone for an unexpected class.
void SpaRel::getGroup(int clase, std::vector<int> *out) {
  if (const std::vector<int> *l = groupOf(clase))
    out->insert(out->end(), l->begin(), l->end());
}

void SpaRel::clearCache() {
  // A left edge of INT_MAX with a right edge of -INT_MAX fits no real cell. The box has to prevent
  // the match, since two empty lists still pack into a valid non-zero category key.
  cacheKey.box[0] = INT_MAX;
  cacheKey.box[1] = 0;
  cacheKey.box[2] = -INT_MAX;
  for (int i = 3; i < 8; i++)
    cacheKey.box[i] = 0;
  packCategories(nullptr, 0, nullptr, 0, false, &cacheKey.cats);
  memset(cacheProbs, 0, sizeof cacheProbs);
  // With the tables empty, the classifier and the ink share work without slots until
  // beginRecognition sizes them again.
  directionMemo.clear();
  distanceSlots.clear();
  inkSlots.clear();
}

// Prepares the tables for one sample; a null sample is accepted and gets the small sizes. The slot
// counts must be powers of two, because the lookups mask the hash with the count minus one.
void SpaRel::beginRecognition(Sample *sample, const std::atomic<bool> *stop) {
  endPairScope();
  directionMemo.clear();
  bool many = sample && sample->nPrimitives() > kFewPrimitives;
  clearDistances(many ? kManyDistanceSlots : kDistanceSlots);
  inkSlots.assign(many ? kManyInkSlots : kInkSlots, InkSlot{0, 0, 0, 0});
  recognized = sample;
  stopFlag = stop;
  // A copy of the right edges that endsLeftOf reads in place of the sample. It is taken once, so
  // the primitives must keep their boxes until endRecognition.
  primitiveRight.clear();
  for (int i = 0; sample && i < sample->nPrimitives(); i++)
    primitiveRight.push_back(sample->getPrimitive(i)->x2);
}

void SpaRel::endRecognition() {
  directionMemo.clear();
  // Assigning a new vector gives the memory back, whereas clear() would keep the capacity. With
  // recognized reset to null, later calls for a sample read the sample itself.
  distanceSlots = std::vector<DistanceSlot>();
  inkSlots = std::vector<InkSlot>();
  primitiveRight = std::vector<int>();
  recognized = nullptr;
  stopFlag = nullptr;
}

// For the three rightward relations the distance is measured from A's regionLast to B's
// regionFirst, where these are set. It changes only the pointers of compute_prob, so the gates
// have judged the original operands.
void SpaRel::measuredPair(Hypothesis **a, Hypothesis **b, int rel,
                          bool useRegions) {
  if (useRegions && rel >= Right && rel <= AboveRight) {
    if ((*a)->regionLast)
      *a = (*a)->regionLast;
    if ((*b)->regionFirst)
      *b = (*b)->regionFirst;
  }
}

// The share of a's points that lie at or left of b's right edge and at or above its bottom edge;
// b's left and top are not tested. With 30 of 40 points there the result is 0.75, and a cell
// without points gives 0.
float SpaRel::inkShare(CellCYK *a, CellCYK *b, Sample *sample) {
  long long inside = 0, total = 0;
  const float X = (float)b->x2, Y = (float)b->y2;
  forMembers(a, sample, [&](Primitive *p) {
    long long n = (long long)p->points.size();
    total += n;
    float lx, ly, hx, hy;
    p->pointExtent(&lx, &ly, &hx, &hy);
    // The extent settles primitives that lie wholly inside or wholly outside, so points are
    // counted only for those crossing an edge. Both shortcuts must agree with what the count would
    // give.
    if (hx <= X && hy <= Y) { // every point inside
      inside += n;
      return;
    }
    if (lx > X || ly > Y) // none
      return;
    inside += p->countAtOrBefore(X, Y);
  });
  return total > 0 ? (float)((double)inside / total) : 0.0f;
}

void SpaRel::getFeas(Hypothesis *a, Hypothesis *b, float *out, Sample *) {
  int ba[4], bb[4];
  boxOf(a->cell, ba);
  boxOf(b->cell, bb);
  pairFeatures(ba, bb, out);
}

inline uint64_t SpaRel::joinedKey(const CategoryList &A,
                                  const CategoryList &B, bool cellMode) {
  // Bit 63 is set in each key, so 0 can mean "no key". Bit 62 holds the mode, bits 0 to 5 the two
  // list lengths, and six-bit codes follow from bit 6. Ids {2} and {0, 4} have codes 3 and 321;
  // B's start at bit 12. Four codes on each side end at bit 53, clear of the mode bit.
  return 1ull << 63 | (uint64_t)cellMode << 62 | A.n | B.n << 3 | A.codes << 6 |
         B.codes << (6 + 6 * A.n);
}

inline SpaRel::PairKey SpaRel::pairKey(Hypothesis *a, Hypothesis *b,
                                       const CategoryList &A,
                                       const CategoryList &B, bool cellMode) {
  PairKey key;
  boxOf(a->cell, key.box);
  boxOf(b->cell, key.box + 4);
  // A list that does not pack makes cats 0, and each cache lookup has to test for that before
  // trusting an equal key.
  key.cats = A.packs && B.packs ? joinedKey(A, B, cellMode) : 0;
  return key;
}

// Computes all nine relations at once, so asking for another relation of the same measured pair
// costs a comparison. It looks at the last pair first, then at the answers kept in the pair scope,
// and runs the classifier last. relProbs is left holding the whole distribution.
double SpaRel::compute_prob(Hypothesis *a, Hypothesis *b, int rel,
                            Sample *sample, bool useRegions, bool cellMode) {
  measuredPair(&a, &b, rel, useRegions);
  const CategoryList &A = categoriesOf(a, cellMode), &B = categoriesOf(b, cellMode);
  PairKey key = pairKey(a, b, A, B, cellMode);
  if (key.cats == 0 || !(key == cacheKey)) {
    // A key whose lists do not pack (cats 0) is never kept.
    bool keep = pairScope && key.cats != 0;
    KeptProbs *kept = nullptr;
    // The cell of a is compared as well as the key, because the ink share depends on a's points,
    // which the box does not show. b enters the ink share through its box alone, so the key covers
    // it.
    for (int i = 0; keep && i < kKeptProbs && !kept; i++)
      if (keptProbs[i].a == a->cell && keptProbs[i].key == key)
        kept = &keptProbs[i];
    if (kept) {
      memcpy(cacheProbs, kept->probs, sizeof cacheProbs);
    } else {
      mahalanobisClassifier(a, b, key, A.ids, A.n, B.ids, B.n, sample,
                            cacheProbs, cellMode);
      if (keep) {
        // Entries are replaced in turn, the oldest first.
        KeptProbs &k = keptProbs[nextKeptProbs];
        nextKeptProbs = (nextKeptProbs + 1) % kKeptProbs;
        k.a = a->cell;
        k.key = key;
        memcpy(k.probs, cacheProbs, sizeof k.probs);
      }
    }
    cacheKey = key;
  }
  memcpy(relProbs, cacheProbs, sizeof relProbs);
  return relProbs[rel];
}

bool SpaRel::checkSparelCache(Hypothesis *a, Hypothesis *b,
                              std::vector<int> *catsA, std::vector<int> *catsB,
                              float *out, bool cellMode) {
  PairKey key = pairKey(a, b, listOf(catsA->data(), catsA->size()),
                        listOf(catsB->data(), catsB->size()), cellMode);
  // Equal zero keys must not count as a match, since any two lists that do not pack would have
  // them.
  if (key.cats == 0 || !(key == cacheKey))
    return false;
  memcpy(out, cacheProbs, sizeof cacheProbs);
  return true;
}

void SpaRel::saveSparelCache(Hypothesis *a, Hypothesis *b,
                             std::vector<int> *catsA, std::vector<int> *catsB,
                             float *probs, bool cellMode) {
  cacheKey = pairKey(a, b, listOf(catsA->data(), catsA->size()),
                     listOf(catsB->data(), catsB->size()), cellMode);
  memcpy(cacheProbs, probs, sizeof cacheProbs);
}

// In cell mode both operands use the Cell list, a combination uses the Exp list, and a symbol uses
// the list of its class. An unexpected class gives an empty list, with which every relation stays
// at the largest distance.
const SpaRel::CategoryList &SpaRel::categoriesOf(Hypothesis *h, bool cellMode) {
  static const CategoryList none;
  if (cellMode)
    return cellList;
  if (!h->prodT)
    return expList;
  if (h->clase >= 0 && h->clase < (int)classLists.size())
    return classLists[h->clase];
  groupOf(h->clase); // the warning
  return none;
}

// Folds the high bits into the low ones, which are the bits slotOf and the ink table keep.
static uint64_t mix64(uint64_t h) {
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

// Slot of a key in the direct-mapped table.
static size_t slotOf(const uint64_t cats, const int box[8], size_t slots) {
  // Takes two coordinates per step. The casts to 32 bits stop a negative coordinate from spreading
  // its sign over its neighbour. With 1024 slots the final mask keeps the low ten bits.
  uint64_t h = cats;
  for (int i = 0; i < 8; i += 2)
    h = (h ^ ((uint64_t)(uint32_t)box[i] << 32 | (uint32_t)box[i + 1])) * 0x9E3779B97F4A7C15ull;
  return (size_t)(mix64(h) & (slots - 1));
}

void SpaRel::clearDistances(size_t slots) {
  DistanceSlot empty;
  // A zeroed slot counts as empty, because a key that is looked up has bit 63 of cats set.
  memset(&empty, 0, sizeof empty);
  distanceSlots.assign(slots, empty);
}

// For each relation, takes the nearest model over all pairs of the operands' categories: sums of 9
// and 4 give sqrt(4) = 2. A relation with no filled model keeps sqrt(FLT_MAX), about 1.8e19, which
// leaves it practically no share beside a modelled one.
void SpaRel::modelDistances(const float *x, const int *catsA, size_t nA,
                            const int *catsB, size_t nB, float *out) {
  for (int r = 0; r < kSpaRelations; r++) {
    double D = FLT_MAX;
    for (size_t i = 0; i < nA; i++) {
      int p = catsA[i];
      // Skipping negative ids here also means a cellCategory of -1 can match nothing below.
      if (p < 0 || p >= kSpaCategorySlots)
        continue;
      for (size_t j = 0; j < nB; j++) {
        int q = catsB[j];
        if (q < 0 || q >= kSpaCategorySlots)
          continue;
        const float(*g)[2];
        if (p == cellCategory) {
          if (!cellFilled[r])
            continue;
          g = cellModel[r];
        } else {
          if (!pairFilled[p][q][r])
            continue;
          g = pairModel[p][q][r];
        }
        double s = gaussDistance(x, g, varianceScale);
        if (s < D)
          D = s;
      }
    }
    out[r] = (float)std::sqrt(D);
  }
}

// Packs up to four ids at six bits each. Adding 1 tells id 0 from an unused place and limits ids
// to 62. The order counts: {2, 5} gives 3 | 6 << 6 = 387, while {5, 2} gives another code. When
// packs is false, codes is incomplete and must not be used.
SpaRel::CategoryList SpaRel::listOf(const int *ids, size_t n) {
  CategoryList l;
  l.ids = ids;
  l.n = n;
  l.packs = n <= 4;
  for (size_t i = 0; i < n && l.packs; i++) {
    l.packs = ids[i] >= 0 && ids[i] <= 62;
    l.codes |= (uint64_t)(ids[i] + 1) << (6 * i);
  }
  return l;
}

// On false *out keeps its former value.
bool SpaRel::packCategories(const int *A, size_t nA, const int *B, size_t nB,
                            bool cellMode, uint64_t *out) {
  CategoryList a = listOf(A, nA), b = listOf(B, nB);
  if (!a.packs || !b.packs)
    return false;
  *out = joinedKey(a, b, cellMode);
  return true;
}

// The limit of 10 must stay the same as in probabilities. If it were lower here, an ink share of 0
// would be applied to distances that need the real one.
bool SpaRel::needsInk(const float *dist) {
  return dist[Overlap] < 10 || dist[AboveLeft] < 10;
}

void SpaRel::probabilities(const float *distances, float ink, bool cellMode,
                           float *out) {
  float dist[kSpaRelations];
  float dmin = FLT_MAX;
  for (int r = 0; r < kSpaRelations; r++) {
    float d = distances[r];
    // Much ink inside favours Overlap and little favours AboveLeft. With both distances at 4 and
    // an ink share of 0.75, Overlap becomes 5 and AboveLeft 7.
    if (d < 10 && (r == Overlap || r == AboveLeft))
      d = (float)(d * (r == Overlap ? 2 - ink : 1 + ink));
    dist[r] = d;
    if (d < dmin)
      dmin = d;
  }

  float like[kSpaRelations];
  double total = 0;
  for (int r = 0; r < kSpaRelations; r++) {
    // The nearest relation has gap 0 and likelihood 1, so total is at least 1 and the division
    // below is defined. With sharpness 1, gaps of 0, 1 and 3 give 1, 0.5 and 0.1.
    float gap = dist[r] - dmin;
    like[r] = (float)(1.0 / ((double)relationSharpness * gap * gap + 1));
    total += like[r];
  }
  float K = 1;
  // Outside cell mode a pair far from all models loses confidence as a whole, so the nine results
  // sum to K and not to 1. With threshold 2, slope 0.5 and a nearest distance of 4, K is 1 / (0.5
  // * 2 + 1) = 0.5.
  if (!cellMode) {
    float over = std::max(0.0f, dmin - distanceThreshold);
    K = (float)(1.0 / ((double)confidenceSlope * over + 1));
  }
  for (int r = 0; r < kSpaRelations; r++)
    out[r] = (float)(K * (like[r] / total));
}

void SpaRel::mahalanobisClassifier(Hypothesis *a, Hypothesis *b,
                                   const PairKey &key, const int *catsA,
                                   size_t nA, const int *catsB, size_t nB,
                                   Sample *sample, float *out, bool cellMode) {
  // Stays null when the lists do not pack or no recognition has set up the table; the result is
  // then computed without being kept.
  DistanceSlot *slot = nullptr;
  if (key.cats != 0 && !distanceSlots.empty())
    slot = &distanceSlots[slotOf(key.cats, key.box, distanceSlots.size())];
  float own[kSpaRelations];
  const float *dist = own;
  if (slot && slot->key == key) {
    dist = slot->dist;
  } else {
    float x[kSpaFeatures];
    getFeas(a, b, x, sample);
    modelDistances(x, catsA, nA, catsB, nB, own);
    if (slot) {
      slot->key = key;
      std::copy(own, own + kSpaRelations, slot->dist);
      // The probabilities in the slot belong to the key just replaced, so they have to be marked
      // unknown along with the new distances.
      slot->probsKnown = false;
      dist = slot->dist;
    }
  }

  // The ink share enters only through Overlap and AboveLeft distances
  // below 10.
  float ink = 0;
  bool withInk = needsInk(dist);
  if (withInk)
    ink = keptInkShare(a->cell, b->cell, sample);
  if (!slot) {
    probabilities(dist, ink, cellMode, out);
    return;
  }
  // Two pairs with equal boxes and categories share their distances, but their points may differ.
  // The kept probabilities are therefore reused only when the ink share is the same or plays no
  // part.
  if (!slot->probsKnown || (withInk && slot->ink != ink)) {
    probabilities(dist, ink, cellMode, slot->probs);
    slot->probsKnown = true;
    slot->ink = ink;
  }
  std::copy(slot->probs, slot->probs + kSpaRelations, out);
}

// ---------------------------------------------------------------------------
// Relation tests of the full parser

void SpaRel::beginPairScope() {
  // Answers kept in a scope are keyed by the addresses of hypotheses and cells, so neither may
  // change or be freed and reused while it is open.
  pairScope = true;
  // Raising the generation empties both tables of extremes without touching them. When the counter
  // wraps to 0, old entries could look current again, so they are wiped and counting restarts at
  // 1.
  if (++extremeGen == 0) {
    for (size_t i = 0; i < kKeptExtremes; i++)
      keptLeftmost[i].gen = keptRightmost[i].gen = 0;
    extremeGen = 1;
  }
  keptCellGates = KeptCellGates();
  keptEndsLeft = KeptEndsLeft();
  keptInk[0] = keptInk[1] = KeptInk();
  nextKeptInk = 0;
  for (KeptProbs &k : keptProbs)
    k.a = nullptr;
  nextKeptProbs = 0;
}

// The kept answers are read inside a scope only, and the next scope starts
// without them.
void SpaRel::endPairScope() { pairScope = false; }

// The extreme symbol of h through find, kept while a pair scope is open.
template <class F>
Hypothesis *SpaRel::keptExtreme(KeptExtreme *slots, Hypothesis *h, F find) {
  if (!pairScope)
    return find(h);
  uint64_t k = (uint64_t)(uintptr_t)h * 0x9E3779B97F4A7C15ull;
  // The shift leaves the top six bits, 0 to 63, and the mask then needs kKeptExtremes to be a
  // power of two. A collision replaces the entry.
  KeptExtreme &e = slots[(size_t)(k >> 58) & (kKeptExtremes - 1)];
  if (e.gen == extremeGen && e.h == h)
    return e.extreme;
  e = {h, find(h), extremeGen};
  return e.extreme;
}

float SpaRel::keptInkShare(CellCYK *a, CellCYK *b, Sample *sample) {
  if (!pairScope)
    return recognitionInkShare(a, b, sample);
  for (const KeptInk &k : keptInk)
    if (k.a == a && k.b == b)
      return k.share;
  // Two entries used in turn suffice for belowOrAbove, which asks for the same two cells in both
  // orders.
  KeptInk &k = keptInk[nextKeptInk];
  nextKeptInk ^= 1;
  k = {a, b, recognitionInkShare(a, b, sample)};
  return k.share;
}

// Keeps ink shares by a's set of primitives and b's right and bottom edges, which are all that
// inkShare reads. The set has to fit in 64 bits, so larger cells and other samples are computed
// directly.
float SpaRel::recognitionInkShare(CellCYK *a, CellCYK *b, Sample *sample) {
  if (sample != recognized || inkSlots.empty() || a->nPrims > 64 || primitiveRight.empty())
    return inkShare(a, b, sample);
  // inkShare reads the members below both counts (the recognized sample's
  // count read at its start).
  int np = (int)primitiveRight.size();
  uint64_t bits = a->memberBits();
  // The test avoids a shift by 64, which is undefined. The mask drops members beyond the sample's
  // primitives, as inkShare does.
  if (np < 64)
    bits &= (1ull << np) - 1;
  // An empty set would look like an unused slot, whose members are 0, so it is not looked up.
  if (!bits)
    return inkShare(a, b, sample);
  InkSlot key = {bits, b->x2, b->y2, 0};
  uint64_t h = mix64(key.members * 0x9E3779B97F4A7C15ull ^
                     ((uint64_t)(uint32_t)key.x2 << 32 | (uint32_t)key.y2));
  InkSlot &slot = inkSlots[(size_t)(h & (inkSlots.size() - 1))];
  if (slot.members != key.members || slot.x2 != key.x2 || slot.y2 != key.y2) {
    key.share = inkShare(a, b, sample);
    slot = key;
  }
  return slot.share;
}

bool SpaRel::endsLeftOf(CellCYK *c, int x, Sample *sample) {
  // The copied edges belong to the recognized sample, so another sample has to be read itself.
  if (sample != recognized)
    return primitiveEndsLeftOf(c, x, sample);
  const int *x2 = primitiveRight.data();
  return memberEndsLeftOf(c, (int)primitiveRight.size(), x, [x2](int i) { return x2[i]; });
}

Hypothesis *SpaRel::leftmostOf(Hypothesis *h) {
  return keptExtreme(keptLeftmost, h, leftmost);
}

Hypothesis *SpaRel::rightmostOf(Hypothesis *h) {
  return keptExtreme(keptRightmost, h, rightmost);
}

// The gates are tests without side effects, so the ones on the two cells
// alone are taken first and, inside a pair scope, once per pair of cells.
bool SpaRel::horizontalGates(Hypothesis *A, Hypothesis *B, Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  // The kept result covers the two cells only. symbolGates is asked each time because it depends
  // on the hypotheses, whose outermost symbols may differ.
  if (!(pairScope && keptCellGates.a == a && keptCellGates.b == b)) {
    bool pass = !(b->x1 < a->x1) && !wideOverlap(a, b) && !halfOverlapTouching(a, b, sample);
    if (!pairScope)
      return pass && symbolGates(A, B, sample);
    keptCellGates = {a, b, pass};
  }
  return keptCellGates.pass && symbolGates(A, B, sample);
}

bool SpaRel::symbolGates(Hypothesis *A, Hypothesis *B, Sample *sample) {
  CellCYK *rA = rightmostOf(A)->cell, *lB = leftmostOf(B)->cell;
  if (lB->x1 < rA->x1 || lB->x2 <= rA->x2)
    return false;
  // The answer depends on B's symbol cell and the edge alone, so different hypotheses with the
  // same outermost symbols share it.
  if (pairScope && keptEndsLeft.cell == lB && keptEndsLeft.x == rA->x2)
    return !keptEndsLeft.result;
  bool endsLeft = endsLeftOf(lB, rA->x2, sample);
  if (pairScope)
    keptEndsLeft = {lB, rA->x2, endsLeft};
  return !endsLeft;
}

// "b below a" and "a above b" describe the same placement through two models with the operands
// swapped. The better of the two counts.
double SpaRel::belowOrAbove(Hypothesis *a, Hypothesis *b, Sample *sample,
                            bool cellMode) {
  double below = compute_prob(a, b, Below, sample, false, cellMode);
  double above = compute_prob(b, a, Above, sample, false, cellMode);
  return std::max(below, above);
}

double SpaRel::getHorProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (!horizontalGates(A, B, sample))
    return 0;
  return compute_prob(A, B, Right, sample, true, false);
}

// Uses the gates of getHorProb but the Cell model, and measures the whole operands, not their
// region ends.
double SpaRel::getRowProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (!horizontalGates(A, B, sample))
    return 0;
  return compute_prob(A, B, Right, sample, false, true);
}

// Asks only that B does not start left of A; overlap and the outermost symbols are not looked at.
double SpaRel::getHorProbUnconstrained(Hypothesis *A, Hypothesis *B,
                                       Sample *sample) {
  if (B->cell->x1 < A->cell->x1)
    return 0;
  return compute_prob(A, B, Right, sample, true, false);
}

double SpaRel::getSubProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1 || touchingOverlap(a, b, sample))
    return 0;
  if (leftmostOf(B)->cell->x1 < rightmostOf(A)->cell->x1)
    return 0;
  return compute_prob(A, B, BelowRight, sample, true, false);
}

double SpaRel::getSupProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  Hypothesis *last = A->regionLast ? A->regionLast : A;
  Hypothesis *first = B->regionFirst ? B->regionFirst : B;
  // A superscript may not lie wholly below its base: with last ending at y 40, a first that starts
  // at 41 is refused.
  if (last->cell->y2 < first->cell->y1)
    return 0;
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1 || touchingOverlap(a, b, sample))
    return 0;
  if (leftmostOf(B)->cell->x1 < rightmostOf(A)->cell->x1)
    return 0;
  return compute_prob(A, B, AboveRight, sample, true, false);
}

double SpaRel::getVerProb(Hypothesis *A, Hypothesis *B, Sample *sample,
                          bool penalise) {
  CellCYK *a = A->cell, *b = B->cell;
  if (b->y1 < mid(a) || disjointX(a, b))
    return 0;
  double p = belowOrAbove(A, B, sample, false);
  if (penalise) {
    // The penalty adds the offsets of the left and right edges, measured in three reference
    // widths. With a width of 20, offsets of 12 and 18 give 0.2 + 0.3 = 0.5 and halve p. The cap
    // at 0.95 leaves at least a twentieth.
    float w3 = 3.0f * sample->ref_width;
    float g = std::abs(a->x1 - b->x1) / w3 + std::abs(a->x2 - b->x2) / w3;
    if (g > 0.95f)
      g = 0.95f;
    p = (1 - g) * p;
  }
  return p;
}

double SpaRel::getFracProb(Hypothesis *A, Hypothesis *B, Sample *sample,
                           bool refFirst) {
  float g;
  if (!fractionGates(A->cell, B->cell, refFirst, &g))
    return 0;
  // The operand that is not the reference must have all its symbols near the reference's x-range,
  // whichever side it is on.
  if (refFirst ? !check_fraction(A, B, sample) : !check_fraction(B, A, sample))
    return 0;
  // The result is scaled by the overlap share: an operand 40 wide with 30 columns over the
  // reference keeps about 0.75.
  float rest = 1.0f - g;
  return (1.0 - rest) * belowOrAbove(A, B, sample, false);
}

double SpaRel::getInsProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (!insideGates(A->cell, B->cell))
    return 0;
  // A combination with a symbol outside the root's range is made unlikely but not ruled out: 0.8
  // becomes 0.04.
  double u = 1;
  if (!B->prodT && !check_sqrt(A, B))
    u = 0.05;
  return u * compute_prob(A, B, Overlap, sample, false, false);
}

double SpaRel::getLsupProb(Hypothesis *A, Hypothesis *B, Sample *sample,
                           bool checkDirection) {
  // A must reach at least as far right as the start of B's last symbol. The direction test comes
  // second because it goes through pairs of points.
  if (A->cell->x2 < rightmost(B)->cell->x1)
    return 0;
  if (checkDirection && !is_upper_left(A, B, sample))
    return 0;
  return compute_prob(A, B, AboveLeft, sample, false, false);
}

double SpaRel::getLsubProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (A->cell->x2 < rightmost(B)->cell->x1)
    return 0;
  return compute_prob(A, B, BelowLeft, sample, false, false);
}

// Matches the bottom row of A with the top row of B, column by column. Different column counts
// give 0 and operands without columns give 1. One column that fails makes the whole result 0.
double SpaRel::getColumnProb(Hypothesis *A, Hypothesis *B, Sample *sample) {
  int n = A->columns;
  if (B->columns != n)
    return 0;
  if (n <= 0)
    return 1;
  int refw = sample->ref_width;
  double product = 1;
  for (int i = 0; i < n; i++) {
    Hypothesis *X = nullptr, *Y = nullptr;
    // A single column is measured on the whole operands and does not need the row lists.
    if (i == 0 && n == 1) {
      X = A;
      Y = B;
    } else if (i < (int)A->bottomRow.size() && i < (int)B->topRow.size()) {
      X = A->bottomRow[i];
      Y = B->topRow[i];
    }
    if (!X || !Y)
      return 0;
    CellCYK *x = X->cell, *y = Y->cell;
    if (y->y1 < mid(x))
      return 0;
    int xa, xb, ya, yb;
    // Widening lets narrow symbols of the same column overlap even when they are slightly offset.
    widened(x, refw, &xa, &xb);
    widened(y, refw, &ya, &yb);
    int ov = std::min(xb, yb) - std::max(xa, ya) + 1;
    if (ov <= 0)
      return 0;
    // The share is taken over the narrower of the widened ranges, so a short entry under a wide
    // one is not penalised.
    float g = (float)ov / (float)std::min(xb - xa + 1, yb - ya + 1);
    if (g <= 0)
      return 0;
    product *= g * belowOrAbove(X, Y, sample, true);
  }
  // The geometric mean keeps matrices of different widths comparable: columns at 0.5 and 0.32 give
  // sqrt(0.16) = 0.4.
  return n == 1 ? product : pow(product, 1.0 / n); // pow(x, 1) is x
}

// Counts the directions from points of primitive a to points of primitive b in eight sectors of 45
// degrees. Returns false when the stop flag is raised, and then neither fills *out nor keeps the
// partial counts.
bool SpaRel::directionCounts(Sample *sample, int a, int b, std::array<int64_t, 8> *out) {
  bool keep = sample == recognized;
  // The order of the two indices is part of the key, since the opposite direction falls into other
  // sectors.
  uint64_t key = (uint64_t)(uint32_t)a << 32 | (uint32_t)b;
  if (keep) {
    auto it = directionMemo.find(key);
    if (it != directionMemo.end()) {
      *out = it->second;
      return true;
    }
  }
  std::array<int64_t, 8> bins{};
  Primitive *pa = sample->getPrimitive(a), *pb = sample->getPrimitive(b);
  // More than ten points are thinned to every third: 31 points give 11 samples.
  int na = pa->getNpuntos(), sa = na <= 10 ? 1 : 3;
  int nb = pb->getNpuntos(), sb = nb <= 10 ? 1 : 3;
  for (int i = 0; i < na; i += sa) {
    if (stopFlag && stopFlag->load(std::memory_order_relaxed))
      return false;
    for (int j = 0; j < nb; j += sb) {
      Punto *p = pa->get(i), *q = pb->get(j);
      float angle = atan2f(q->y - p->y, q->x - p->x);
      double deg = angle * 180 / 3.14159265;
      // Sector 0 starts at -180 degrees, and y grows downward, so sectors 0 to 3 point up. A point
      // 10 to the left and 20 up is at about -116.6 degrees, t is 1.41 and the sector is 1.
      // Exactly 180 degrees gives t = 8, which is put into sector 7.
      double t = (deg + 180) / 360 * 8;
      int bin = t >= 0 ? (t >= 8 ? 7 : (int)t) : 0;
      bins[bin]++;
    }
  }
  if (keep)
    directionMemo.emplace(key, bins);
  *out = bins;
  return true;
}

// Adds the sector counts over all pairs of member primitives and judges their shares. A raised
// stop flag reads as false, so that answer means nothing once recognition is being stopped. Cells
// without points to compare pass.
bool SpaRel::is_upper_left(Hypothesis *A, Hypothesis *B, Sample *sample) {
  long long bins[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  long long n = 0;
  CellCYK *ca = A->cell, *cb = B->cell;
  int np = sample->nPrimitives();
  for (int a = 0; a < std::min(ca->nPrims, np); a++) {
    if (!ca->members[a])
      continue;
    for (int b = 0; b < std::min(cb->nPrims, np); b++) {
      if (!cb->members[b])
        continue;
      std::array<int64_t, 8> c;
      if (!directionCounts(sample, a, b, &c))
        return false;
      for (int k = 0; k < 8; k++) {
        bins[k] += c[k];
        n += c[k];
      }
    }
  }
  if (n == 0)
    return true;
  float h[8];
  for (int k = 0; k < 8; k++)
    h[k] = (float)bins[k] / (float)n;
  // Both sectors between left and straight up need at least one percent of the pairs.
  if (h[0] < 0.01 || h[1] < 0.01)
    return false;
  // S is the upward share without sector 3. It must reach 0.2 and must not be smaller than the
  // downward sectors 4 to 6.
  float S = h[0] + h[1] + h[2];
  if (h[4] + h[5] + h[6] > S || S < 0.2)
    return false;
  if (S >= 0.3)
    return true;
  if (h[7] <= 0)
    return true;
  // Reached for S from 0.2 up to 0.3, where it is weighed against sector 7, left and slightly
  // down. With S = 0.22, a share of 0.7 there passes (0.314) and 0.75 fails (0.293).
  return S / h[7] >= 0.3;
}

// Geometric test without the model: -1 lets the pair through and 0 rejects it. relaxed drops the
// demand on where B's first symbol ends and tolerates a wide overlap unless the two also touch.
int SpaRel::HBPprune(Hypothesis *A, Hypothesis *B, int relaxed,
                     Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1)
    return 0;
  if (!relaxed) {
    CellCYK *rA = rightmost(A)->cell, *lB = leftmost(B)->cell;
    if (lB->x1 < rA->x1 || lB->x2 <= rA->x2 ||
        endsLeftOf(lB, rA->x2, sample))
      return 0;
    if (wideOverlap(a, b))
      return 0;
  } else if (touchingOverlap(a, b, sample)) {
    return 0;
  }
  if (halfOverlapTouching(a, b, sample))
    return 0;
  // Matters for the relaxed case; the strict branch has already refused this order of symbols.
  return leftmost(B)->cell->x1 >= rightmost(A)->cell->x1 ? -1 : 0;
}

// Same results as HBPprune, but compares the operands' whole boxes and does not walk down to the
// outermost symbols.
int SpaRel::HBPpruneFS(Hypothesis *A, Hypothesis *B, int relaxed,
                       Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1)
    return 0;
  if (!relaxed) {
    if (b->x2 <= a->x2 || wideOverlap(a, b))
      return 0;
  } else if (touchingOverlap(a, b, sample)) {
    return 0;
  }
  return halfOverlapTouching(a, b, sample) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Box-only relation tests of the fast parser

double SpaRel::getHorProbFS(Hypothesis *A, Hypothesis *B, Sample *sample) {
  // Compares B's right edge with that of the whole of A, where horizontalGates compares the
  // outermost symbols.
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1 || b->x2 <= a->x2 || wideOverlap(a, b))
    return 0;
  if (halfOverlapTouching(a, b, sample))
    return 0;
  return compute_prob(A, B, Right, sample, true, false);
}

double SpaRel::getSubProbFS(Hypothesis *A, Hypothesis *B, Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  if (b->x1 < a->x1 || touchingOverlap(a, b, sample))
    return 0;
  return compute_prob(A, B, BelowRight, sample, true, false);
}

double SpaRel::getSupProbFS(Hypothesis *A, Hypothesis *B, Sample *sample) {
  CellCYK *a = A->cell, *b = B->cell;
  // Uses A's bottom and B's top as a whole, while getSupProb takes the region ends for this test.
  if (a->y2 < b->y1 || b->x1 < a->x1 || touchingOverlap(a, b, sample))
    return 0;
  return compute_prob(A, B, AboveRight, sample, true, false);
}

double SpaRel::getInsProbFS(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (!insideGates(A->cell, B->cell))
    return 0;
  // An operand almost wholly inside is accepted as certain without asking the model.
  if (solape(A->cell, B->cell) > 0.95)
    return 1;
  return compute_prob(A, B, Overlap, sample, false, false);
}

// Gives the plain model value, without the shortcut of getInsProbFS and without the reduction for
// stray symbols in getInsProb.
double SpaRel::getInsProbAux(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (!insideGates(A->cell, B->cell))
    return 0;
  return compute_prob(A, B, Overlap, sample, false, false);
}

double SpaRel::getLsupProbFS(Hypothesis *A, Hypothesis *B, Sample *sample,
                             bool checkDirection) {
  // Needs only B's left edge to be within A's reach, so B may extend beyond A on the right.
  if (B->cell->x1 > A->cell->x2)
    return 0;
  if (checkDirection && !is_upper_left(A, B, sample))
    return 0;
  return compute_prob(A, B, AboveLeft, sample, false, false);
}

double SpaRel::getLsubProbFS(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (B->cell->x1 > A->cell->x2)
    return 0;
  return compute_prob(A, B, BelowLeft, sample, false, false);
}

double SpaRel::getFracProbFS(Hypothesis *A, Hypothesis *B, Sample *sample,
                             bool refFirst) {
  float g;
  if (!fractionGates(A->cell, B->cell, refFirst, &g))
    return 0;
  // Shares below one half are squared, so weak overlap counts for less: 0.4 becomes 0.16 while 0.5
  // stays. Single symbols are not checked against the reference here.
  if (g < 0.5f)
    g = g * g;
  if (g <= 0)
    return 0;
  return g * belowOrAbove(A, B, sample, false);
}

// Does not ask for horizontal overlap, and also accepts B below and to the left, taking the best
// of the three model values.
double SpaRel::getVerProbAux(Hypothesis *A, Hypothesis *B, Sample *sample) {
  if (B->cell->y1 < mid(A->cell))
    return 0;
  double p = belowOrAbove(A, B, sample, false);
  return std::max(p, compute_prob(A, B, BelowLeft, sample, false, false));
}
