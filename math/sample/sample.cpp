/*
 * Holds the geometry and the request restrictions that concrete samples share, while the subclass
 * supplies the primitives through virtual calls. compute_primitives_distances has to run before
 * getDist, group_penalty, get_close_primitives or visibility, because it fills the normalised
 * matrix and the sorted neighbour lists they read. A blocked or unmeasured pair is stored as
 * infinite_distance, which the grouping code treats as no link. The reference size comes from the
 * primitives' boxes alone or from confident table cells. The symbol and structure checks work
 * apart from the geometry, on two name maps.
 */
#include "math/sample/sample.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/platform.h"

Sample::Sample()
    : dist_matrix(nullptr), neighbours(nullptr), dot_path(nullptr),
      pixels(nullptr), width(0), height(0), ref_width(0), ref_height(0),
      infinite_distance(0), norm_factor(0), over_limit(false) {
  static const char *defaults[] = {"Radical",  "Fraction",  "BigOperator",
                                   "Matrix",   "Multiline", "PiecewiseFunction"};
  for (const char *s : defaults)
    allowed_structures[s] = true;
}

// The destructor is pure virtual, yet derived destructors still call it, so it needs this body. It
// releases none of the raw arrays; free_common does that.
Sample::~Sample() {}

void Sample::print() { printf("Generic sample with %d primitives\n", nPrimitives()); }

// Must run while the subclass is still alive and its primitive count is the one the matrix was
// built with, since nPrimitives() is virtual and gives the number of rows to free. Pointers are
// reset, so a second call does nothing.
void Sample::free_common() {
  delete[] neighbours;
  neighbours = nullptr;
  if (dist_matrix) {
    int n = nPrimitives();
    for (int i = 0; i < n; i++)
      delete[] dist_matrix[i];
    delete[] dist_matrix;
    dist_matrix = nullptr;
  }
  if (pixels) {
    for (int y = 0; y < height; y++)
      delete[] pixels[y];
    delete[] pixels;
    pixels = nullptr;
  }
  delete[] dot_path;
  dot_path = nullptr;
}

// ---- restrictions ----

void Sample::add_names(std::map<std::string, bool> &map, const char *text) {
  if (!text || !*text)
    return;
  const char *start = text;
  for (const char *p = text;; p++) {
    if (*p == ',' || *p == '\0') {
      map[std::string(start, p - start)] = true;
      if (*p == '\0')
        break;
      start = p + 1;
    }
  }
}

void Sample::set_symbols_info(const char *text) { add_names(allowed_symbols, text); }

void Sample::set_structure_info(const char *text) {
  // No string has a null address, so this makes each slot miss and stops answers from the old map
  // outliving it.
  for (KeptStruct &k : keptStructs)
    k.at = nullptr;
  allowed_structures.clear();
  add_names(allowed_structures, text);
}

// Only the one name tested here brings a symbol list, which is added to the symbols already
// allowed. Other names are just stored.
void Sample::set_grammar(const char *name) {
  grammar_name = name;
  if (grammar_name == "quorvinta")
    set_symbols_info(
        "-,\\frac,!,+,0,3,4,5,6,7,8,9,A,\\alpha,b,B,\\cos,d,\\Delta,\\div,e,E,"
        "equal,\\exists,F,\\forall,\\gamma,\\geq,\\gt,h,i,I,\\in,\\infty,\\int,"
        "j,k,L,\\lambda,lbrace,\\leq,\\lim,\\log,lpar,\\lt,M,N,\\neq,P,\\phi,"
        "\\pi,\\pm,R,rbrace,\\rightarrow,rpar,\\sin,\\sqrt,\\sum,t,T,\\tan,"
        "\\theta,w,x,y,z");
}

std::string Sample::get_grammar() { return grammar_name; }

bool Sample::hasSymbolsInfo() { return !allowed_symbols.empty(); }

bool Sample::hasStructureInfo() { return !allowed_structures.empty(); }

bool Sample::checkConstrainedSymbol(const std::string &name) {
  return name == "none" || allowed_symbols.count(name) > 0;
}

bool Sample::checkConstrainedStruct(const std::string &name) {
  if (name.empty())
    return true;
  // The low address bits of aligned strings hardly vary, so they are shifted out before choosing a
  // slot.
  KeptStruct &k = keptStructs[((uintptr_t)&name >> 3) % kKeptStructs];
  // The address alone is not enough: a different string may later live at the same place, or the
  // same one may change its text.
  if (k.at == &name && k.name == name)
    return k.allowed;
  k.at = &name;
  k.name = name;
  k.allowed = allowed_structures.count(name) > 0;
  return k.allowed;
}

// 'H' and 'S' pass whatever the request says; the other types are looked up under a key, with 'V'
// and 'e' sharing one. The keys named here are not among the constructor's defaults, so they have
// to come from set_structure_info.
bool Sample::checkConstrainedStruct(char tipo) {
  const char *key;
  switch (tipo) {
  case 'H':
  case 'S':
    return true;
  case 'B': key = "sub"; break;
  case 'P': key = "sup"; break;
  case 'I': key = "inside"; break;
  case 'M': key = "mroot"; break;
  case 'V':
  case 'e': key = "below"; break;
  default: key = ""; break;
  }
  return allowed_structures.count(key) > 0;
}

// ---- table cells ----

void Sample::setRegion(CellCYK *cell, int i) {
  Primitive *p = getPrimitive(i);
  cell->members[i] = true;
  cell->x1 = p->x1;
  cell->y1 = p->y1;
  cell->x2 = p->x2;
  cell->y2 = p->y2;
}

void Sample::setRegion(CellCYK *cell, int *list, int n) {
  // Starting from an inverted box lets the first primitive set all four sides. An empty list
  // leaves the box inverted.
  cell->x1 = INT_MAX;
  cell->y1 = INT_MAX;
  cell->x2 = -INT_MAX;
  cell->y2 = -INT_MAX;
  for (int k = 0; k < n; k++) {
    Primitive *p = getPrimitive(list[k]);
    cell->members[list[k]] = true;
    cell->x1 = std::min(cell->x1, p->x1);
    cell->y1 = std::min(cell->y1, p->y1);
    cell->x2 = std::max(cell->x2, p->x2);
    cell->y2 = std::max(cell->y2, p->y2);
  }
}

void Sample::setRegion(CellCYK *cell, const std::vector<int> *list) {
  setRegion(cell, const_cast<int *>(list->data()), (int)list->size());
}

// ---- reference size ----

namespace {
// Box records of the reference-size estimate.
struct RefBoxes {
  std::vector<int> ws, hs;
  float area = 0;
  long long wsum = 0, hsum = 0, count = 0;

  void add(int w, int h) {
    ws.push_back(w);
    hs.push_back(h);
    // The product is taken in 64 bits, since two int sides could overflow before the conversion to
    // float.
    area += (float)((long long)w * h);
    float aspect = (float)((double)w / h);
    // Every box counts for the area and the medians, but only moderate shapes enter the mean. A
    // 100 x 4 bar has aspect 25 and stays out, so long bars do not inflate the mean width.
    if (aspect >= 0.25f && aspect <= 4.0f) {
      wsum += w;
      hsum += h;
      count++;
    }
  }
};
} // namespace

// Steps 3 to 6 of the estimate; fallback mean used when no box lies in the
// aspect range.
static void estimate(RefBoxes &r, int fallbackW, int fallbackH, int *rw, int *rh) {
  long long n = (long long)r.ws.size();
  float root = (float)sqrt((double)r.area / n);
  // Boxes 10 x 20, 20 x 20 and 100 x 4 have a total area of 1000, so root is about 18.26, rounded
  // to 18, and b is 16.
  int b = (int)(0.9 * (int)(root + 0.5));
  int mw = fallbackW, mh = fallbackH;
  if (r.count > 0) {
    mw = (int)(r.wsum / r.count);
    mh = (int)(r.hsum / r.count);
  }
  std::sort(r.ws.begin(), r.ws.end());
  std::sort(r.hs.begin(), r.hs.end());
  // With the same three boxes the mean is 15 x 20 (the bar is excluded) and the medians are 20 and
  // 20, giving (15 + 20 + 16) / 3 = 17 and (20 + 20 + 16) / 3 = 18. A result of zero is raised to
  // 1.
  long long w = ((long long)mw + r.ws[n / 2] + b) / 3;
  long long h = ((long long)mh + r.hs[n / 2] + b) / 3;
  *rw = w == 0 ? 1 : (int)w;
  *rh = h == 0 ? 1 : (int)h;
}

// Unlike the mean in RefBoxes this takes primitives of any shape, so a value exists even when all
// are long and thin. Box corners are inclusive, hence the + 1.
static void primitiveMeanBox(Sample *s, int *mw, int *mh) {
  long long ws = 0, hs = 0;
  int n = s->nPrimitives();
  for (int i = 0; i < n; i++) {
    Primitive *p = s->getPrimitive(i);
    ws += (long long)p->x2 - p->x1 + 1;
    hs += (long long)p->y2 - p->y1 + 1;
  }
  *mw = n > 0 ? (int)(ws / n) : 0;
  *mh = n > 0 ? (int)(hs / n) : 0;
}

void Sample::detRefSymbol() {
  int n = nPrimitives();
  if (n == 0) {
    ref_width = ref_height = 1;
    return;
  }
  RefBoxes r;
  for (int i = 0; i < n; i++) {
    Primitive *p = getPrimitive(i);
    r.add(p->x2 - p->x1 + 1, p->y2 - p->y1 + 1);
  }
  int mw, mh;
  primitiveMeanBox(this, &mw, &mh);
  estimate(r, mw, mh, &ref_width, &ref_height);
}

// Refines the size from the filled table: a cell contributes its box once, as soon as one listed
// hypothesis has both probabilities above 0.5. If no cell qualifies, the earlier reference size
// stays.
void Sample::detRefSymbol(TableCYK *table) {
  RefBoxes r;
  int n = nPrimitives();
  for (int s = 1; s <= n; s++)
    for (CellCYK *c = table->get(s); c; c = c->nextCell)
      for (int k : c->noTermList) {
        Hypothesis *h = c->hyps[k];
        if (h->classProb > 0.5f && h->segProb > 0.5f) {
          r.add(c->x2 - c->x1 + 1, c->y2 - c->y1 + 1);
          break;
        }
      }
  if (r.ws.empty())
    return;
  int mw, mh;
  primitiveMeanBox(this, &mw, &mh);
  estimate(r, mw, mh, &ref_width, &ref_height);
}

// ---- distances ----

bool Sample::compute_primitives_distances(int w, int h, const std::atomic<bool> *stop) {
  int n = nPrimitives();
  // The old rows are counted with the current n, so the number of primitives must not have changed
  // since the previous build.
  if (dist_matrix) {
    for (int i = 0; i < n; i++)
      delete[] dist_matrix[i];
    delete[] dist_matrix;
  }
  delete[] neighbours;
  dist_matrix = new float *[n];
  for (int i = 0; i < n; i++)
    dist_matrix[i] = new float[n];
  neighbours = new std::vector<int>[n];

  // Distances become fractions of the diagonal: for 300 x 400 the factor is 500, and a distance of
  // 50 is stored as 0.1. Squaring in long double avoids int overflow.
  norm_factor = (float)sqrtl((long double)w * w + (long double)h * h);
  infinite_distance = FLT_MAX / norm_factor;

  // The pairs are polled one by one (and the closest-pair search point by
  // point): a stop leaves the rest of the matrix at the infinite distance
  // and every neighbour list empty.
  stop_ = stop;
  bool stopped = false;
  for (int i = 0; i < n; i++) {
    dist_matrix[i][i] = 0;
    for (int j = i + 1; j < n; j++) {
      stopped = stopped || (stop && stop->load(std::memory_order_relaxed));
      float d = stopped ? infinite_distance : primitive_distance(i, j) / norm_factor;
      // Gives blocked pairs exactly the value that later code compares against with a strict
      // less-than.
      if (d > 10000)
        d = infinite_distance;
      dist_matrix[i][j] = dist_matrix[j][i] = d;
    }
  }
  stop_ = nullptr;
  // Cleared before the early return, so that penalty_of cannot use prefixes of a previous matrix.
  nearBits.clear();
  if (stopped)
    return false;
  for (int i = 0; i < n; i++) {
    std::vector<int> &v = neighbours[i];
    for (int j = 0; j < n; j++)
      if (j != i && dist_matrix[i][j] < infinite_distance)
        v.push_back(j);
    float *row = dist_matrix[i];
    std::sort(v.begin(), v.end(), [row](int a, int b) {
      // Equal distances are ordered by index, because std::sort alone would leave their order
      // unspecified.
      return row[a] < row[b] || (row[a] == row[b] && a < b);
    });
  }
  if (n <= 64) {
    nearBits.assign((size_t)n * n, 0);
    for (int i = 0; i < n; i++) {
      uint64_t bits = 0;
      // Each entry adds one neighbour to the one before: for the list 2, 1 the entries are 4 and
      // then 6.
      for (size_t k = 0; k < neighbours[i].size(); k++)
        nearBits[(size_t)i * n + k] = bits |= 1ull << neighbours[i][k];
    }
  }
  return true;
}

// closest_pair yields a squared distance and indices into the searched points, negative when it
// found no pair. If that segment is blocked, five pairs spread along both point lists are tried;
// one clear view is enough, but the value returned is still the closest distance. With 9 points
// the indices tried are 0, 2, 4, 6 and 8.
float Sample::visible_min_distance(int i, int j) {
  Primitive *a = getPrimitive(i), *b = getPrimitive(j);
  int bi, bj;
  float best = a->closest_pair(b, &bi, &bj, stop_);
  if (bi < 0)
    return FLT_MAX;
  int sa, sb;
  Punto p = a->searchedPoints(&sa)[bi], q = b->searchedPoints(&sb)[bj];
  if (!not_visible(i, j, &p, &q))
    return sqrtf(best);
  int na = a->getNpuntos(), nb = b->getNpuntos();
  for (int k = 0; k <= 4; k++)
    if (!not_visible(i, j, a->get((na - 1) * k / 4), b->get((nb - 1) * k / 4)))
      return sqrtf(best);
  return FLT_MAX;
}

float Sample::getDist(int i, int j) {
  int n = nPrimitives();
  if (i < 0 || j < 0 || i >= n || j >= n) {
    fprintf(stderr, "ERROR: primitive id out of range in getDist(%d,%d)\n", i, j);
    platform::exit_now(-1);
  }
  return dist_matrix[i][j];
}

// Points into the neighbour array, so it becomes invalid at the next distance computation or
// free_common.
std::vector<int> *Sample::getDistList(int i) { return &neighbours[i]; }

// Forgets earlier penalties, since a cell address may have been reused between scopes.
void Sample::beginPairScope() {
  pairScope = true;
  nKeptPenalties = nextKeptPenalty = 0;
}

void Sample::endPairScope() {
  pairScope = false;
  nKeptPenalties = nextKeptPenalty = 0;
}

float Sample::group_penalty(CellCYK *a, CellCYK *b) {
  if (!pairScope)
    return penalty_of(a, b);
  for (int k = 0; k < nKeptPenalties; k++)
    if (keptPenalties[k].a == a && keptPenalties[k].b == b)
      return keptPenalties[k].value;
  float r = penalty_of(a, b);
  // The slots form a ring: after four entries the oldest is overwritten. The pair is matched in
  // order, so (b, a) takes its own slot.
  keptPenalties[nextKeptPenalty] = {a, b, r};
  nextKeptPenalty = (nextKeptPenalty + 1) % kKeptPenalties;
  if (nKeptPenalties < kKeptPenalties)
    nKeptPenalties++;
  return r;
}

float Sample::penalty_of(CellCYK *a, CellCYK *b) {
  float r = infinite_distance;
  // A member's neighbours are the other primitives at a finite distance,
  // nearest first, so the first one in b is its nearest in b: the penalty
  // is the least finite distance over all pairs. When both sets fit in 64
  // bits that first one is found by bisection over the list's prefixes (the
  // least distance is the same either way round, so the smaller set is
  // walked), or, without the prefixes, the pairs are taken one by one.
  int n = nPrimitives();
  // The prefix table is laid out for n primitives, so both cells must have member sets of that
  // same size.
  if (a->nPrims <= 64 && b->nPrims <= 64 && a->nPrims == n && b->nPrims == n &&
      !nearBits.empty()) {
    uint64_t aBits = a->memberBits(), bBits = b->memberBits();
    if (__builtin_popcountll(aBits) > __builtin_popcountll(bBits))
      std::swap(aBits, bBits);
    for (uint64_t am = aBits; am; am &= am - 1) {
      int i = __builtin_ctzll(am);
      const uint64_t *near = &nearBits[(size_t)i * n];
      int hi = (int)neighbours[i].size() - 1;
      // The last prefix covers the whole list; if it misses b, this member has no link to b.
      if (hi < 0 || !(near[hi] & bBits))
        continue;
      int lo = 0;
      // Prefixes only grow, so once one meets b all later ones do, and lo ends on the first that
      // does. For the list 5, 2, 7 and b = {2, 7}, the middle prefix {5, 2} hits and {5} misses,
      // which leaves index 1, primitive 2.
      while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (near[mid] & bBits)
          hi = mid;
        else
          lo = mid + 1;
      }
      r = std::min(r, dist_matrix[i][neighbours[i][lo]]);
    }
    return r;
  }
  if (a->nPrims <= 64 && b->nPrims <= 64 && a->nPrims == n && b->nPrims == n) {
    uint64_t bBits = b->memberBits();
    for (uint64_t am = a->memberBits(); am; am &= am - 1) {
      int i = __builtin_ctzll(am);
      const float *row = dist_matrix[i];
      // The member's own bit is removed, or the zero on the diagonal would win.
      for (uint64_t bm = bBits & ~(1ull << i); bm; bm &= bm - 1) {
        float d = row[__builtin_ctzll(bm)];
        if (d < infinite_distance)
          r = std::min(r, d);
      }
    }
    return r;
  }
  a->forEachMember(a->nPrims, [&](int i) {
    for (int j : neighbours[i])
      if (j != i && b->members[j]) {
        r = std::min(r, dist_matrix[i][j]);
        break;
      }
    return true;
  });
  return r;
}

// Here n is both the primitive asked about and the upper bound, so only lower-numbered primitives
// are found. Appends the direct ones below the limit, then those reached through one of them.
void Sample::get_close_primitives(int n, std::vector<std::pair<float, int>> *out,
                                  float limit) {
  std::vector<bool> taken(n > 0 ? n : 0, false);
  size_t first = out->size();
  for (int i = 0; i < n; i++)
    if (dist_matrix[n][i] < limit) {
      out->push_back(std::make_pair(dist_matrix[n][i], i));
      taken[i] = true;
    }
  size_t last = out->size();
  // Kept apart from out so that the search goes one hop and no further.
  std::vector<std::pair<float, int>> collected;
  for (size_t k = first; k < last; k++) {
    int e = (*out)[k].second;
    for (int i = 0; i < n; i++) {
      if (taken[i])
        continue;
      // With a limit of 0.5, steps of 0.2 and 0.2 admit a primitive at 0.4 even if its direct
      // distance is infinite. The first intermediate that fits decides the value, which need not
      // be the shortest.
      double d = (double)dist_matrix[e][i] + dist_matrix[n][e];
      if (d < limit) {
        collected.push_back(std::make_pair((float)d, i));
        taken[i] = true;
      }
    }
  }
  out->insert(out->end(), collected.begin(), collected.end());
}

// Needs at least one primitive, as the sums are divided by the count.
void Sample::getAVG_primitive_size(float *w, float *h) {
  float sw = 0, sh = 0;
  int n = nPrimitives();
  for (int i = 0; i < n; i++) {
    Primitive *p = getPrimitive(i);
    sw += (float)(p->x2 - p->x1 + 1);
    sh += (float)(p->y2 - p->y1 + 1);
  }
  *w = sw / n;
  *h = sh / n;
}

// Breadth-first search over positions in the list, not primitive ids: true when finite distances
// connect them all, directly or through other listed members. If 3-5 and 5-9 are linked, {3, 5, 9}
// passes even with 3-9 blocked. The list must not be empty, because position 0 is the seed.
bool Sample::visibility(std::vector<int> *list) {
  size_t n = list->size();
  std::vector<bool> reached(n, false);
  std::deque<size_t> queue;
  reached[0] = true;
  queue.push_back(0);
  size_t count = 1;
  while (!queue.empty()) {
    size_t a = queue.front();
    queue.pop_front();
    for (size_t b = 0; b < n; b++)
      if (!reached[b] && dist_matrix[(*list)[a]][(*list)[b]] < infinite_distance) {
        reached[b] = true;
        count++;
        queue.push_back(b);
      }
  }
  return count == n;
}

// ---- image ----

int Sample::getPixel(int x, int y) { return pixels[y][x]; }

int Sample::dimX() { return width; }

int Sample::dimY() { return height; }

void Sample::save_img(const char *path) {
  FILE *f = fopen(path, "w");
  if (!f) {
    fprintf(stderr, "WARNING: Error creating file '%s'\n", path);
    return;
  }
  fprintf(f, "P2\n%d %d\n255\n", width, height);
  // Each grey level is formatted once, as four characters plus the terminator (7 becomes three
  // spaces and the digit), rather than once per pixel. Values outside 0 to 255 are formatted on
  // the spot.
  char grey[256][5];
  for (int v = 0; v < 256; v++)
    snprintf(grey[v], sizeof grey[v], " %3d", v);
  std::string line;
  char cell[16];
  for (int y = 0; y < height; y++) {
    line.clear();
    for (int x = 0; x < width; x++) {
      int v = pixels[y][x];
      if (v >= 0 && v <= 255) {
        line.append(grey[v], 4);
      } else {
        snprintf(cell, sizeof cell, " %3d", v);
        line += cell;
      }
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), f);
  }
  fclose(f);
}

const char *Sample::getOutDot() { return dot_path; }

void Sample::set_out_dot(const char *path) {
  // The old path is freed before the new one is read, so the argument must not be the pointer
  // returned by getOutDot.
  delete[] dot_path;
  dot_path = new char[strlen(path) + 1];
  strcpy(dot_path, path);
}

bool Sample::isRelation(const char *s) {
  static const char *rel[] = {"Hor", "Sub", "Sup", "Ver", "Ins", "Mrt"};
  for (const char *r : rel)
    if (strcmp(s, r) == 0)
      return true;
  return false;
}
