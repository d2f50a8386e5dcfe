// Structure-driven path of the parse: text lines, left-to-right and
// top-to-bottom splits of a region, parsed piece by piece (down to pieces
// small enough for the CYK loop) and merged back into the table.
#include <algorithm>
#include <vector>

#include "math/fast/fast_parsing.h"
#include "math/fast/fast_structure.h"
#include "math/grammar/grammar.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

namespace {

typedef std::vector<std::vector<int>> Groups;

// A region mask of the sample's size; released with the object.
class Mask {
public:
  // The trailing () zeroes the array, so primitives outside list read false. Entries of list must
  // lie in 0..n-1, as they index the array unchecked; at least one flag is allocated even when n
  // is 0.
  Mask(int n, const std::vector<int> &list) : flags_(new bool[n > 0 ? n : 1]()) {
    for (int p : list)
      flags_[p] = true;
  }
  ~Mask() { delete[] flags_; }
  bool *get() { return flags_; }

private:
  // Owned through a raw pointer, hence the deleted copy operations: two copies would both delete
  // the same array.
  bool *flags_;
  Mask(const Mask &) = delete;
  Mask &operator=(const Mask &) = delete;
};

// Joins the groups in the order given and drops no duplicates. Callers pass the size of the result
// as the primitive count of a mask built from it, which holds only while the groups are disjoint.
std::vector<int> concat(std::initializer_list<const std::vector<int> *> parts) {
  std::vector<int> v;
  for (const std::vector<int> *p : parts)
    v.insert(v.end(), p->begin(), p->end());
  return v;
}

// Returns the id of the non-terminal, or -1 when the grammar has none of that name, so the result
// must be checked before it indexes hyps.
int lookup(Grammar *g, const char *name) {
  auto it = g->noTermIds.find(name);
  return it == g->noTermIds.end() ? -1 : it->second;
}

} // namespace

// Tries the region as several text lines first and falls back to the recursive splits only when
// that declines. An early halt returns before the region memo opens, so each begin is matched by
// an end.
void meParser::fast_structure_parse(HandConfig *config, Sample *sample, TableCYK *table,
                                    bool *mask, int n) {
  if (halted())
    return;
  FastParsing::begin_region_memo();
  {
    // The inner block destroys fs before the region memo is closed.
    FastStructure fs(sample, config, table, nullptr);
    if (!fast_multiline_parsing(config, sample, &fs, table, mask, n))
      fast_parsing(config, sample, &fs, table, mask, n, false);
  }
  FastParsing::end_region_memo();
}

// Recursive divide and merge: cut the masked region left to right, or failing that top to bottom,
// parse the pieces, then merge their cells in the table. m must equal the number of set flags in
// mask, since it alone decides between the CYK loop and further splitting.
void meParser::fast_parsing(HandConfig *config, Sample *sample, FastStructure *fs,
                            TableCYK *table, bool *mask, int m, bool fenceContent) {
  if (halted())
    return;
  if (m < config->cykLimit) {
    grammar_based_parsing(config, sample, table, mask, m);
    return;
  }
  int n = sample->nPrimitives();
  Groups G;
  std::vector<int> I;
  int Q = FastParsing::compute_left_to_right_splits(&G, config, fs, sample, table, mask, m, &I);
  if (G.size() <= 1) {
    Groups V;
    FastParsing::compute_top_to_bottom_splits(&V, config, fs, sample, table, mask, m,
                                              fenceContent);
    // Neither direction cuts the region. Up to cykLimitNoSplit primitives it still goes to the
    // full CYK loop; beyond that a parsed cell is sought to split around.
    if (V.size() <= 1) {
      if (m <= config->cykLimitNoSplit)
        grammar_based_parsing(config, sample, table, mask, m);
      else
        fast_parse_long_exp(config, sample, fs, table, mask, m);
      return;
    }
    // Groups of one primitive are skipped: the CYK loop builds from size 2 up and takes the size 1
    // cells from the table as they stand.
    for (const std::vector<int> &g : V)
      if (g.size() != 1) {
        Mask gm(n, g);
        fast_parsing(config, sample, fs, table, gm.get(), (int)g.size(), false);
      }
    if (halted())
      return;
    FastParsing::merge_top_to_bottom_splits(this, &V, config, sample, table, mask, m, true);
    return;
  }

  for (size_t k = 0; k < G.size(); k++)
    if (G[k].size() >= 2) {
      Mask gm(n, G[k]);
      fast_parsing(config, sample, fs, table, gm.get(), (int)G[k].size(), (int)k == Q);
    }
  // After a halt the pieces may be only partly parsed, so nothing is merged from them.
  if (halted())
    return;

  // Two marked groups are first merged as a vertical pair, then stand as one group in the row.
  // With four groups and I = {1, 2}, G2 becomes {G[0], ab, G[3]}.
  if (I.size() == 2) {
    int a = I[0], b = I[1];
    Groups pair = {G[a], G[b]};
    std::vector<int> ab = concat({&G[a], &G[b]});
    Mask am(n, ab);
    FastParsing::merge_top_to_bottom_splits(this, &pair, config, sample, table, am.get(),
                                            (int)ab.size(), false);
    // With only two groups ab already covers the whole region, so no row is left to merge.
    if (G.size() >= 3) {
      Groups G2;
      for (size_t k = 0; k < G.size(); k++)
        if ((int)k == a)
          G2.push_back(ab);
        else if ((int)k != b)
          G2.push_back(G[k]);
      FastParsing::merge_left_to_right_splits(this, &G2, config, sample, table, mask, m, true);
    }
  } else if (I.size() == 3) {
    int a = I[0], b = I[1], c = I[2];
    // Group a is the shared base: it is merged with b and with c separately, so the table can hold
    // cells for both unions before the script merge below combines them.
    std::vector<int> ab = concat({&G[a], &G[b]}), ac = concat({&G[a], &G[c]});
    std::vector<int> abc = concat({&G[a], &G[b], &G[c]});
    {
      Groups pair = {G[a], G[b]};
      Mask pm(n, ab);
      FastParsing::merge_left_to_right_splits(this, &pair, config, sample, table, pm.get(),
                                              (int)ab.size(), false);
    }
    {
      Groups pair = {G[a], G[c]};
      Mask pm(n, ac);
      FastParsing::merge_left_to_right_splits(this, &pair, config, sample, table, pm.get(),
                                              (int)ac.size(), false);
    }
    Mask all(n, abc);
    // These two groups overlap in a, unlike those of the other merges, so the count passed is that
    // of abc and not the sum of their sizes.
    Groups scripts = {ab, ac};
    FastParsing::merge_subsuperscripts(this, &scripts, config, sample, table, all.get(),
                                       (int)abc.size());
    // The same three groups are also tried as a column, in the order c, a, b, so both readings can
    // compete in the table.
    Groups column = {G[c], G[a], G[b]};
    FastParsing::merge_top_to_bottom_splits(this, &column, config, sample, table, all.get(),
                                            (int)abc.size(), false);
    // The triple takes the place of a in the row, and b and c drop out. With five groups and I =
    // {1, 2, 3}, G2 becomes {G[0], abc, G[4]}.
    if (G.size() >= 4) {
      Groups G2;
      for (size_t k = 0; k < G.size(); k++)
        if ((int)k == a)
          G2.push_back(abc);
        else if ((int)k != b && (int)k != c)
          G2.push_back(G[k]);
      FastParsing::merge_left_to_right_splits(this, &G2, config, sample, table, mask, m, true);
    }
  } else {
    FastParsing::merge_left_to_right_splits(this, &G, config, sample, table, mask, m, true);
  }
}

// Handles a large region that no split cuts: picks the cheapest already parsed cell that can
// divide it, parses what lies on either side, and merges the three as a row.
void meParser::fast_parse_long_exp(HandConfig *config, Sample *sample, FastStructure *fs,
                                   TableCYK *table, bool *mask, int m) {
  if (halted())
    return;
  int n = sample->nPrimitives();
  Hypothesis *best = nullptr;
  // Starting from maxSplitCost makes it an exclusive upper bound. Sizes run downwards and the
  // comparison is strict, so on equal cost the larger cell, found earlier, is kept.
  float bestCost = config->maxSplitCost;
  for (int s = std::min(n, config->maxPrimitives); s >= 1; s--)
    for (CellCYK *c = table->get(s); c; c = c->nextCell) {
      if (!FastParsing::check_primitives_for_parsing(c, mask) ||
          FastParsing::check_protected_primitives(fs, c, mask) || c->noTermList.empty())
        continue;
      for (int nt : c->noTermList) {
        Hypothesis *h = c->hyps[nt];
        float cost;
        if (h && FastParsing::is_left_to_right_split(config, h, sample, mask, &cost, false)) {
          if (cost < bestCost) {
            best = h;
            bestCost = cost;
          }
          // The first hypothesis that qualifies as a split settles the cell, even if its cost does
          // not beat the best; later slots are not examined.
          break;
        }
      }
    }
  // With no dividing cell the CYK loop takes the region whatever its size.
  if (!best) {
    grammar_based_parsing(config, sample, table, mask, m);
    return;
  }
  CellCYK *bc = best->cell;
  std::vector<int> left, middle, right;
  for (int i = 0; i < n; i++) {
    if (!mask[i])
      continue;
    // Only primitives starting beyond the cell's right edge go right. Every other non-member goes
    // left, including one that overlaps the cell horizontally. The middle needs no parse, as its
    // cell is already in the table.
    if (bc->members[i])
      middle.push_back(i);
    else if (sample->getPrimitive(i)->x1 > bc->x2)
      right.push_back(i);
    else
      left.push_back(i);
  }
  {
    Mask lm(n, left);
    fast_parsing(config, sample, fs, table, lm.get(), (int)left.size(), false);
  }
  {
    Mask rm(n, right);
    fast_parsing(config, sample, fs, table, rm.get(), (int)right.size(), false);
  }
  if (halted())
    return;
  Groups row = {left, middle, right};
  FastParsing::merge_left_to_right_splits(this, &row, config, sample, table, mask, m, true);
}

// Returns true when it has taken over the region, even if halted midway, and false when it
// declines. Every false return comes before mask is written, so the caller can still use the mask
// for the ordinary splits.
bool meParser::fast_multiline_parsing(HandConfig *config, Sample *sample, FastStructure *fs,
                                      TableCYK *table, bool *mask, int m) {
  if (m < config->cykLimit)
    return false;
  Groups lines = *fs->FSroot();
  if (lines.size() < 2)
    return false;
  // Looked up before anything changes, so that a grammar without them
  // leaves the caller's mask whole.
  Grammar *grammar = config->getGrammar(sample);
  int lineId = lookup(grammar, "Line"), multiId = lookup(grammar, "Multiline");
  if (lineId < 0 || multiId < 0)
    return false;
  int n = sample->nPrimitives();
  for (const std::vector<int> &line : lines) {
    // The caller's mask is reused for each line in turn and ends up holding only the last line, so
    // it no longer describes the region afterwards.
    std::fill(mask, mask + n, false);
    for (int p : line)
      mask[p] = true;
    fast_parsing(config, sample, fs, table, mask, (int)line.size(), false);
  }

  std::vector<int> acc = lines.back();
  for (int k = (int)lines.size() - 2; k >= 0; k--) {
    const std::vector<int> &line = lines[k];
    std::vector<CellCYK *> upper = FastParsing::covering_cells(table, line);
    std::vector<CellCYK *> lower = FastParsing::covering_cells(table, acc);
    std::vector<int> U = concat({&line, &acc});
    Mask um(n, U);
    for (CellCYK *c2 : upper)
      for (CellCYK *c3 : lower) {
        // True rather than false, since a false here would send the caller into fast_parsing with
        // an altered mask.
        if (halted())
          return true;
        if (!c2->hyps[lineId]) {
          Hypothesis *b = FastParsing::best_simple_hypothesis(c2);
          if (b)
            FastParsing::copy_hypothesis_into(c2, lineId, b);
        }
        // The lower cell needs both slots. The source hypothesis is chosen once, before either
        // copy, so both slots are filled from the same one; slots already held are left alone.
        if (!c3->hyps[multiId] || !c3->hyps[lineId]) {
          Hypothesis *b = FastParsing::best_simple_hypothesis(c3);
          if (b) {
            if (!c3->hyps[lineId])
              FastParsing::copy_hypothesis_into(c3, lineId, b);
            if (!c3->hyps[multiId])
              FastParsing::copy_hypothesis_into(c3, multiId, b);
          }
        }
        FastParsing::single_cell_parsing_t2b(this, config, sample, table, c2, c3);
        FastParsing::single_cell_parsing_ltr(this, config, sample, table, c3, c2, false);
        Groups whole = {U};
        FastParsing::merge_left_to_right_splits(this, &whole, config, sample, table, um.get(),
                                                (int)U.size(), true);
      }
    acc.insert(acc.end(), line.begin(), line.end());
  }
  return true;
}
