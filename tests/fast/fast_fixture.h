// Crafted samples for the structure-driven parse: symbols drawn as box
// diagonals with a fixed reference size of 100 x 100, scripted readings, and
// the ink's mean row as the baseline projection.
#ifndef ZORVI_TESTS_FAST_FIXTURE_H
#define ZORVI_TESTS_FAST_FIXTURE_H

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../parser/parser_fixture.h"
#include "math/fast/fast_parsing.h"
#include "math/fast/fast_structure.h"
#include "math/table/tablecyk.h"

class InkSample : public PointSample {
public:
  using PointSample::PointSample;
  float baseline_projection_mean(bool *flags) override {
    float sum = 0, count = 0;
    for (size_t i = 0; i < prims.size(); i++)
      if (flags[i])
        for (const Punto &p : prims[i].points) {
          sum += p.y;
          count += 1;
        }
    return sum / count;
  }
};

// Terminal rules for every class the crafted samples use, a row grammar
// over them and the multi-line, merge and structure rules the fast path
// relies on.
inline std::string fastGrammar() {
  return "Exp\nLine\nMultiline\nLTRmerge\nSym\nOp\nBar\nRoot\nOpen\nClose\nBig\n"
         "START\nExp\nLine\nMultiline\n"
         "PTERM\n"
         "1 Sym x <mi>x</mi>\n1 Sym a <mi>a</mi>\n1 Sym 2 <mn>2</mn>\n"
         "1 Op + <mo>+</mo>\n1 Op comma <mo>,</mo>\n1 Op \\rightarrow <mo>r</mo>\n"
         "1 Bar \\frac -\n1 Root \\sqrt <mo>s</mo>\n"
         "1 Open lpar <mo>(</mo>\n1 Open lbrace <mo>{</mo>\n"
         "1 Close rpar <mo>)</mo>\n1 Close rbrace <mo>}</mo>\n"
         "1 Big \\int <mo>i</mo>\n1 Big \\sum <mo>S</mo>\n"
         "PBIN\n"
         "0.3 H Exp Sym Sym \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.3 H Exp Exp Sym \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.3 H Exp Sym Exp \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.3 H Exp Exp Exp \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.2 H Exp Sym Op \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.2 H Exp Exp Op \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.2 H Exp Op Sym \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.2 H Exp Op Exp \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
         "0.2 Sup Exp Sym Sym \"<msup>$1$2</msup>\" A A-sup-B AB\n"
         "0.2 Sub Exp Sym Sym \"<msub>$1$2</msub>\" A A-sub-B AB\n"
         "0.2 SSE Exp Exp Exp \"<msubsup>$1$2</msubsup>\" C A-sup-B AB\n"
         "0.5 C Multiline Line Line \"<mrow>$1<mspace/>$2</mrow>\" C A-bel-B AB\n"
         "0.5 C Multiline Line Multiline \"<mrow>$1<mspace/>$2</mrow>\" C A-bel-B AB\n"
         "1 H LTRmerge LTRmerge LTRmerge \"<mrow>$1$2</mrow>\" M A-rig-B AB\n";
}

inline std::vector<std::string> fastClasses() {
  return {"x", "a", "2", "+", "comma", "\\rightarrow", "\\frac", "\\sqrt",
          "lpar", "lbrace", "rpar", "rbrace", "\\int", "\\sum"};
}

struct FastCase {
  ParserModels m;
  meParser parser;
  std::unique_ptr<InkSample> sample;
  std::unique_ptr<TableCYK> table;

  explicit FastCase(const std::string &grammar = fastGrammar(),
                    const std::vector<std::string> &classes = fastClasses())
      : m(grammar, classes, 0.9f) {}

  int K() { return (int)m.config.mainGrammar->noTermIds.size(); }
  int n() { return sample->nPrimitives(); }

  // The sample of the given boxes with the given reading of each box, its
  // reference size fixed at 100 x 100, and its symbol stage.
  void build(const std::vector<std::vector<int>> &boxes,
             const std::vector<std::pair<const char *, float>> &readings) {
    sample.reset(new InkSample(boxStrokes(boxes)));
    for (size_t i = 0; i < readings.size(); i++)
      m.symrec->say({(int)i}, {readings[i]});
    sample->ref_width = sample->ref_height = 100;
    sample->compute_primitives_distances(100, 100);
    table.reset(new TableCYK(n(), K()));
    table->setNprimitivesAsKey(m.config.nPrimAsKey);
    parser.initCYKterms(&m.config, sample.get(), table.get(), n(), K());
    parser.combine_primitives(&m.config, sample.get(), table.get(), n());
  }

  std::vector<char> all() { return std::vector<char>(n(), 1); }

  // The symbol hypothesis of one primitive.
  Hypothesis *symbol(int prim) {
    for (CellCYK *c = table->get(1); c; c = c->nextCell)
      if (c->members[prim])
        return c->hyps[c->noTermList.front()];
    return nullptr;
  }

  // Some cell of the size holds the primitive.
  bool inCellOfSize(int size, int prim) {
    for (CellCYK *c = table->get(size); c; c = c->nextCell)
      if (c->members[prim])
        return true;
    return false;
  }
};

inline std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; i++)
    v.push_back(i);
  return v;
}

// A row of symbol boxes 100 wide, 130 apart, on rows 0..99.
inline std::vector<std::vector<int>> rowOf(int count, int x0 = 0, int y0 = 0) {
  std::vector<std::vector<int>> b;
  for (int i = 0; i < count; i++)
    b.push_back({x0 + i * 130, y0, x0 + i * 130 + 99, y0 + 99});
  return b;
}

#endif
