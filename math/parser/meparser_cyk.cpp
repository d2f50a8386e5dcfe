// The full CYK parse of a region: size by size, every pair of disjoint cells
// that the spatial index places in a rule family's arrangement is combined
// under the family's rules.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "math/fast/fast_parsing.h"
#include "math/grammar/grammar.h"
#include "math/grammar/production.h"
#include "math/grammar/sparel.h"
#include "math/parser/logspace.h"
#include "math/parser/meparser.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

void meParser::fast_parse_me(HandConfig *config, Sample *sample, TableCYK *table) {
  int n = sample->nPrimitives();
  bool *mask = new bool[n > 0 ? n : 1];
  for (int i = 0; i < n; i++)
    mask[i] = true;
  if (n < config->cykLimit)
    grammar_based_parsing(config, sample, table, mask, n);
  else
    fast_structure_parse(config, sample, table, mask, n);
  delete[] mask;
}

namespace {

// Opens the pair scope of the sample, the spatial model and the table for
// its life.
struct PairScope {
  Sample *sample;
  SpaRel *spa;
  TableCYK *table;
  PairScope(Sample *s, SpaRel *r, TableCYK *t) : sample(s), spa(r), table(t) {
    sample->beginPairScope();
    spa->beginPairScope();
    table->beginPairScope();
  }
  ~PairScope() {
    table->endPairScope();
    spa->endPairScope();
    sample->endPairScope();
  }
  PairScope(const PairScope &) = delete;
  PairScope &operator=(const PairScope &) = delete;
};

// One call of the CYK loop: the state its branches share.
class CykRun {
public:
  meParser *parser;
  HandConfig *config;
  Sample *sample;
  TableCYK *table;
  Grammar *grammar;
  SpaRel *spa;
  int nPrims;
  int j;
  bool stopped;
  // Cleared as each size begins: while cells of size j are built, those of
  // smaller sizes, the operands, stay as they are.
  CorrectionMemo *memo;
  // The group penalty of the pair's cells, reset as each pair scope opens.
  PairPenalty penalty;

  // The operand slots of a rule list, side by side, so that the rules whose
  // operands a pair of cells lacks are passed over without reading them.
  // Per non-terminal, the rules taking it as first (byA) or second (byB)
  // operand as bits over the list, so that the rules a pair can take come
  // out of a few words, in list order.
  struct Operands {
    std::vector<ProductionB *> *list = nullptr;
    std::vector<int> a, b;
    size_t words = 0;
    std::vector<uint64_t> byA, byB, maskA, maskB;

    void of(std::vector<ProductionB *> *rules, int K) {
      list = rules;
      for (ProductionB *P : *rules) {
        a.push_back(P->A);
        b.push_back(P->B);
      }
      words = (rules->size() + 63) / 64;
      byA.assign((size_t)K * words, 0);
      byB.assign((size_t)K * words, 0);
      maskA.assign(words, 0);
      maskB.assign(words, 0);
      for (size_t r = 0; r < rules->size(); r++) {
        if (a[r] >= 0 && a[r] < K)
          byA[(size_t)a[r] * words + r / 64] |= 1ull << (r % 64);
        if (b[r] >= 0 && b[r] < K)
          byB[(size_t)b[r] * words + r / 64] |= 1ull << (r % 64);
      }
    }
    bool fit(size_t r, CellCYK *first, CellCYK *second) const {
      return first->hyps[a[r]] && second->hyps[b[r]];
    }
    // Sets *bits to the rules whose operand slots first and second both
    // hold, one word per 64 rules.
    static void slots(const std::vector<uint64_t> &by, size_t words, const CellCYK *c,
                      std::vector<uint64_t> *bits) {
      std::fill(bits->begin(), bits->end(), 0);
      for (int nt : c->noTermList)
        if (nt >= 0 && (size_t)nt * words < by.size())
          for (size_t w = 0; w < words; w++)
            (*bits)[w] |= by[(size_t)nt * words + w];
    }
    // Calls f(r) for each rule r whose operands first and second hold, in
    // list order, while f returns true.
    template <typename F> void each(CellCYK *first, CellCYK *second, F f) {
      slots(byA, words, first, &maskA);
      slots(byB, words, second, &maskB);
      for (size_t w = 0; w < words; w++)
        for (uint64_t m = maskA[w] & maskB[w]; m; m &= m - 1) {
          size_t r = w * 64 + (size_t)__builtin_ctzll(m);
          if (fit(r, first, second) && !f(r))
            return;
        }
    }
  };
  Operands row, lsup, lsub;

  // Per non-terminal: whether some rule of a list takes it as first (or
  // second) operand. A cell holding none of a list's operands takes part in
  // none of its combinations, so its partners need not be looked up.
  struct OperandSet {
    std::vector<char> has;
    void of(std::initializer_list<const std::vector<ProductionB *> *> lists, int K,
            bool second) {
      has.assign((size_t)std::max(K, 0), 0);
      for (const std::vector<ProductionB *> *l : lists)
        for (ProductionB *P : *l) {
          int nt = second ? P->B : P->A;
          if (nt >= 0 && nt < K)
            has[(size_t)nt] = 1;
        }
    }
    bool holds(int nt) const { return nt >= 0 && (size_t)nt < has.size() && has[(size_t)nt]; }
    bool any(const CellCYK *c) const {
      for (int nt : c->noTermList)
        if (holds(nt))
          return true;
      return false;
    }
    // Sets *out to c's slots in the set, in c's order.
    void keep(const CellCYK *c, std::vector<int> *out) const {
      out->clear();
      for (int nt : c->noTermList)
        if (holds(nt))
          out->push_back(nt);
    }
  };
  OperandSet lsupFirst, lsubFirst, verFirst, verSecond;

  // A rule table by operand pair, with the slots its rules take as first
  // and second operands.
  struct Table {
    std::vector<ProductionB *> *rules = nullptr;
    OperandSet first, second;
    void of(std::vector<ProductionB *> *table, const std::vector<ProductionB *> &list, int K) {
      rules = table;
      first.of({&list}, K, false);
      second.of({&list}, K, true);
    }
  };
  Table tableH, tableSup, tableSub, tableV, tableVe, tableCol, tableIns;
  // The slots eachRule reads, reused from pair to pair.
  std::vector<int> firstSlots, secondSlots;

  bool poll() {
    if (!stopped && parser->halted())
      stopped = true;
    return stopped;
  }

  using Book = FastParsing::Book;
  static constexpr Book kNone = FastParsing::kNone, kRow = FastParsing::kRow,
                        kColumn = FastParsing::kColumn,
                        kColumnExtension = FastParsing::kColumnExtension;

  // The rule step: relation test, minimum, adjustment, fusion, bookkeeping
  // and the add under nt (-1: every slot).
  template <typename Test>
  void step(ProductionB *P, CellCYK *first, CellCYK *second, Test test, Book book, int nt,
            bool quarter = false, char quarterType = 0) {
    Hypothesis *hA = first->hyps[P->A];
    Hypothesis *hB = second->hyps[P->B];
    if (!hA || !hB)
      return;
    if (!FastParsing::book_allows(book, hA, hB))
      return;
    double p = test(hA, hB);
    if (p < config->minSpatialProb)
      return;
    if (quarter && hA->prod && hA->prod->tipo() == quarterType &&
        sample->group_penalty(hA->childB->cell, second) < sample->infinite_distance)
      p *= 0.25f;
    FastParsing::fuse_and_add(config, sample, table, P, hA, hB, first, second, nPrims, p, book, j,
                              nt, memo, &penalty);
  }

  // Rules of one table for the pair, through the rule step.
  template <typename Test>
  void tableRules(const Table &tbl, CellCYK *first, CellCYK *second, Test test,
                  Book book, bool quarter = false, char quarterType = 0) {
    eachRule(tbl, first, second, [&](ProductionB *P) {
      step(P, first, second, test, book, P->S, quarter, quarterType);
    });
  }

  // Calls f(P) for the rules of a table that take a slot of first and one
  // of second, in the table's order, until a poll stops the run. While a
  // pair is combined only cells of size j change, so the slot lists read
  // here stay as they are.
  template <typename F> void eachRule(const Table &tbl, CellCYK *first, CellCYK *second, F f) {
    // Slots that take part in none of the table's rules are left out first.
    tbl.first.keep(first, &firstSlots);
    if (firstSlots.empty())
      return;
    tbl.second.keep(second, &secondSlots);
    grammar->eachRule(tbl.rules, firstSlots, secondSlots, [&](ProductionB *P) {
      if (poll())
        return false;
      f(P);
      return true;
    });
  }

  // Candidates of one query in order, those sharing no primitive with A.
  // While a pair is combined only cells of size j are added or changed, so
  // the cells and hypotheses the tests read stay as they are: the pair
  // scope lets the sample and the spatial model keep what they measure.
  template <typename F> void each(CellCYK *A, const std::vector<CellCYK *> &list, F f) {
    for (CellCYK *q : list) {
      // Only a step adds cells, so polling where nothing is tried changes
      // nothing but how soon an interrupt is seen.
      if (!A->compatible(q))
        continue;
      if (poll())
        return;
      PairScope scope(sample, spa, table);
      penalty.reset();
      f(q);
    }
  }

  // Every rule of a whole list, through the rule step (quarterType: the
  // letter of a first hypothesis that enters fusion at a quarter).
  template <typename Test>
  void listRules(Operands &ops, CellCYK *first, CellCYK *second, Test test,
                 char quarterType = 0) {
    ops.each(first, second, [&](size_t r) {
      if (poll())
        return false;
      ProductionB *P = (*ops.list)[r];
      step(P, first, second, test, kNone, P->S, quarterType != 0, quarterType);
      return true;
    });
  }

  void horizontal(CellCYK *A, CellCYK *q) {
    eachRule(tableH, A, q, [&](ProductionB *P) {
      // Only horizontal rules answer 'H'.
      ProductionH *ph = P->tipo() == 'H' ? static_cast<ProductionH *>(P) : nullptr;
      bool unconstrained = ph && ph->isUnconstrained();
      auto test = [&](Hypothesis *a, Hypothesis *b) {
        return unconstrained ? spa->getHorProbUnconstrained(a, b, sample)
                             : spa->getHorProb(a, b, sample);
      };
      step(P, A, q, test, ph && ph->areColumnsAllowed() ? kColumnExtension : kNone, -1);
    });
    if (!stopped) {
      tableRules(tableSup, A, q,
                 [&](Hypothesis *a, Hypothesis *b) { return spa->getSupProb(a, b, sample); },
                 kNone);
      tableRules(tableSub, A, q,
                 [&](Hypothesis *a, Hypothesis *b) { return spa->getSubProb(a, b, sample); },
                 kNone);
      row.each(A, q, [&](size_t r) {
        if (poll())
          return false;
        ProductionB *P = (*row.list)[r];
        step(P, A, q,
             [&](Hypothesis *a, Hypothesis *b) { return spa->getRowProb(a, b, sample); }, kRow,
             P->S);
        return true;
      });
    }
    FastParsing::single_cell_parsing_dynamic_productions(parser, config, sample, table, A, q,
                                                         memo);
  }

  void vertical(CellCYK *top, CellCYK *bottom) {
    tableRules(tableV, top, bottom,
               [&](Hypothesis *a, Hypothesis *b) { return spa->getVerProb(a, b, sample, false); },
               kNone);
    eachRule(tableVe, top, bottom, [&](ProductionB *P) {
      ProductionVe *pv = dynamic_cast<ProductionVe *>(P);
      bool r = pv && pv->referenceIsFirst();
      step(P, top, bottom,
           [&](Hypothesis *a, Hypothesis *b) { return spa->getFracProb(a, b, sample, r); }, kNone,
           P->S);
    });
    tableRules(tableCol, top, bottom,
               [&](Hypothesis *a, Hypothesis *b) { return spa->getColumnProb(a, b, sample); },
               kColumn);
  }

  void scripts(CellCYK *A, int k, std::vector<LogSpace *> &index) {
    for (int nt : A->noTermList) {
      Hypothesis *hS = A->hyps[nt];
      if (!hS->prod)
        continue;
      char letter = hS->prod->tipo();
      bool left;
      if (letter == 'B')
        left = false;
      else if (letter == 'L')
        left = true;
      else
        continue;
      Hypothesis *base = hS->childA;
      int size2 = (j - k) + base->cell->size;
      if (size2 < 1 || size2 >= j || !index[size2])
        continue;
      if (poll())
        return;
      std::vector<CellCYK *> cands;
      if (left)
        index[size2]->getLS(A, &cands);
      else
        index[size2]->getS(A, &cands);
      std::vector<ProductionB *> &list = left ? grammar->rulesLSSE : grammar->rulesSSE;
      for (ProductionB *P : list) {
        if (P->prior == -FLT_MAX || P->A != nt)
          continue;
        if (poll())
          return;
        for (CellCYK *c : cands) {
          if (poll())
            return;
          pair(P, A, c, hS, left);
        }
      }
    }
  }

  // One sub-superscript (or left sub-superscript) pairing of A's subscript
  // hypothesis hS with the superscript hypothesis of candidate c.
  void pair(ProductionB *P, CellCYK *A, CellCYK *c, Hypothesis *hS, bool left) {
    if (c == A || (left ? c->x2 != A->x2 : c->x1 != A->x1))
      return;
    Hypothesis *hC = c->hyps[P->B];
    if (!hC || !hS->prod || !hC->prod || hS->childA != hC->childA)
      return;
    if (hS->prod->tipo() != (left ? 'L' : 'B') || hC->prod->tipo() != (left ? 'M' : 'P'))
      return;
    float offset = (logf(config->constraintPenalty) + P->prior) * config->wRulePrior;
    FastParsing::add_script_pair(config, sample, table, P, A, c, hS, hC, left, offset, j);
  }
};

} // namespace

void meParser::grammar_based_parsing(HandConfig *config, Sample *sample, TableCYK *table,
                                     bool *mask, int n) {
  if (n > kMaxTableRegion) {
    regionCompleted = true;
    FastParsing::complete_parse(config, sample, table, mask, n);
    return;
  }
  CykRun run;
  run.parser = this;
  run.config = config;
  run.sample = sample;
  run.table = table;
  run.grammar = config->getGrammar(sample);
  run.spa = config->getSpatialRelations();
  run.nPrims = sample->nPrimitives();
  run.stopped = false;
  static thread_local CorrectionMemo memo;
  run.memo = &memo;
  int K = (int)run.grammar->noTermIds.size();
  run.row.of(&run.grammar->rulesRow, K);
  run.lsup.of(&run.grammar->rulesLsup, K);
  run.lsub.of(&run.grammar->rulesLsub, K);
  Grammar *g = run.grammar;
  run.lsupFirst.of({&g->rulesLsup}, K, false);
  run.lsubFirst.of({&g->rulesLsub}, K, false);
  run.verFirst.of({&g->rulesV, &g->rulesVe, &g->rulesCol}, K, false);
  run.verSecond.of({&g->rulesV, &g->rulesVe, &g->rulesCol}, K, true);
  run.tableH.of(g->tableH, g->rulesH, K);
  run.tableSup.of(g->tableSup, g->rulesSup, K);
  run.tableSub.of(g->tableSub, g->rulesSub, K);
  run.tableV.of(g->tableV, g->rulesV, K);
  run.tableVe.of(g->tableVe, g->rulesVe, K);
  run.tableCol.of(g->tableCol, g->rulesCol, K);
  run.tableIns.of(g->tableIns, g->rulesIns, K);
  int RX = sample->ref_width, RY = sample->ref_height;

  std::vector<LogSpace *> index(n + 1, nullptr);
  if (n >= 1)
    index[1] = new LogSpace(table->get(1), mask, RX, RY);

  std::vector<CellCYK *> H, V, U, I, M, L;
  for (int j = 2; j <= n && !run.poll(); j++) {
    run.j = j;
    memo.clear();
    for (int k = 1; k < j && !run.poll(); k++) {
      LogSpace *R = index[j - k];
      for (CellCYK *A = table->get(k); A; A = A->nextCell) {
        if (!FastParsing::check_primitives_for_parsing(A, mask))
          continue;
        if (run.poll())
          break;
        H.clear();
        V.clear();
        U.clear();
        I.clear();
        M.clear();
        L.clear();
        // Cells sharing a primitive with A are left out here already when
        // the index knows the members; each() tests the rest.
        uint64_t inA = LogSpace::members_of(A);
        R->getH(A, &H, inA);
        if (run.verFirst.any(A))
          R->getV(A, &V, inA);
        if (run.verSecond.any(A))
          R->getU(A, &U, inA);
        if (run.tableIns.first.any(A))
          R->getI(A, &I, inA);
        if (run.lsupFirst.any(A))
          R->getM(A, &M, inA);
        if (run.lsubFirst.any(A))
          R->getL(A, &L, inA);

        auto ins = [&](Hypothesis *a, Hypothesis *b) { return run.spa->getInsProb(a, b, sample); };
        auto lsup = [&](Hypothesis *a, Hypothesis *b) {
          return run.spa->getLsupProb(a, b, sample, false);
        };
        auto lsub = [&](Hypothesis *a, Hypothesis *b) { return run.spa->getLsubProb(a, b, sample); };
        run.each(A, H, [&](CellCYK *q) { run.horizontal(A, q); });
        run.each(A, V, [&](CellCYK *q) { run.vertical(A, q); });
        run.each(A, U, [&](CellCYK *q) { run.vertical(q, A); });
        run.each(A, I, [&](CellCYK *q) {
          run.tableRules(run.tableIns, A, q, ins, CykRun::kNone, true, 'M');
        });
        run.each(A, M, [&](CellCYK *q) { run.listRules(run.lsup, A, q, lsup, 'I'); });
        run.each(A, L, [&](CellCYK *q) { run.listRules(run.lsub, A, q, lsub); });
        run.scripts(A, k, index);
      }
    }
    if (run.poll())
      break;
    table->keepNhyps(j, (int)(n + config->nHypsMargin), mask);
    if (config->pruneBeam > 0)
      table->prune(j, config->pruneBeam, mask);
    index[j] = new LogSpace(table->get(j), mask, RX, RY);
  }

  for (LogSpace *ls : index)
    delete ls;
  if (run.stopped)
    return;

  FastParsing::complete_parse(config, sample, table, mask, n);
}
