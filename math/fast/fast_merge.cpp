// Joining parsed groups in the table: the single-cell combination steps of
// two cells and the merges of a row or column of split groups.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "math/fast/fast_parsing.h"
#include "math/grammar/grammar.h"
#include "math/grammar/production.h"
#include "math/grammar/sparel.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

namespace {

bool stopped(meParser *parser) {
  return parser && parser->halted();
}

// A grammar may lack the name, so the result must be tested for -1 before it serves as an index
// into hyps.
int lookup(Grammar *g, const char *name) {
  auto it = g->noTermIds.find(name);
  return it == g->noTermIds.end() ? -1 : it->second;
}

using Book = FastParsing::Book;
constexpr Book kNone = FastParsing::kNone, kRow = FastParsing::kRow,
               kColumn = FastParsing::kColumn, kColumnExtension = FastParsing::kColumnExtension;

// The rule step shared by the single-cell steps: relation test, minimum,
// adjustment, fusion, bookkeeping and the add under the summed size.
struct Step {
  meParser *parser;
  HandConfig *config;
  Sample *sample;
  TableCYK *table;
  // Operand order matters: a rule's A is looked up in a and its B in b, so swapping the cells
  // tries a different combination.
  CellCYK *a, *b;

  // test: the relation; scale: the factor applied after the minimum test
  // (0 or 1: none); raiseTo: a value below the minimum is raised to it
  // instead of skipping the rule.
  template <typename Test>
  void run(ProductionB *P, Test test, Book book, int nt, float scale = 1, bool raise = false) {
    Hypothesis *hA = a->hyps[P->A];
    Hypothesis *hB = b->hyps[P->B];
    if (!hA || !hB)
      return;
    if (!FastParsing::book_allows(book, hA, hB))
      return;
    double p = test(P, hA, hB);
    // With raise set, a weak p is lifted: for a minimum of 0.05, a p of 0.01 goes on as 0.05
    // instead of ending the rule.
    if (p < config->minSpatialProb) {
      if (!raise)
        return;
      p = config->minSpatialProb;
    }
    // Scaling can take p below the minimum without dropping the rule: with a minimum of 0.1, a p
    // of 0.2 and a factor of 0.25 still pass on 0.05.
    if (scale != 1)
      p *= scale;
    FastParsing::fuse_and_add(config, sample, table, P, hA, hB, a, b, sample->nPrimitives(), p,
                              book, a->size + b->size, nt);
  }

  // Factor of an inside or left-superscript combination whose first
  // hypothesis was built by a rule of the given letter reaching b.
  float quarter(ProductionB *P, char letter) {
    // The reduced factor needs a finite group penalty between b and the cell of hA's second child;
    // a p of 0.8 then becomes 0.2. A missing hypothesis, rule or child gives 1.
    Hypothesis *hA = a->hyps[P->A];
    if (hA && hA->prod && hA->prod->tipo() == letter && hA->childB &&
        sample->group_penalty(hA->childB->cell, b) < sample->infinite_distance)
      return 0.25f;
    return 1;
  }
};

// Gives X the cell's best one-row, one-column reading. An X already there is replaced if it scores
// lower, or if it spans several rows or columns, even when it scores higher.
void ltrmerge_copy(CellCYK *c, int X) {
  Hypothesis *b = FastParsing::best_simple_hypothesis(c);
  if (!b)
    return;
  Hypothesis *h = c->hyps[X];
  if (!h) {
    FastParsing::copy_hypothesis_into(c, X, b);
  } else if (b->score > h->score || h->rows != 1 || h->columns != 1) {
    h->copy(b);
    h->cell = c;
  }
}

// Two groups are combined directly, cell by cell. With more, spans of neighbouring groups are
// built from short to long, each split in two and passed back here as a pair, so the recursion is
// one level deep. With fewer than two groups, just the final step can run.
void merge(meParser *parser, std::vector<std::vector<int>> *groups, HandConfig *config,
           Sample *sample, TableCYK *table, bool *mask, int m, bool final, bool ltr) {
  size_t k = groups->size();
  if (k == 2) {
    int X = lookup(config->getGrammar(sample), "LTRmerge");
    std::vector<CellCYK *> first = FastParsing::covering_cells(table, (*groups)[0]);
    std::vector<CellCYK *> second = FastParsing::covering_cells(table, (*groups)[1]);
    for (CellCYK *c1 : first)
      for (CellCYK *c2 : second) {
        if (stopped(parser))
          return;
        if (X >= 0) {
          ltrmerge_copy(c1, X);
          ltrmerge_copy(c2, X);
        }
        // The last argument makes the horizontal rules use the unconstrained test for these
        // already separated groups.
        if (ltr)
          FastParsing::single_cell_parsing_ltr(parser, config, sample, table, c1, c2, true);
        else
          FastParsing::single_cell_parsing_t2b(parser, config, sample, table, c1, c2);
      }
  } else if (k > 2) {
    int n = sample->nPrimitives();
    bool *sub = new bool[n > 0 ? n : 1];
    // Short spans come first because a longer one looks up their cells with covering_cells. For
    // three groups the order is 0|1, 1|2, then 0|12 and 01|2.
    for (size_t s = 2; s <= k; s++)
      for (size_t j = 0; j + s <= k; j++)
        for (size_t t = 1; t < s; t++) {
          if (stopped(parser)) {
            delete[] sub;
            return;
          }
          std::vector<std::vector<int>> pair(2);
          for (size_t g = j; g < j + t; g++)
            pair[0].insert(pair[0].end(), (*groups)[g].begin(), (*groups)[g].end());
          for (size_t g = j + t; g < j + s; g++)
            pair[1].insert(pair[1].end(), (*groups)[g].begin(), (*groups)[g].end());
          std::fill(sub, sub + n, false);
          for (auto &g : pair)
            for (int p : g)
              sub[p] = true;
          // final is false here: covering leftover primitives is left to the outer call, after the
          // spans have been tried.
          merge(parser, &pair, config, sample, table, sub, (int)(pair[0].size() + pair[1].size()),
                false, ltr);
        }
    delete[] sub;
  }
  if (final && !stopped(parser))
    FastParsing::complete_parse(config, sample, table, mask, m);
}

} // namespace

std::vector<Hypothesis *> FastParsing::hypotheses_of(CellCYK *c) {
  std::vector<Hypothesis *> v;
  for (int nt : c->noTermList)
    if (c->hyps[nt])
      v.push_back(c->hyps[nt]);
  return v;
}

// A tie keeps the hypothesis listed first; null means the cell has no one-row, one-column reading.
Hypothesis *FastParsing::best_simple_hypothesis(CellCYK *c) {
  Hypothesis *best = nullptr;
  for (int nt : c->noTermList) {
    Hypothesis *h = c->hyps[nt];
    if (h && h->rows == 1 && h->columns == 1 && (!best || h->score > best->score))
      best = h;
  }
  return best;
}

// The slot nt must be empty: an older hypothesis there would be overwritten without being freed,
// and nt would be listed twice. The cell is set after the copy so that h belongs to c whatever
// copy() carried over.
void FastParsing::copy_hypothesis_into(CellCYK *c, int nt, Hypothesis *src) {
  Hypothesis *h = new Hypothesis(src->clase, src->score, c, nt);
  c->hyps[nt] = h;
  h->copy(src);
  h->cell = c;
  c->noTermList.push_back(nt);
}

std::vector<CellCYK *> FastParsing::covering_cells(TableCYK *table,
                                                   const std::vector<int> &group) {
  std::vector<CellCYK *> out;
  if (group.empty())
    return out;
  // A cell filed under the group's size that contains its primitives has no room for others, so
  // the match is exact for a group without duplicates.
  for (CellCYK *c = table->get((int)group.size()); c; c = c->nextCell)
    if (check_primitives_for_parsing(c, &group))
      out.push_back(c);
  return out;
}

void FastParsing::merge_left_to_right_splits(meParser *parser,
                                             std::vector<std::vector<int>> *groups,
                                             HandConfig *config, Sample *sample, TableCYK *table,
                                             bool *mask, int m, bool final) {
  merge(parser, groups, config, sample, table, mask, m, final, true);
}

void FastParsing::merge_top_to_bottom_splits(meParser *parser,
                                             std::vector<std::vector<int>> *groups,
                                             HandConfig *config, Sample *sample, TableCYK *table,
                                             bool *mask, int m, bool final) {
  merge(parser, groups, config, sample, table, mask, m, final, false);
}

// The horizontal rules come first, then the script and inside families, the row rules and last the
// dynamic rule. A halt is noticed between rules, and cells added before it are not taken back.
void FastParsing::single_cell_parsing_ltr(meParser *parser, HandConfig *config, Sample *sample,
                                          TableCYK *table, CellCYK *a, CellCYK *b,
                                          bool forceUnconstrained) {
  if (!a->compatible(b))
    return;
  Grammar *g = config->getGrammar(sample);
  SpaRel *spa = config->getSpatialRelations();
  Step step = {parser, config, sample, table, a, b};
  std::vector<ProductionB *> rules;

  rules.clear();
  g->getRules(g->tableH, a, b, &rules);
  for (ProductionB *P : rules) {
    if (stopped(parser))
      return;
    // A rule that is not a ProductionH gives null here: it gets no column extension and is
    // constrained unless the caller forces otherwise.
    ProductionH *ph = dynamic_cast<ProductionH *>(P);
    bool unconstrained = forceUnconstrained || (ph && ph->isUnconstrained());
    step.run(
        P,
        [&](ProductionB *, Hypothesis *x, Hypothesis *y) {
          return unconstrained ? spa->getHorProbUnconstrained(x, y, sample)
                               : spa->getHorProb(x, y, sample);
        },
        ph && ph->areColumnsAllowed() ? kColumnExtension : kNone, -1);
  }
  struct Family {
    std::vector<ProductionB *> *table;
    int kind;
  } families[] = {{g->tableSup, 0}, {g->tableSub, 1}, {g->tableIns, 2}, {g->tableLsup, 3}};
  for (const Family &f : families) {
    rules.clear();
    g->getRules(f.table, a, b, &rules);
    for (ProductionB *P : rules) {
      if (stopped(parser))
        return;
      float scale = f.kind == 2 ? step.quarter(P, 'M') : f.kind == 3 ? step.quarter(P, 'I') : 1;
      step.run(
          P,
          [&](ProductionB *, Hypothesis *x, Hypothesis *y) {
            switch (f.kind) {
            case 0:
              return spa->getSupProb(x, y, sample);
            case 1:
              return spa->getSubProb(x, y, sample);
            case 2:
              return spa->getInsProb(x, y, sample);
            default:
              return spa->getLsupProb(x, y, sample, false);
            }
          },
          kNone, P->S, scale);
    }
  }
  // These are not filtered by a table lookup; run() drops the ones whose A or B is missing from
  // the cells, or whose operands differ in row count.
  for (ProductionB *P : g->rulesRow) {
    if (stopped(parser))
      return;
    step.run(
        P, [&](ProductionB *, Hypothesis *x, Hypothesis *y) { return spa->getRowProb(x, y, sample); },
        kRow, P->S);
  }
  single_cell_parsing_dynamic_productions(parser, config, sample, table, a, b);
}

void FastParsing::single_cell_parsing_t2b(meParser *parser, HandConfig *config, Sample *sample,
                                          TableCYK *table, CellCYK *a, CellCYK *b) {
  if (!a->compatible(b))
    return;
  Grammar *g = config->getGrammar(sample);
  SpaRel *spa = config->getSpatialRelations();
  // Both names must be in the grammar; otherwise line is -1 and no column rule has its probability
  // raised.
  int line = lookup(g, "Line");
  if (lookup(g, "Multiline") < 0)
    line = -1;
  Step step = {parser, config, sample, table, a, b};
  std::vector<ProductionB *> rules;

  g->getRules(g->tableV, a, b, &rules);
  for (ProductionB *P : rules) {
    if (stopped(parser))
      return;
    step.run(
        P,
        [&](ProductionB *, Hypothesis *x, Hypothesis *y) {
          return spa->getVerProb(x, y, sample, false);
        },
        kNone, P->S);
  }
  rules.clear();
  g->getRules(g->tableVe, a, b, &rules);
  for (ProductionB *P : rules) {
    if (stopped(parser))
      return;
    step.run(
        P,
        [&](ProductionB *R, Hypothesis *x, Hypothesis *y) {
          ProductionVe *pv = dynamic_cast<ProductionVe *>(R);
          return spa->getFracProb(x, y, sample, pv && pv->referenceIsFirst());
        },
        kNone, P->S);
  }
  rules.clear();
  g->getRules(g->tableCol, a, b, &rules);
  for (ProductionB *P : rules) {
    if (stopped(parser))
      return;
    // For a rule whose A is Line, a column probability below the minimum is raised to it, so poor
    // alignment alone does not drop the pair.
    step.run(
        P,
        [&](ProductionB *, Hypothesis *x, Hypothesis *y) {
          return spa->getColumnProb(x, y, sample);
        },
        kColumn, P->S, 1, line >= 0 && P->A == line);
  }
}

// Joins a subscripted and a superscripted reading of one base. Group 0 must hold the base with its
// subscript and group 1 the base with its superscript, so the base's primitives occur in both.
void FastParsing::merge_subsuperscripts(meParser *parser, std::vector<std::vector<int>> *groups,
                                        HandConfig *config, Sample *sample, TableCYK *table,
                                        bool *, int n) {
  if (groups->size() != 2)
    return;
  Grammar *g = config->getGrammar(sample);
  std::vector<CellCYK *> subs = FastParsing::covering_cells(table, (*groups)[0]);
  std::vector<CellCYK *> sups = FastParsing::covering_cells(table, (*groups)[1]);
  for (CellCYK *c1 : subs)
    for (CellCYK *c2 : sups) {
      if (c1->x1 != c2->x1 || c1 == c2)
        continue;
      for (ProductionB *P : g->rulesSSE) {
        if (stopped(parser))
          return;
        if (P->prior == -FLT_MAX)
          continue;
        Hypothesis *hSub = c1->hyps[P->A];
        Hypothesis *hSup = c2->hyps[P->B];
        // childA is compared by address: both readings must rest on the very same base hypothesis,
        // since add_script_pair subtracts its score once.
        if (!hSub || !hSup || !hSub->prod || !hSup->prod || hSub->childA != hSup->childA)
          continue;
        if (hSub->prod->tipo() != 'B' || hSup->prod->tipo() != 'P')
          continue;
        // n is the size of the joined result, not the sum of the cell sizes: a one-primitive base
        // with two one-primitive scripts gives two cells of size 2 but a union of 3.
        add_script_pair(config, sample, table, P, c1, c2, hSub, hSup, false, 0.0f, n);
      }
    }
}
