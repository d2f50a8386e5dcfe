// Pairs and chains of small expression trees, and the trigram writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/models_layout/layout_stats.h"
#include "tools/models_layout/layout_tree.h"

using namespace modlayout;

namespace {

// Collects the symbols of one expression. s appends to l and returns a leaf that refers to the
// symbol by index, while make only builds a node, so the test itself stores the finished tree in
// l.root.
struct TreeBuilder {
  Layout l;
  Node s(const std::string& c, Box b = Box{{0, 0, 0, 0}}) {
    Symbol y;
    y.clase = c;
    y.box = b;
    l.symbols.push_back(y);
    return sym_node((int)l.symbols.size() - 1);
  }
  static Node make(Node::Kind k, std::vector<Node> kids, int sym = -1) {
    Node n;
    n.kind = k;
    n.kids = std::move(kids);
    n.sym = sym;
    return n;
  }
};

// Each line holds six words, class and relation for three chain places, as in "x none 2 sup +
// rig".
std::vector<std::string> lines(const std::vector<Trigram>& v) {
  std::vector<std::string> out;
  for (const Trigram& t : v) {
    std::string s;
    for (const std::string& k : trigram_keys(t)) s += (s.empty() ? "" : " ") + k;
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(LayoutChains, RowAndScriptFollowTheChainRules) {
  TreeBuilder t;
  Node x = t.s("x"), two = t.s("2"), plus = t.s("+"), y = t.s("y");
  // The chain is x, 2, +, y. Each symbol carries the relation by which it was reached and ends one
  // trigram with the two before it, so four symbols give four lines, the first two padded with
  // none.
  t.l.root = TreeBuilder::make(Node::Row, {TreeBuilder::make(Node::Sup, {x, two}), plus, y});
  EXPECT_EQ(lines(tree_trigrams(t.l)),
            (std::vector<std::string>{"none none none none x none", "none none x none 2 sup",
                                      "x none 2 sup + rig", "2 sup + rig y rig"}));
}

TEST(LayoutChains, FractionKeepsTheBarAndDenominatorChain) {
  // The numerator joins the bar-and-denominator chain above it (io letters
  // BB): its trigrams are settled, and the chain goes on from the
  // denominator.
  TreeBuilder t;
  Node bar = t.s("\\frac"), a = t.s("a"), b = t.s("b"), c = t.s("c"), eq = t.s("equal"), z = t.s("z");
  Node frac = TreeBuilder::make(Node::Frac, {TreeBuilder::make(Node::Row, {a, b}), c}, bar.sym);
  t.l.root = TreeBuilder::make(Node::Row, {frac, eq, z});
  std::vector<std::string> got = lines(tree_trigrams(t.l));
  // The settled numerator comes first: a follows the denominator c with abo, then b follows a with
  // rig. The main chain then runs bar, c, equal, z, so equal is preceded by c and not by b.
  std::vector<std::string> want{"\\frac none c bel a abo", "c bel a abo b rig",
                                "none none none none \\frac none", "none none \\frac none c bel",
                                "\\frac none c bel equal rig", "c bel equal rig z rig"};
  EXPECT_EQ(got, want);
}

TEST(LayoutPairs, RowsMeasureRegionSymbolsAndStructuresWhole) {
  TreeBuilder t;
  // Boxes are left, top, right, bottom with y growing downwards: the numerator ends at 12 and the
  // bar starts at 14.
  Node x = t.s("x", Box{{0, 10, 10, 20}}), two = t.s("2", Box{{11, 0, 16, 8}});
  Node plus = t.s("+", Box{{20, 12, 28, 18}});
  Node bar = t.s("\\frac", Box{{30, 14, 50, 15}}), a = t.s("a", Box{{35, 2, 45, 12}}),
       b = t.s("b", Box{{35, 17, 45, 27}});
  t.l.root = TreeBuilder::make(
      Node::Row, {TreeBuilder::make(Node::Sup, {x, two}), plus,
                  TreeBuilder::make(Node::Frac, {a, b}, bar.sym)});
  std::vector<MeasuredPair> p = measured_pairs(t.l);
  // Fatal, because the checks below index up to 4. Row links come first, then the script, then the
  // fraction's own pairs.
  ASSERT_EQ(p.size(), 5u);
  // x^2 then +: the script's base is the region symbol.
  EXPECT_EQ(p[0].rel, Right);
  EXPECT_TRUE(p[0].a.is_symbol);
  EXPECT_EQ(p[0].a.symbol, x.sym);
  // + then the fraction: the fraction is one sub-expression.
  EXPECT_EQ(p[1].rel, Right);
  EXPECT_FALSE(p[1].b.is_symbol);
  EXPECT_EQ(p[1].b.symbols.size(), 3u);
  EXPECT_EQ(p[2].rel, AboveRight);
  // Bar over denominator, numerator over bar and denominator.
  EXPECT_EQ(p[3].rel, Below);
  EXPECT_EQ(p[3].a.symbol, bar.sym);
  EXPECT_EQ(p[4].rel, Below);
  EXPECT_EQ(p[4].a.symbol, a.sym);
  EXPECT_FALSE(p[4].b.is_symbol);
  // Bar and denominator joined: the smaller starts, 30 and 14, with the larger ends, 50 and 27.
  Box u = union_box(t.l, p[4].b.symbols);
  EXPECT_EQ(u, (Box{{30, 14, 50, 27}}));
}

TEST(LayoutPairs, MatrixCellsAndReversedRelations) {
  TreeBuilder t;
  Node m;
  m.kind = Node::Matrix;
  m.rows = 2;
  m.cols = 2;
  m.sym = t.s("lpar").sym;
  for (const char* c : {"a", "b", "c", "d"}) m.kids.push_back(t.s(c));
  m.close = t.s("rpar").sym;
  t.l.root = m;
  int right = 0, below = 0, brackets = 0;
  for (const MeasuredPair& p : measured_pairs(t.l)) {
    if (p.cell && p.rel == Right) right++;
    if (p.cell && p.rel == Below) below++;
    if (!p.cell) brackets++;
  }
  // Two rows with one step right each, and two columns with one step down each. The opening and
  // closing brackets add the two pairs without the cell mark.
  EXPECT_EQ(right, 2);
  EXPECT_EQ(below, 2);
  EXPECT_EQ(brackets, 2);
  EXPECT_EQ(reverse_relation(AboveRight), BelowLeft);
  EXPECT_EQ(reverse_relation(Right), Left);
  EXPECT_EQ(reverse_relation(Overlap), -1);
}

TEST(TrigramWriter, MergesEqualKeysAndSortsWithAFixedTieOrder) {
  TrigramCounts c;
  Trigram a{{ChainItem{"x", Rig}, ChainItem{"y", Rig}, ChainItem{"z", Cel}}};
  Trigram b{{ChainItem{"", NoneC}, ChainItem{"", NoneC}, ChainItem{"b", NoneC}}};
  Trigram d{{ChainItem{"", NoneC}, ChainItem{"", NoneC}, ChainItem{"a", NoneC}}};
  // The two adds of a merge to 1 + 2 = 3. The other two keys tie at 2 and are ordered by their
  // text, not by the order in which they were added.
  c.add(a);
  c.add(b, 2);
  c.add(a, 2);
  c.add(d, 2);
  EXPECT_EQ(c.text(), "3 x rig y rig z cel\n2 none none none none a none\n2 none none none none b none\n");
}

TEST(LayoutSynth, SynthesisedExpressionsAreTypesetAndDeterministic) {
  std::vector<std::string> classes{"x", "\\sum", "\\frac", "lpar", "\\prime"};
  // Equal seeds in separate generators: state shared between the calls could make the two streams
  // differ.
  Rng r1(7), r2(7);
  for (int i = 0; i < 200; i++) {
    Layout a = synth_expression(r1, classes), b = synth_expression(r2, classes);
    ASSERT_EQ(a.symbols.size(), b.symbols.size());
    for (size_t k = 0; k < a.symbols.size(); k++) {
      EXPECT_EQ(a.symbols[k].box, b.symbols[k].box);
      EXPECT_LE(a.symbols[k].box[0], a.symbols[k].box[2]);
      EXPECT_LE(a.symbols[k].box[1], a.symbols[k].box[3]);
      EXPECT_GE(a.symbols[k].box[0], 0);
    }
    EXPECT_FALSE(measured_pairs(a).empty() && a.symbols.size() > 1);
  }
}
