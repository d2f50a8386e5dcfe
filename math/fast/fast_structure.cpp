/*
 * Groups the primitives of a handwritten sample into baselines, the sets of strokes that belong to
 * one line of the formula together with its scripts, fraction parts, limits and root contents. The
 * constructor does the whole job: it weighs relations between neighbouring primitives, picks
 * confident multi-primitive symbols, unites both in a union-find structure and then runs a fixed
 * series of passes that join further sets. The union-find `primitive_sets` holds the real
 * grouping, while `baselines` is a list derived from it, so a pass that merges sets must call
 * update_baselines before it or a later pass reads the list again. The matrix and piecewise passes
 * build a nested FastStructure over a masked part of the sample to see whether that part has
 * several rows.
 */
#include "math/fast/fast_structure.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "math/fast/fast_parsing.h"
#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/sample/mfset.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

namespace {

// The indices come out in ascending order, so element 0 of the result is the lowest primitive of
// the cell; the passes use that element to look up the symbol's set.
std::vector<int> members_of(CellCYK *c) {
  std::vector<int> v;
  for (int i = 0; i < c->nPrims; i++)
    if (c->members[i])
      v.push_back(i);
  return v;
}

std::vector<Hypothesis *> hyps_of(CellCYK *c) { return FastParsing::hypotheses_of(c); }

// Picks the hypothesis of the first entry in noTermList, or null when the cell has none, so
// callers must test the result.
Hypothesis *first_hyp(CellCYK *c) {
  return c->noTermList.empty() ? nullptr : c->hyps[c->noTermList.front()];
}

// Shared gate of the symbol tests below. prodT must be set before the probabilities count, and
// durProb is not looked at here, unlike in compute_confident_symbols.
bool confident_gate(HandConfig *config, Hypothesis *h) {
  return h->prodT && h->classProb >= config->minConfClassProb &&
         h->segProb >= config->minConfSegProb;
}

// Box edges are inclusive, hence the + 1: a cell with y1 = y2 = 10 is one pixel high, not zero.
int cell_height(Hypothesis *h) { return h->cell->y2 - h->cell->y1 + 1; }
int cell_width(Hypothesis *h) { return h->cell->x2 - h->cell->x1 + 1; }

bool is_class(HandConfig *config, Hypothesis *h, const char *name) {
  return h->clase == config->keyClase(name);
}

} // namespace

// Orders by left edge alone. The callers use a stable sort, so symbols with the same left edge
// keep their scan order, which runs from larger cells to smaller ones.
bool compare_hypotheses(Hypothesis *a, Hypothesis *b) { return a->cell->x1 < b->cell->x1; }

// The baseline analysis of a stopped recognition ends early: the parser
// answers "Recognition interrupted" whatever it leaves.
static bool stop_requested(HandConfig *config) {
  return config->getSpatialRelations()->stopRequested();
}

// The mask is borrowed for the duration of construction, and null means no restriction. The caller
// keeps ownership and may free it as soon as the constructor returns, because the pointer is
// dropped at the end.
FastStructure::FastStructure(Sample *sample, HandConfig *config, TableCYK *table, bool *mask) {
  n_primitives = sample->nPrimitives();
  allowed_mask = mask;
  // A negative or zero primitive count gives empty tables, while the union-find still gets one
  // element so that its size is never zero.
  relation_graph.assign(n_primitives > 0 ? n_primitives : 0, {});
  primitive_sets = new MFSET(n_primitives > 0 ? n_primitives : 1, 1);
  unit_cells.assign(n_primitives > 0 ? n_primitives : 0, {});
  // Index from each primitive to the one-primitive cells that contain it.
  // compute_graph_relationships reads it, so it has to be filled before that call, and it is
  // emptied once construction is done.
  for (CellCYK *c = table->get(1); c; c = c->nextCell)
    for (int i = 0; i < c->nPrims && i < n_primitives; i++)
      if (c->members[i])
        unit_cells[i].push_back(c);
  // The order matters: compute_baselines unites what the two steps before it have found, the
  // positive links and the confident symbols.
  compute_graph_relationships(sample, config, table);
  compute_confident_symbols(sample, config, table);
  compute_baselines(sample, config, table);
  allowed_mask = nullptr;
  unit_cells.clear();
}

FastStructure::~FastStructure() { delete primitive_sets; }

// An index outside the vector is ignored. The vector gets its size in baselines_postprocess, so
// until then a call has no effect.
void FastStructure::setPrimitiveProtected(int i) {
  if (i >= 0 && i < (int)protected_primitives.size())
    protected_primitives[i] = true;
}

bool FastStructure::isPrimitiveProtected(int i) {
  return i >= 0 && i < (int)protected_primitives.size() && protected_primitives[i];
}

// The result points into confident_symbols and becomes invalid when that vector changes. Confident
// symbols share no primitives, so at most one can match; null means the primitive is in none.
std::vector<int> *FastStructure::belongsToConfidentSymbol(int i) {
  for (auto &s : confident_symbols)
    for (int p : s)
      if (p == i)
        return &s;
  return nullptr;
}

// Looks up the directed link from i to j; the link from j to i is a separate entry. A result of 0
// can mean either no entry or an entry that was set to zero. The index i is not checked.
float FastStructure::link(int i, int j) const {
  for (const auto &e : relation_graph[i])
    if (e.first == j)
      return e.second;
  return 0;
}

// A cell passes when its members lie wholly inside the mask. One member outside is enough to
// reject it, which keeps symbols that straddle the border out of a nested analysis.
bool FastStructure::check_primitives(CellCYK *cell) {
  if (!allowed_mask)
    return true;
  for (int i = 0; i < cell->nPrims; i++)
    if (cell->members[i] && !allowed_mask[i])
      return false;
  return true;
}

float FastStructure::relation_distance_penalty(HandConfig *config, Sample *sample, Hypothesis *a,
                                               Hypothesis *b) {
  return FastParsing::distance_weight(config, sample, a, b, 3);
}

// Fills relation_graph row by row. For each one-primitive cell it takes the nearest primitives of
// the region, scores side-by-side and inside relations in both directions, weights them by
// distance and stores the strongest as the link. Links that look more like a superscript are set
// to zero, so that base and script start in different sets and the script passes can judge them.
void FastStructure::compute_graph_relationships(Sample *sample, HandConfig *config,
                                                TableCYK *table) {
  SpaRel *spa = config->getSpatialRelations();
  // Vertical slack of a fifth of the reference height. With ref_height 50 the slack is 10, so a
  // cell whose top is at 71 is not compared with one whose bottom is at 60.
  double t = 0.2 * sample->ref_height;
  int L = std::min(n_primitives, config->maxPrimitives);
  for (CellCYK *r = table->get(1); r; r = r->nextCell) {
    // Leaves the graph partly filled. The later steps still work on it, since a missing entry
    // simply counts as no link.
    if (stop_requested(config))
      return;
    if (!check_primitives(r))
      continue;
    int row = -1;
    for (int i = 0; i < r->nPrims; i++)
      if (r->members[i]) {
        row = i;
        break;
      }
    if (row < 0)
      continue;
    std::vector<int> cands;
    for (int c : *sample->getDistList(row))
      if (inRegion(c))
        cands.push_back(c);
    // With six or more candidates the fifth sets the cut-off, and ties with it are kept. Distances
    // 1, 2, 3, 4, 5, 5, 9 give a limit of 5, so six candidates are examined and the seventh ends
    // the loop. That break needs the distance list to be in rising order.
    float limit = cands.size() >= 6 ? sample->getDist(row, cands[4]) : FLT_MAX;
    std::vector<Hypothesis *> hr = hyps_of(r);
    for (int col : cands) {
      if (sample->getDist(row, col) > limit)
        break;
      double sup = 0;
      // Starts from the link already stored, so when several one-primitive cells exist for the
      // same row, the strongest score so far carries over.
      float value = link(row, col);
      // Tells whether the neighbour has a one-primitive cell at all, not whether one passed the
      // vertical test below. Neighbours that are merely too far above or below therefore do not
      // reach the fallback.
      bool found = !unit_cells[col].empty();
      for (CellCYK *c : unit_cells[col]) {
        if (r->y1 > c->y2 + t || c->y1 - t > r->y2)
          continue;
        std::vector<Hypothesis *> hc = hyps_of(c);
        for (Hypothesis *A : hr)
          for (Hypothesis *B : hc) {
            double m = std::max(std::max(spa->getInsProbFS(B, A, sample), spa->getInsProbFS(A, B, sample)),
                                std::max(spa->getHorProb(B, A, sample), spa->getHorProb(A, B, sample)));
            float w = relation_distance_penalty(config, sample, A, B);
            double v = w * m;
            // Weak evidence is cut to zero so that it cannot create a link: a weight of 0.1 and a
            // probability of 0.2 give 0.02, which is dropped.
            if (v < 0.03)
              v = 0;
            if (v > value)
              value = (float)v;
            // The superscript score uses the same distance weight as the link score, so the two
            // can be compared directly once the loops end.
            double s = w * std::max(spa->getSupProb(B, A, sample), spa->getSupProb(A, B, sample));
            if (s > sup)
              sup = s;
          }
      }
      // Fallback for a neighbour that has no one-primitive cell: the relation is measured against
      // larger cells that contain it, from the greatest size down to two. The first hypothesis of
      // such a cell decides whether the cell takes part.
      if (!found) {
        for (int s = L; s >= 2; s--)
          for (CellCYK *e = table->get(s); e; e = e->nextCell) {
            if (!e->members[col])
              continue;
            Hypothesis *f = first_hyp(e);
            if (!f || !(f->classProb > 1))
              continue;
            for (Hypothesis *A : hyps_of(e))
              for (Hypothesis *B : hr) {
                double m = std::max(
                    std::max(spa->getInsProbFS(A, B, sample), spa->getInsProbFS(B, A, sample)),
                    std::max(spa->getHorProbFS(A, B, sample), spa->getHorProbFS(B, A, sample)));
                float w = relation_distance_penalty(config, sample, B, A);
                double v = w * m;
                if (v < 0.03)
                  v = 0;
                if (v > value)
                  value = (float)v;
                double sp = w * std::max(spa->getSupProb(A, B, sample), spa->getSupProb(B, A, sample));
                if (sp > sup)
                  sup = sp;
              }
          }
      }
      // When the superscript reading is stronger, the link is removed: a value of 0.4 against a
      // superscript score of 0.5 becomes 0.
      if (value > 0 && value < sup)
        value = 0;
      auto &rowLinks = relation_graph[row];
      auto it = std::find_if(rowLinks.begin(), rowLinks.end(),
                             [col](const std::pair<int, float> &e) { return e.first == col; });
      // An existing entry is overwritten even with zero, so that a link rejected now does not
      // survive from an earlier cell. New pairs are stored only when positive, which keeps the
      // rows short.
      if (it != rowLinks.end())
        it->second = value;
      else if (value > 0)
        rowLinks.push_back(std::make_pair(col, value));
    }
  }
}

// Greedy choice from the largest cells down to two primitives. The first cell with a hypothesis
// that passes the three thresholds claims its primitives, and later cells that touch a claimed
// primitive are skipped. If {1,2,3} is accepted, {3,4} can no longer be. The resulting symbols
// therefore never overlap, which belongsToConfidentSymbol relies on.
void FastStructure::compute_confident_symbols(Sample *sample, HandConfig *config,
                                              TableCYK *table) {
  confident_symbols.clear();
  std::vector<bool> taken(n_primitives, false);
  int L = std::min(sample->nPrimitives(), config->maxPrimitives);
  for (int s = L; s >= 2; s--)
    for (CellCYK *c = table->get(s); c; c = c->nextCell) {
      if (!check_primitives(c))
        continue;
      std::vector<int> P = members_of(c);
      bool used = false;
      for (int p : P)
        if (taken[p])
          used = true;
      if (used)
        continue;
      for (Hypothesis *h : hyps_of(c))
        if (h->classProb >= config->minConfClassProb && h->segProb >= config->minConfSegProb &&
            h->durProb >= config->minConfDurProb) {
          confident_symbols.push_back(P);
          for (int p : P)
            taken[p] = true;
          // One passing hypothesis is enough; going on would add the same primitives a second
          // time.
          break;
        }
    }
}

// Confident symbols are united first, whatever their links say. Then each positive link inside the
// region joins its two ends, and one direction is enough for that.
void FastStructure::compute_baselines(Sample *sample, HandConfig *config, TableCYK *table) {
  for (auto &s : confident_symbols)
    for (size_t k = 1; k < s.size(); k++)
      primitive_sets->merge(s[0], s[k]);
  // Unions in the order of the pairs i < j.
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < n_primitives; i++)
    for (const auto &e : relation_graph[i])
      if (e.second > 0 && inRegion(i) && inRegion(e.first) && e.first != i)
        pairs.push_back(std::make_pair(std::min(i, e.first), std::max(i, e.first)));
  // Sorting makes the union order independent of how the links were stored, and duplicates go:
  // links 4 to 2 and 2 to 4 both become the pair (2,4).
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (auto &p : pairs)
    primitive_sets->merge(p.first, p.second);
  baselines_postprocess(sample, config, table);
}

// Rebuilds the list from the sets, ordered by set representative and with ascending members in
// each line. Indices, references and pointers into `baselines` are stale afterwards. Primitives
// outside the region are left out, and no line is ever empty, which each_candidate relies on when
// it reads element 0.
void FastStructure::update_baselines() {
  std::map<int, std::vector<int>> lists;
  for (int i = 0; i < n_primitives; i++)
    if (inRegion(i))
      lists[primitive_sets->find(i)].push_back(i);
  baselines.clear();
  for (auto &e : lists)
    baselines.push_back(e.second);
}

// Makes the listed primitives one set. It changes the sets alone; `baselines` stays as it was
// until update_baselines runs. An empty or single-element list changes nothing.
void FastStructure::unite_list(std::vector<int> *list) {
  for (size_t k = 1; k < list->size(); k++)
    primitive_sets->merge((*list)[k], (*list)[0]);
}

// Unites both lists completely and then with each other, along with whatever else was already in
// those sets. If either list is empty nothing happens, not even inside the other one. The caller
// has to refresh `baselines`.
void FastStructure::merge_baselines(std::vector<int> *a, std::vector<int> *b) {
  if (a->empty() || b->empty())
    return;
  unite_list(a);
  unite_list(b);
  primitive_sets->merge((*a)[0], (*b)[0]);
}

// Only the first primitive of `a` is looked up, so the answer holds for the whole of `a` only if
// its members already share one set.
bool FastStructure::belong_to_same_baseline(std::vector<int> *a, std::vector<int> *b) {
  if (a->empty() || b->empty())
    return false;
  int r = primitive_sets->find((*a)[0]);
  for (int p : *b)
    if (primitive_sets->find(p) != r)
      return false;
  return true;
}

// Compares vertical extents and accepts when the shared rows exceed a quarter of either height.
// Rows 0 to 99 and 90 to 109 share 10 rows, a tenth of the first but half of the second, so they
// overlap. Testing both ratios lets a small line count against a tall one.
bool FastStructure::baseline_overlapping(Sample *sample, std::vector<int> *a,
                                         std::vector<int> *b) {
  // An empty list would leave the extents at their extreme start values and make the height
  // arithmetic below overflow.
  if (a->empty() || b->empty())
    return false;
  auto extent = [sample](std::vector<int> *l, int *top, int *bottom) {
    *top = INT_MAX;
    *bottom = INT_MIN;
    for (int p : *l) {
      Primitive *pr = sample->getPrimitive(p);
      *top = std::min(*top, pr->y1);
      *bottom = std::max(*bottom, pr->y2);
    }
  };
  int ta, ba, tb, bb;
  extent(a, &ta, &ba);
  extent(b, &tb, &bb);
  int lo = std::max(ta, tb), hi = std::min(ba, bb);
  if (hi < lo)
    return false;
  float ov = (float)(hi - lo + 1);
  return ov / (float)(bb - tb + 1) > 0.25f || ov / (float)(ba - ta + 1) > 0.25f;
}

// Averages the vertical midpoints with equal weight for each primitive, whatever its size. The
// float divisor keeps half pixels, and an empty list gives -1.
float FastStructure::compute_centroid(Sample *sample, std::vector<int> *list) {
  if (list->empty())
    return -1;
  float sum = 0;
  for (int p : *list) {
    Primitive *pr = sample->getPrimitive(p);
    sum += (pr->y1 + pr->y2) / 2.0f;
  }
  return sum / list->size();
}

int FastStructure::sort_baselines_t2b(Sample *sample) {
  if (baselines.size() < 2)
    return 0;
  // The centroids are computed once, before sorting. Lines with equal centroids fall back to
  // comparing their member lists, so the order is the same on every run.
  std::vector<std::pair<float, std::vector<int>>> keyed;
  for (auto &b : baselines)
    keyed.push_back(std::make_pair(compute_centroid(sample, &b), b));
  std::sort(keyed.begin(), keyed.end());
  baselines.clear();
  for (auto &k : keyed)
    baselines.push_back(k.second);
  return 0;
}

void FastStructure::print_baselines() {
  printf("%d baselines:\n", (int)baselines.size());
  for (auto &b : baselines) {
    printf("{");
    for (int p : b)
      printf(" %d", p);
    printf(" }\n");
  }
}

// Tells whether the list is a proper part of a known group. The first group that contains it
// decides: {1,2} against {1,2,3} gives true, while {1,2} against {1,2} gives false. The scans can
// thus skip fragments of a confident symbol yet still visit the symbol itself.
bool FastStructure::check_hypothesis_subset(std::vector<int> *list,
                                            std::vector<std::vector<int>> *lists) {
  for (auto &l : *lists) {
    bool all = true;
    for (int p : *list)
      if (std::find(l.begin(), l.end(), p) == l.end()) {
        all = false;
        break;
      }
    if (all)
      return l.size() > list->size();
  }
  return false;
}

bool FastStructure::check_intersections(std::vector<int> *list,
                                        std::vector<std::vector<int>> *lists) {
  for (auto &l : *lists)
    for (int p : *list)
      if (std::find(l.begin(), l.end(), p) != l.end())
        return true;
  return false;
}

// Wraps a set of primitives in a hypothesis with a bounding box, so that the spatial model can
// score it like a real symbol. The caller owns the result and must release it with
// delete_tmp_hypothesis. An empty list leaves the box inverted, so callers pass lists with at
// least one primitive.
Hypothesis *FastStructure::create_tmp_hypothesis(HandConfig *config, Sample *sample,
                                                 std::vector<int> *primitives) {
  int K = (int)config->getGrammar(sample)->noTermIds.size();
  CellCYK *cell = new CellCYK(K, sample->nPrimitives());
  cell->x1 = INT_MAX;
  cell->y1 = INT_MAX;
  cell->x2 = -INT_MAX;
  cell->y2 = -INT_MAX;
  for (int p : *primitives) {
    Primitive *pr = sample->getPrimitive(p);
    cell->x1 = std::min(cell->x1, pr->x1);
    cell->y1 = std::min(cell->y1, pr->y1);
    cell->x2 = std::max(cell->x2, pr->x2);
    cell->y2 = std::max(cell->y2, pr->y2);
    cell->members[p] = true;
  }
  return new Hypothesis(-1, 0.0, cell, 0);
}

// Frees the cell as well as the hypothesis. It must not be given a hypothesis from the CYK table,
// since that would delete a cell the table still links to.
void FastStructure::delete_tmp_hypothesis(Hypothesis *h) {
  if (!h)
    return;
  delete h->cell;
  delete h;
}

// ---- symbol tests ----

bool FastStructure::is_big_operator(HandConfig *config, Sample *sample, Hypothesis *h) {
  if (!h->prodT)
    return false;
  // This class has its own fixed bounds in place of the configured ones, and it must also be tall:
  // with ref_height 50 the symbol needs at least 120 pixels.
  if (is_class(config, h, "\\prod"))
    return h->classProb >= config->minConfClassProb && h->segProb >= 0.1 && h->durProb >= 0.4 &&
           (double)cell_height(h) / sample->ref_height >= 2.4;
  return confident_gate(config, h) && (is_class(config, h, "\\sum") || is_class(config, h, "\\int"));
}

bool FastStructure::is_arrow_operator(HandConfig *config, Sample *, Hypothesis *h) {
  return confident_gate(config, h) &&
         (is_class(config, h, "\\rightarrow") || is_class(config, h, "\\leftarrow") ||
          is_class(config, h, "\\rightleftarrows") || is_class(config, h, "\\rightleftharpoons"));
}

bool FastStructure::is_limit_operator(HandConfig *config, Hypothesis *h) {
  return confident_gate(config, h) && is_class(config, h, "\\lim");
}

bool FastStructure::is_period_toppar(HandConfig *config, Sample *, Hypothesis *h) {
  return confident_gate(config, h) && is_class(config, h, "toppar");
}

bool FastStructure::is_sqrt_operator(HandConfig *config, Hypothesis *h) {
  return confident_gate(config, h) && is_class(config, h, "\\sqrt");
}

bool FastStructure::is_fractionline(HandConfig *config, Sample *sample, Hypothesis *h) {
  if (!h->prodT || h->segProb < config->minConfSegProb ||
      !FastParsing::is_fraction_bar_class(config, h))
    return false;
  // There are two ways to pass: a confident class, or a weaker class score backed by width. If
  // minFracLineWidth were 2 and ref_width 30, a weaker bar would need at least 60 pixels.
  return h->classProb >= config->minConfClassProb ||
         (h->classProb >= config->minFracLineClassProb &&
          cell_width(h) >= config->minFracLineWidth * sample->ref_width);
}

bool FastStructure::is_matrix_fence(HandConfig *config, Sample *sample, Hypothesis *h) {
  if (!confident_gate(config, h))
    return false;
  static const char *names[] = {"lpar", "rpar", "lbracket", "rbracket", "lbrace", "rbrace", "|"};
  bool fence = false;
  for (const char *n : names)
    if (is_class(config, h, n))
      fence = true;
  // The height test keeps ordinary brackets around a single row from being taken for the fences of
  // a matrix.
  return fence && (double)cell_height(h) / sample->ref_height > config->minTallFenceHeight;
}

bool FastStructure::is_brace_fence(HandConfig *config, Sample *sample, Hypothesis *h) {
  // Differs from is_matrix_fence in accepting braces alone and in using a fixed class bound of 0.5
  // instead of the configured one.
  return h->prodT && h->segProb >= config->minConfSegProb && h->classProb >= 0.5 &&
         (is_class(config, h, "lbrace") || is_class(config, h, "rbrace")) &&
         (double)cell_height(h) / sample->ref_height > config->minTallFenceHeight;
}

bool FastStructure::is_full_matrix(HandConfig *config, Sample *, Hypothesis *left,
                                   Hypothesis *right) {
  // The order within a pair matters, so a closing bracket followed by an opening one does not
  // match. A vertical bar can play both parts.
  static const char *pairs[4][2] = {
      {"lpar", "rpar"}, {"lbracket", "rbracket"}, {"lbrace", "rbrace"}, {"|", "|"}};
  for (auto &p : pairs)
    if (is_class(config, left, p[0]) && is_class(config, right, p[1]))
      return true;
  return false;
}

// ---- script tests ----

float FastStructure::script_test(Sample *sample, HandConfig *config, Hypothesis *H, int a,
                                 std::vector<int> *out, int kind) {
  // Scores how well the line H fits as a script of baseline `a`. H is tried against each symbol of
  // that baseline, and the best score that holds up against the rival vertical and horizontal
  // readings wins. `out` receives the symbol it attaches to, and is left untouched when the result
  // is 0.
  SpaRel *spa = config->getSpatialRelations();
  if (a < 0 || a >= (int)baselines.size() || baselines[a].empty())
    return 0;
  // Counts the primitives of H, because long lines are less likely to be scripts and are damped
  // below.
  int k = 0;
  for (int i = 0; i < H->cell->nPrims; i++)
    if (H->cell->members[i])
      k++;
  float result = 0;
  std::vector<int> best;
  std::vector<int> line = baselines[a];
  for (int q : line) {
    std::vector<int> C;
    // A primitive that belongs to a confident symbol stands for that whole symbol, so H is
    // compared with the full character and not with one stroke of it.
    std::vector<int> *cs = belongsToConfidentSymbol(q);
    if (cs)
      C = *cs;
    else
      C.assign(1, q);
    Hypothesis *T = create_tmp_hypothesis(config, sample, &C);
    double e = relation_distance_penalty(config, sample, T, H);
    // Damping starts at seven primitives: 7 divides the weight by 1.5, 8 by 2 and 10 by 3.
    if (k >= 7)
      e /= (k - 6) * 0.5 + 1;
    double rel, ver, hor;
    // The kinds are 0 superscript, 1 subscript, 2 left superscript and 3 left subscript. The
    // argument order of the rival readings follows the layout: H comes first vertically when it
    // would sit above, and first horizontally when it would sit to the left.
    switch (kind) {
    case 0:
      rel = spa->getSupProbFS(T, H, sample);
      ver = spa->getVerProb(H, T, sample, false);
      hor = spa->getHorProbFS(T, H, sample);
      break;
    case 1:
      rel = spa->getSubProbFS(T, H, sample);
      ver = spa->getVerProb(T, H, sample, false);
      hor = spa->getHorProbFS(T, H, sample);
      break;
    case 2:
      rel = spa->getLsupProbFS(T, H, sample, true);
      ver = spa->getVerProb(H, T, sample, false);
      hor = spa->getHorProbFS(H, T, sample);
      break;
    default:
      rel = spa->getLsubProbFS(T, H, sample);
      ver = spa->getVerProb(T, H, sample, false);
      hor = spa->getHorProbFS(H, T, sample);
      break;
    }
    double r = e * rel, v = e * ver, h = e * hor;
    // A script score may trail a rival by less than 0.05 and still count. With r = 0.30, a
    // vertical score of 0.34 is tolerated but 0.36 rejects the symbol.
    if (result < r && r > v - 0.05 && r > h - 0.05) {
      best = C;
      result = (float)r;
    }
    delete_tmp_hypothesis(T);
  }
  // Superscripts get a slightly lower bar than the other three kinds.
  double threshold = kind == 0 ? 0.09 : 0.1;
  if (result >= threshold) {
    *out = best;
    return result;
  }
  return 0;
}

float FastStructure::hypothesis_is_superscript_of_baseline(Sample *sample, HandConfig *config,
                                                           Hypothesis *H, int a,
                                                           std::vector<int> *out) {
  return script_test(sample, config, H, a, out, 0);
}

float FastStructure::hypothesis_is_subscript_of_baseline(Sample *sample, HandConfig *config,
                                                         Hypothesis *H, int a,
                                                         std::vector<int> *out) {
  return script_test(sample, config, H, a, out, 1);
}

float FastStructure::hypothesis_is_leftsuperscript_of_baseline(Sample *sample, HandConfig *config,
                                                               Hypothesis *H, int a,
                                                               std::vector<int> *out) {
  return script_test(sample, config, H, a, out, 2);
}

float FastStructure::hypothesis_is_leftsubscript_of_baseline(Sample *sample, HandConfig *config,
                                                             Hypothesis *H, int a,
                                                             std::vector<int> *out) {
  return script_test(sample, config, H, a, out, 3);
}

// ---- arcs and fraction parts ----

namespace {

struct Box {
  int x1, y1, x2, y2;
};

// The box is built from the primitives themselves, not read from the cell. A cell without members
// gives an inverted box.
Box union_of_members(Sample *sample, CellCYK *c) {
  Box b = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int i = 0; i < c->nPrims; i++)
    if (c->members[i]) {
      Primitive *p = sample->getPrimitive(i);
      b.x1 = std::min(b.x1, p->x1);
      b.y1 = std::min(b.y1, p->y1);
      b.x2 = std::max(b.x2, p->x2);
      b.y2 = std::max(b.y2, p->y2);
    }
  return b;
}

// Inside the span, or overhanging one end by at most RW.
bool within_span(const Box &b, Primitive *p, int RW) {
  // With a span of 100 to 200 and RW 30, a primitive at 80 to 150 passes and one at 60 to 150 does
  // not. It also has to reach into the span, so 205 to 225 fails, and one that overhangs both
  // ends, such as 90 to 210, fails too.
  return (b.x1 <= p->x1 && p->x2 <= b.x2) ||
         (b.x1 - RW <= p->x1 && b.x1 <= p->x2 && p->x2 <= b.x2) ||
         (b.x1 <= p->x1 && p->x1 <= b.x2 && p->x2 <= b.x2 + RW);
}

} // namespace

// Collects the primitives under an arc, judged by their top edge: from the top of the arc to one
// reference height below its bottom. For an arc at rows 10 to 20 and ref_height 40, a top of 60 is
// accepted and 61 is not. Results are appended, so `out` should start empty.
void FastStructure::get_period_base_split(HandConfig *, Sample *sample, Hypothesis *arc,
                                          std::vector<int> *out) {
  CellCYK *c = arc->cell;
  Box b = union_of_members(sample, c);
  int RH = sample->ref_height, RW = sample->ref_width;
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!inRegion(i) || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    if (p->y1 >= b.y1 && p->y1 <= b.y2 + RH && within_span(b, p, RW))
      out->push_back(i);
  }
}

// Sorts the primitives around a bar into those above and those below it. The caller gets both
// parts or neither, since a bar with one empty side is no fraction.
void FastStructure::get_fraction_splits(HandConfig *config, Sample *sample, Hypothesis *line,
                                        std::vector<int> *numerator,
                                        std::vector<int> *denominator) {
  CellCYK *c = line->cell;
  Box b = union_of_members(sample, c);
  int RH = sample->ref_height, RW = sample->ref_width;
  // Distance from a primitive to the closest one already collected in that part. An empty part
  // gives infinite_distance, so a far primitive cannot be the first to enter.
  auto nearest = [sample](int i, std::vector<int> *part) {
    float d = sample->infinite_distance;
    for (int q : *part)
      d = std::min(d, sample->getDist(i, q));
    return d;
  };
  for (int i = 0; i < sample->nPrimitives(); i++) {
    if (!inRegion(i) || c->members[i])
      continue;
    Primitive *p = sample->getPrimitive(i);
    if (!within_span(b, p, RW))
      continue;
    bool inside = b.x1 <= p->x1 && p->x2 <= b.x2;
    // Skips a stroke that sticks out past one end of the bar and also spans it vertically, as a
    // bracket around the whole fraction would.
    if (!inside && p->y1 < b.y1 && p->y2 > b.y2)
      continue;
    // Beyond three reference heights a primitive needs a close neighbour already in its part.
    // Since that part grows during the loop, the outcome depends on the order of primitive
    // indices.
    if (p->y2 < b.y1 - 3 * RH && nearest(i, numerator) > 2.0f)
      continue;
    if (p->y1 > b.y2 + 3 * RH && nearest(i, denominator) > 2.0f)
      continue;
    // Integer midpoints decide the side, and a tie goes to the numerator. A bar at rows 100 to 103
    // has midpoint 101, so an inside primitive at 90 to 113, also 101, counts as above.
    if ((p->y1 + p->y2) / 2 <= (b.y1 + b.y2) / 2)
      numerator->push_back(i);
    else
      denominator->push_back(i);
  }
  if (numerator->empty() || denominator->empty()) {
    numerator->clear();
    denominator->clear();
    return;
  }
  // Runs after both parts are complete, because the filter looks for the nearest primitive of the
  // whole part.
  primitives_consistence(config, sample, line, numerator);
  primitives_consistence(config, sample, line, denominator);
}

// Keeps the members of `part` that share a set with the primitive nearest to the bar, dropping
// strokes of other lines that fall in the same span. If the part is {4,5,9}, 5 is nearest and 4
// and 5 share a set, then {4,5} remains. The nearest one is kept in every case, so a filled part
// does not become empty here.
void FastStructure::primitives_consistence(HandConfig *, Sample *sample, Hypothesis *line,
                                           std::vector<int> *part) {
  float best = sample->infinite_distance;
  int nearest = -1;
  CellCYK *c = line->cell;
  for (int i = 0; i < c->nPrims; i++) {
    if (!c->members[i])
      continue;
    for (int q : *part) {
      float d = sample->getDist(i, q);
      if (d < best) {
        best = d;
        nearest = q;
      }
    }
  }
  if (nearest < 0)
    return;
  int r = primitive_sets->find(nearest);
  std::vector<int> kept;
  for (int q : *part)
    if (primitive_sets->find(q) == r)
      kept.push_back(q);
  if (kept.size() < part->size())
    *part = kept;
}

// ---- passes ----

template <typename F>
void FastStructure::symbol_scan(HandConfig *, TableCYK *table, int s, F f) {
  // Walks the table cells of size s and hands `f` those inside the region that are not mere
  // fragments of a confident symbol. The walk does not depend on `baselines`, so `f` may merge
  // sets and refresh the list as it goes.
  for (CellCYK *c = table->get(s); c; c = c->nextCell) {
    if (!check_primitives(c))
      continue;
    std::vector<int> P = members_of(c);
    if (check_hypothesis_subset(&P, &confident_symbols))
      continue;
    f(c, P);
  }
}

// Every baseline whose first primitive is in another set than P's first,
// compared on the live sets, with a temporary hypothesis over it.
template <typename F>
void FastStructure::each_candidate(HandConfig *config, Sample *sample, const std::vector<int> &P,
                                   F f) {
  // The callback may merge sets, and later rounds see that because the sets are looked up afresh.
  // It must not refresh `baselines`, whose positions this loop is using, nor keep the temporary
  // hypothesis, which is freed after the call. P must not be empty.
  for (size_t b = 0; b < baselines.size(); b++) {
    std::vector<int> cand = baselines[b];
    if (primitive_sets->find(cand[0]) == primitive_sets->find(P[0]))
      continue;
    Hypothesis *t = create_tmp_hypothesis(config, sample, &cand);
    f(cand, t);
    delete_tmp_hypothesis(t);
  }
}

// Runs the passes in the order of the table below. Each works on the sets the previous ones left
// behind, so changing the order changes the result.
void FastStructure::baselines_postprocess(Sample *sample, HandConfig *config, TableCYK *table) {
  baselines_postprocess_multiprimitive_symbols();
  protected_primitives.assign(sample->nPrimitives(), false);
  update_baselines();
  typedef void (FastStructure::*Pass)(Sample *, HandConfig *, TableCYK *);
  // The left-script pass further down is run for chemistry samples alone; elsewhere it is skipped.
  bool chemistry = sample->hasStructureInfo() && sample->checkConstrainedStruct("Chemistry");
  const Pass passes[] = {&FastStructure::baselines_postprocess_matrices,
                         &FastStructure::baselines_postprocess_piecewise,
                         &FastStructure::baselines_postprocess_subsuperscripts,
                         &FastStructure::baselines_postprocess_leftsubsuperscripts,
                         &FastStructure::baselines_postprocess_period,
                         &FastStructure::baselines_postprocess_fractions,
                         &FastStructure::baselines_postprocess_bigoperators,
                         &FastStructure::baselines_postprocess_limits,
                         &FastStructure::baselines_postprocess_arrowscripts,
                         &FastStructure::baselines_postprocess_sqrt,
                         &FastStructure::baselines_postprocess_splits};
  for (Pass pass : passes) {
    // With fewer than two baselines there is nothing left to join. A requested stop also leaves
    // here, in which case the lines are not sorted.
    if (baselines.size() < 2 || stop_requested(config))
      return;
    if (pass == &FastStructure::baselines_postprocess_leftsubsuperscripts && !chemistry)
      continue;
    (this->*pass)(sample, config, table);
  }
  if (baselines.size() < 2)
    return;
  // Sorting comes last because update_baselines orders lines by set representative and would undo
  // it.
  sort_baselines_t2b(sample);
}

void FastStructure::baselines_postprocess_multiprimitive_symbols() {
  for (auto &s : confident_symbols)
    for (size_t k = 1; k < s.size(); k++)
      if (primitive_sets->find(s[k]) != primitive_sets->find(s[0]))
        primitive_sets->merge(s[k], s[0]);
}

namespace {

// A fresh mask of the sample's size with the listed primitives set.
bool *mask_of(int n, const std::vector<int> &list) {
  // The caller frees the array with delete[]. The trailing () clears it, and a sample without
  // primitives still gets one element.
  bool *m = new bool[n > 0 ? n : 1]();
  for (int p : list)
    m[p] = true;
  return m;
}

} // namespace

void FastStructure::baselines_postprocess_matrices(Sample *sample, HandConfig *config,
                                                   TableCYK *table) {
  // Looks for neighbouring fences that form a pair and analyses what lies between them as a region
  // of its own. If that region has two or more baselines, its rows are joined with the fences into
  // a single line.
  int L = std::min(config->maxPrimitives, n_primitives);
  std::vector<Hypothesis *> fences;
  for (int s = L; s >= 1; s--)
    symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &) {
      for (Hypothesis *h : hyps_of(c))
        if (is_matrix_fence(config, sample, h)) {
          fences.push_back(h);
          // One hypothesis per cell is enough; otherwise the same strokes would appear twice and
          // be paired with themselves.
          break;
        }
    });
  if (fences.size() < 2)
    return;
  std::stable_sort(fences.begin(), fences.end(), compare_hypotheses);
  int RH = sample->ref_height;
  for (size_t k = 1; k < fences.size(); k++) {
    Hypothesis *F = fences[k - 1], *G = fences[k];
    if (!is_full_matrix(config, sample, F, G))
      continue;
    // Content must lie between the outer edges of the two fences and within the height of the
    // right one, widened by a reference height on both sides.
    std::vector<int> left, right, content;
    for (int i = 0; i < n_primitives; i++) {
      if (!inRegion(i))
        continue;
      Primitive *p = sample->getPrimitive(i);
      if (F->cell->members[i])
        left.push_back(i);
      else if (G->cell->members[i])
        right.push_back(i);
      else if (p->x1 >= F->cell->x1 && p->x2 <= G->cell->x2 && p->y1 >= G->cell->y1 - RH &&
               p->y2 <= G->cell->y2 + RH)
        content.push_back(i);
    }
    bool *m = mask_of(n_primitives, content);
    // The nested object runs the full analysis, this pass included, so matrices inside matrices
    // are handled. The recursion ends because the content leaves out the strokes of both fences
    // and so shrinks at each level. The mask can be freed at once, since the constructor does not
    // keep it.
    FastStructure *nested = new FastStructure(sample, config, table, m);
    delete[] m;
    // Two or more inner baselines mean stacked rows. A tall bracket around a single row changes
    // nothing.
    if (nested->baselines.size() >= 2) {
      unite_list(&left);
      merge_baselines(&left, &content);
      merge_baselines(&content, &right);
      update_baselines();
      for (int p : content)
        protected_primitives[p] = true;
      // Steps past the closing fence so that it does not open the next pair. With four vertical
      // bars in a row, bars 1 and 2 are paired, then 3 and 4, but not 2 and 3.
      k++;
    }
    delete nested;
  }
}

void FastStructure::baselines_postprocess_piecewise(Sample *sample, HandConfig *config,
                                                    TableCYK *table) {
  // Handles a brace that opens several rows without needing a partner, so one brace is enough to
  // start. The content runs from the brace to the next brace, or to the end of the region if there
  // is none.
  int L = std::min(config->maxPrimitives, n_primitives);
  std::vector<Hypothesis *> braces;
  for (int s = L; s >= 1; s--)
    symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &) {
      for (Hypothesis *h : hyps_of(c))
        if (is_brace_fence(config, sample, h)) {
          braces.push_back(h);
          break;
        }
    });
  std::stable_sort(braces.begin(), braces.end(), compare_hypotheses);
  int RH = sample->ref_height;
  for (size_t k = 0; k < braces.size(); k++) {
    Hypothesis *B = braces[k];
    Hypothesis *N = k + 1 < braces.size() ? braces[k + 1] : nullptr;
    std::vector<int> brace, content;
    for (int i = 0; i < n_primitives; i++) {
      if (!inRegion(i))
        continue;
      Primitive *p = sample->getPrimitive(i);
      // The right edge of a content primitive must lie strictly before the next brace, which
      // leaves the strokes of that brace to its own round.
      if (B->cell->members[i])
        brace.push_back(i);
      else if (p->x1 >= B->cell->x1 && p->y1 >= B->cell->y1 - RH && p->y2 <= B->cell->y2 + RH &&
               (!N || p->x2 < N->cell->x1))
        content.push_back(i);
    }
    bool *m = mask_of(n_primitives, content);
    // The brace itself is not part of the content, so nested analyses of this kind also work on
    // ever smaller regions.
    FastStructure *nested = new FastStructure(sample, config, table, m);
    delete[] m;
    if (nested->baselines.size() >= 2) {
      merge_baselines(&brace, &content);
      update_baselines();
      for (int p : content)
        protected_primitives[p] = true;
    }
    delete nested;
  }
}

void FastStructure::script_sweep(Sample *sample, HandConfig *config, bool left) {
  // A test's outcome depends only on the two lines, so a sweep that starts
  // again after a join asks the model only about the lines the join made.
  // Lines are known by a number given to each distinct line; a test's
  // outcome is kept by the two numbers, its baseline only when positive.
  std::map<std::vector<int>, uint32_t> lineIds;
  // The size is read before the insertion, so a new line gets the next free number, 0, 1, 2 and so
  // on, and a known line gets back the number it already has.
  auto idOf = [&](const std::vector<int> &line) {
    return lineIds.emplace(line, (uint32_t)lineIds.size()).first->second;
  };
  // The first index is the kind of test, 0 for superscript and 1 for subscript.
  std::unordered_map<uint64_t, float> known[2];
  std::unordered_map<uint64_t, std::vector<int>> bases[2];
  std::vector<uint32_t> ids;
  auto test = [&](int kind, Hypothesis *H, uint32_t lineId, size_t j, std::vector<int> *X) {
    uint64_t key = (uint64_t)lineId << 32 | ids[j];
    auto it = known[kind].find(key);
    if (it == known[kind].end()) {
      std::vector<int> base;
      float v;
      if (kind == 0)
        v = left ? hypothesis_is_leftsuperscript_of_baseline(sample, config, H, (int)j, &base)
                 : hypothesis_is_superscript_of_baseline(sample, config, H, (int)j, &base);
      else
        v = left ? hypothesis_is_leftsubscript_of_baseline(sample, config, H, (int)j, &base)
                 : hypothesis_is_subscript_of_baseline(sample, config, H, (int)j, &base);
      it = known[kind].emplace(key, v).first;
      if (v > 0)
        bases[kind][key].swap(base);
    }
    // A positive score implies that its base was stored at the same time, so this lookup finds an
    // existing entry.
    if (it->second > 0)
      *X = bases[kind][key];
    return it->second;
  };
  size_t i = 0;
  bool stale = true;
  while (i < baselines.size() && !stop_requested(config)) {
    // The numbers must match `baselines` position by position, so they are renewed after each join
    // and before the next test uses them.
    if (stale) {
      ids.clear();
      for (const std::vector<int> &b : baselines)
        ids.push_back(idOf(b));
      stale = false;
    }
    std::vector<int> line = baselines[i];
    Hypothesis *H = create_tmp_hypothesis(config, sample, &line);
    float best = 0;
    std::vector<int> B;
    for (size_t j = 0; j < baselines.size(); j++) {
      if (j == i)
        continue;
      std::vector<int> X;
      float b = test(0, H, ids[i], j, &X);
      if (b > best) {
        B = X;
        best = b;
      }
      float c = test(1, H, ids[i], j, &X);
      // Both tests compete for the same best score across the other lines. On a tie the
      // superscript reading stays, because the subscript has to be strictly better.
      if (c > best) {
        B = X;
        best = c;
      }
    }
    delete_tmp_hypothesis(H);
    if (best > 0 && !B.empty()) {
      // B is only the symbol the script attaches to, but the union brings in its whole baseline.
      // That baseline differs from the current one, so each join lowers the number of sets and the
      // restart from zero cannot go on for ever.
      merge_baselines(&line, &B);
      update_baselines();
      stale = true;
      i = 0;
    } else {
      i++;
    }
  }
}

void FastStructure::baselines_postprocess_subsuperscripts(Sample *sample, HandConfig *config,
                                                          TableCYK *) {
  script_sweep(sample, config, false);
}

void FastStructure::baselines_postprocess_leftsubsuperscripts(Sample *sample, HandConfig *config,
                                                              TableCYK *) {
  script_sweep(sample, config, true);
}

void FastStructure::baselines_postprocess_splits(Sample *sample, HandConfig *, TableCYK *) {
  // Joins lines that share enough rows, repeating until no pair does. Both loops stop right after
  // a join, because update_baselines has rebuilt the list and the old positions no longer mean
  // anything.
  bool joined = true;
  while (joined) {
    joined = false;
    for (size_t i = 0; i < baselines.size() && !joined; i++)
      for (size_t j = i + 1; j < baselines.size() && !joined; j++)
        if (baseline_overlapping(sample, &baselines[i], &baselines[j])) {
          primitive_sets->merge(baselines[i][0], baselines[j][0]);
          update_baselines();
          joined = true;
        }
  }
}

void FastStructure::baselines_postprocess_period(Sample *sample, HandConfig *config,
                                                 TableCYK *table) {
  // For each cell size, finds the arc that best covers the primitives below it and joins the two.
  // The choice is made over the full scan, so at most one join happens per size.
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  for (int s = L; s >= 1; s--) {
    double best = 0;
    std::vector<int> A, D;
    symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &P) {
      for (Hypothesis *h : hyps_of(c)) {
        if (!is_period_toppar(config, sample, h))
          continue;
        std::vector<int> Dp;
        get_period_base_split(config, sample, h, &Dp);
        if (Dp.empty())
          continue;
        // Skips an arc that already shares a set with everything beneath it, as joining them would
        // change nothing.
        if (!P.empty()) {
          int r = primitive_sets->find(P[0]);
          bool all = true;
          for (int q : Dp)
            if (primitive_sets->find(q) != r)
              all = false;
          if (all)
            continue;
        }
        Hypothesis *t = create_tmp_hypothesis(config, sample, &Dp);
        // Scores the arc over its base with the same model and flag that the fraction pass uses
        // for a bar over its denominator.
        double e = relation_distance_penalty(config, sample, h, t) *
                   spa->getFracProbFS(h, t, sample, true);
        delete_tmp_hypothesis(t);
        if (e >= 0.04 && e > best) {
          A = P;
          D = Dp;
          best = e;
        }
      }
    });
    if (best > 0) {
      merge_baselines(&A, &D);
      update_baselines();
    }
  }
}

void FastStructure::baselines_postprocess_fractions(Sample *sample, HandConfig *config,
                                                    TableCYK *table) {
  // Unlike the period pass, this one joins as soon as a bar passes both tests, so several
  // fractions of the same size can be joined in one scan and later cells see the new sets.
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  for (int s = L; s >= 1; s--)
    symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &P) {
      for (Hypothesis *h : hyps_of(c)) {
        if (!is_fractionline(config, sample, h))
          continue;
        std::vector<int> N, D;
        get_fraction_splits(config, sample, h, &N, &D);
        if (N.empty() || D.empty())
          continue;
        // Brings the strokes of the bar into one set first, so that the representative of P[0]
        // stands for the whole bar in the check below.
        unite_list(&P);
        int r = primitive_sets->find(P[0]);
        bool all = true;
        for (int q : N)
          if (primitive_sets->find(q) != r)
            all = false;
        for (int q : D)
          if (primitive_sets->find(q) != r)
            all = false;
        if (all)
          continue;
        Hypothesis *tD = create_tmp_hypothesis(config, sample, &D);
        double f1 = relation_distance_penalty(config, sample, h, tD) *
                    spa->getFracProbFS(h, tD, sample, true);
        bool joined = false;
        // The numerator is scored only after the denominator has passed, which saves model calls
        // for bars that fail early.
        if (f1 >= 0.05) {
          Hypothesis *tN = create_tmp_hypothesis(config, sample, &N);
          std::vector<int> LD = D;
          LD.insert(LD.end(), P.begin(), P.end());
          Hypothesis *tLD = create_tmp_hypothesis(config, sample, &LD);
          // The numerator may match either the bar alone or the bar and denominator taken as one
          // box; the better reading counts.
          double f2 = relation_distance_penalty(config, sample, tN, h) *
                      std::max(spa->getFracProbFS(tN, h, sample, false),
                               spa->getFracProbFS(tN, tLD, sample, false));
          delete_tmp_hypothesis(tLD);
          delete_tmp_hypothesis(tN);
          if (f2 >= 0.05) {
            merge_baselines(&P, &N);
            merge_baselines(&P, &D);
            update_baselines();
            joined = true;
          }
        }
        delete_tmp_hypothesis(tD);
        // Once joined, the other hypotheses of this cell describe the same strokes and need no
        // further test.
        if (joined)
          break;
      }
    });
}

void FastStructure::baselines_postprocess_bigoperators(Sample *sample, HandConfig *config,
                                                       TableCYK *table) {
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  // Representative of an operator when a script joined it -> that script
  // was its lower (true) or upper (false) limit.
  std::map<int, bool> kindOf;
  bool joinedSweep = true;
  // Sweeps repeat until one passes without a join, because an operator can gain its second limit
  // after the first. Within a sweep each size makes at most one join, the best found.
  while (joinedSweep && !stop_requested(config)) {
    joinedSweep = false;
    for (int s = L; s >= 1; s--) {
      double best = 0;
      std::vector<int> O, Lo, Up;
      symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &P) {
        for (Hypothesis *h : hyps_of(c)) {
          if (!is_big_operator(config, sample, h))
            continue;
          each_candidate(config, sample, P, [&](std::vector<int> &cand, Hypothesis *t) {
            int rep = primitive_sets->find(P[0]);
            int n = (int)cand.size();
            // Long lines are damped as limits: up to 6 primitives count in full, 7 gives a factor
            // of about 0.67, 8 gives 0.5 and 10 gives a third.
            double f = n <= 6 ? 1 : 1 / ((n - 6) * 0.5 + 1);
            // A lower limit can be written beside the operator like a subscript or straight below
            // it, so the stronger of the two readings is used. The upper limit works the same way.
            double lower = relation_distance_penalty(config, sample, h, t) *
                           std::max(spa->getSubProbFS(h, t, sample),
                                    spa->getVerProb(h, t, sample, false)) *
                           f;
            auto k = kindOf.find(rep);
            if (lower >= 0.04 && lower > best) {
              // A representative already recorded with a lower limit does not take another one
              // here. The upper reading of a candidate is tried only if its lower score is too
              // small or does not beat the best.
              if (!(k != kindOf.end() && k->second)) {
                O = P;
                Lo = cand;
                // Clearing the other list keeps a single winner, so after the scan just one of Lo
                // and Up is filled.
                Up.clear();
                best = lower;
              }
            } else {
              double upper = relation_distance_penalty(config, sample, t, h) *
                             std::max(spa->getSupProbFS(h, t, sample),
                                      spa->getVerProb(t, h, sample, false)) *
                             f;
              if (upper >= 0.04 && upper > best) {
                if (!(k != kindOf.end() && !k->second)) {
                  O = P;
                  Up = cand;
                  Lo.clear();
                  best = upper;
                }
              }
            }
          });
        }
      });
      if (best > 0) {
        if (!Up.empty()) {
          kindOf[primitive_sets->find(O[0])] = false;
          primitive_sets->merge(O[0], Up[0]);
        }
        if (!Lo.empty()) {
          kindOf[primitive_sets->find(O[0])] = true;
          primitive_sets->merge(O[0], Lo[0]);
        }
        update_baselines();
        joinedSweep = true;
      }
    }
  }
}

void FastStructure::baselines_postprocess_limits(Sample *sample, HandConfig *config,
                                                 TableCYK *table) {
  // Joins a limit word with the line below it, at most one per cell size. The loop does not use
  // symbol_scan because it must also skip fragments of symbols joined earlier in this pass.
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  std::vector<std::vector<int>> done;
  for (int s = L; s >= 1; s--) {
    double best = 0;
    std::vector<int> M, B;
    for (CellCYK *c = table->get(s); c; c = c->nextCell) {
      if (!check_primitives(c))
        continue;
      std::vector<int> P = members_of(c);
      if (check_hypothesis_subset(&P, &done) || check_hypothesis_subset(&P, &confident_symbols))
        continue;
      for (Hypothesis *h : hyps_of(c)) {
        if (!is_limit_operator(config, h))
          continue;
        unite_list(&P);
        each_candidate(config, sample, P, [&](std::vector<int> &cand, Hypothesis *t) {
          double g = relation_distance_penalty(config, sample, h, t) *
                     spa->getVerProb(h, t, sample, false);
          if (g >= 0.05 && g > best) {
            M = P;
            B = cand;
            best = g;
          }
        });
      }
    }
    if (best > 0) {
      primitive_sets->merge(M[0], B[0]);
      update_baselines();
      // Later sizes are smaller, so recording the strokes stops their parts from being tried
      // again: after {3,4,5} is joined, a cell {3,4} is skipped.
      done.push_back(M);
    }
  }
}

void FastStructure::baselines_postprocess_arrowscripts(Sample *sample, HandConfig *config,
                                                       TableCYK *table) {
  // Joins text above or below an arrow, treating the arrow like a fraction bar. Sweeps repeat
  // after a join so that both sides can be attached in turn.
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  bool joinedSweep = true;
  while (joinedSweep && !stop_requested(config)) {
    joinedSweep = false;
    for (int s = L; s >= 1; s--) {
      double best = 0;
      std::vector<int> R, Be, Ab;
      symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &P) {
        for (Hypothesis *h : hyps_of(c)) {
          if (!is_arrow_operator(config, sample, h))
            continue;
          unite_list(&P);
          each_candidate(config, sample, P, [&](std::vector<int> &cand, Hypothesis *t) {
            int n = (int)cand.size();
            double below = relation_distance_penalty(config, sample, h, t) *
                           spa->getFracProbFS(h, t, sample, true);
            // Text below is damped from 7 primitives on: 7 gives a factor of 1/2 and 10 gives 1/5.
            // Text above may be longer, with damping from 11 on, where 11 gives 1/2 and 14 gives
            // 1/5.
            if (n >= 7)
              below *= 1.0 / (n - 5);
            if (below >= 0.04 && below > best) {
              R = P;
              Be = cand;
              Ab.clear();
              best = below;
            } else {
              double above = relation_distance_penalty(config, sample, t, h) *
                             spa->getFracProbFS(t, h, sample, false);
              if (n >= 11)
                above *= 1.0 / (n - 9);
              if (above >= 0.04 && above > best) {
                R = P;
                Ab = cand;
                Be.clear();
                best = above;
              }
            }
          });
        }
      });
      if (best > 0) {
        // Exactly one of the two lists is filled here, because storing a winner clears the other.
        primitive_sets->merge(R[0], !Ab.empty() ? Ab[0] : Be[0]);
        update_baselines();
        joinedSweep = true;
      }
    }
  }
}

void FastStructure::baselines_postprocess_sqrt(Sample *sample, HandConfig *config,
                                               TableCYK *table) {
  // Joins a root sign with every line that fits as its index, at the upper left, or as its
  // content. All that pass are taken, not just the best one, since a root can have an index and
  // content on separate baselines.
  SpaRel *spa = config->getSpatialRelations();
  int L = std::min(config->maxPrimitives, n_primitives);
  for (int s = L; s >= 1; s--)
    symbol_scan(config, table, s, [&](CellCYK *c, std::vector<int> &P) {
      for (Hypothesis *h : hyps_of(c)) {
        if (!is_sqrt_operator(config, h))
          continue;
        unite_list(&P);
        bool any = false;
        each_candidate(config, sample, P, [&](std::vector<int> &cand, Hypothesis *t) {
          float w = relation_distance_penalty(config, sample, h, t);
          if (w * spa->getLsupProbFS(h, t, sample, true) >= 0.1 ||
              w * spa->getInsProbFS(h, t, sample) >= 0.1) {
            // Merges the sets at once but leaves `baselines` alone, because each_candidate is
            // still stepping through it. The refresh follows after the loop.
            primitive_sets->merge(P[0], cand[0]);
            any = true;
          }
        });
        if (any) {
          update_baselines();
          break;
        }
      }
    });
}
