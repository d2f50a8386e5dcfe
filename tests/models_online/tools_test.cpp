// The model builders' own logic: which classes the networks answer, how a
// synthesised symbol enters an expression, hand-font templates, and the
// written network texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "math/fann/fann.h"
#include "math/fann/fann_train_data.h"
#include "math/parser/meparser.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/symrec.h"
#include "math/symrec/symrec_on.h"
#include "tools/data/inkml.h"
#include "tools/data/labels.h"
#include "tools/data/synth.h"
#include "tools/models_online/corpus.h"
#include "tools/models_online/handfont.h"
#include "tools/models_online/netclasses.h"
#include "tools/models_online/train.h"

using namespace modelsonline;
using tooldata::InkPoint;
using tooldata::InkStroke;

namespace {

std::string read_resource(const std::string& name) {
  std::string text, error;
  tooldata::read_text_file(std::string(ZORVI_SOURCE_DIR) + "/math/resources/" + name, &text,
                           &error);
  return text;
}

InkStroke line(double x1, double y1, double x2, double y2, int n) {
  InkStroke s;
  for (int i = 0; i < n; i++) {
    InkPoint p;
    p.x = x1 + (x2 - x1) * i / (n - 1);
    p.y = y1 + (y2 - y1) * i / (n - 1);
    s.push_back(p);
  }
  return s;
}

}  // namespace

TEST(NetClasses, ShippedMorphTableDecidesTheOutputs) {
  std::vector<MorphLine> morph;
  ASSERT_TRUE(parse_morph_table(read_resource("morph_semantic.txt"), &morph));
  ASSERT_FALSE(morph.empty());
  NetClasses nc = choose_net_classes(tooldata::class_names(), morph);
  // Shapes drawn like their source are taught as that source.
  const std::vector<std::pair<std::string, std::string>> taught = {
      {"C", "c"},       {"\\frac", "-"}, {"toppar", "hat"}, {"\\ldots", "dots"},
      {"\\times", "x"}, {"O", "0"},      {"\\Sigma", "\\sum"}};
  for (const auto& t : taught) {
    EXPECT_EQ(nc.index.count(t.first), 0u) << t.first;
    EXPECT_EQ(net_label(nc, t.first), t.second) << t.first;
  }
  // Distinct shapes keep outputs of their own; unlabelled classes have none.
  for (const char* c : {"5", "2", "z", "9", "q", "comma", "\\prime", "1", "-"})
    EXPECT_EQ(net_label(nc, c), c);
  for (const char* c : {"none", "cdots", "2orz", "9orq"}) EXPECT_EQ(net_label(nc, c), "");
  // The morph step needs at least as many answer classes as outputs.
  EXPECT_GE(nc.outputs.size() - 0 + nc.viaMorph.size(), nc.outputs.size() + 2);
  EXPECT_EQ(nc.outputs.size() + nc.viaMorph.size() + 4, tooldata::class_names().size());
}

TEST(NetClasses, UnreadableMorphLineIsRefused) {
  std::vector<MorphLine> morph;
  EXPECT_FALSE(parse_morph_table("c C 0.95\nk K\n", &morph));
}

TEST(Corpus, ReplacedSymbolTakesItsPlaceAndBox) {
  Item base;
  base.strokes = {line(0, 0, 10, 0, 3), line(20, -10, 20, 10, 3), line(30, 0, 40, 0, 3),
                  line(50, 0, 60, 0, 3)};
  base.symbols = {{"-", {0}}, {"+", {1, 2}}, {"-", {3}}};
  // Two strokes replace symbol 1 (strokes 1 and 2), doubled in size.
  std::vector<InkStroke> ink = {line(0, 0, 0, 4, 2), line(0, 0, 4, 4, 2)};
  Item out = replace_symbol(base, 1, "\\times", ink, 2.0);
  ASSERT_EQ(out.strokes.size(), 4u);
  ASSERT_EQ(out.symbols.size(), 3u);
  EXPECT_EQ(out.symbols[0].strokes, std::vector<int>({0}));
  EXPECT_EQ(out.symbols[1].strokes, std::vector<int>({3}));  // was stroke 3
  EXPECT_EQ(out.symbols[1].cls, "-");
  const ItemSymbol& added = out.symbols[2];
  EXPECT_EQ(added.cls, "\\times");
  EXPECT_TRUE(added.synthetic);
  EXPECT_EQ(added.strokes, std::vector<int>({1, 2}));
  // Centred on the old box (20..40, -10..10), scaled by 2: 8 x 8.
  double x1 = 1e9, x2 = -1e9, y1 = 1e9, y2 = -1e9;
  for (int k : added.strokes)
    for (const auto& p : out.strokes[k]) {
      x1 = std::min(x1, p.x), x2 = std::max(x2, p.x);
      y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
    }
  EXPECT_DOUBLE_EQ(x1, 26);
  EXPECT_DOUBLE_EQ(x2, 34);
  EXPECT_DOUBLE_EQ(y1, -4);
  EXPECT_DOUBLE_EQ(y2, 4);
}

TEST(Corpus, DistortionMovesEachSymbolAboutItsOwnCentre) {
  Item base;
  base.strokes = {line(0, 0, 10, 0, 3), line(20, -10, 20, 10, 3), line(15, 0, 25, 0, 3),
                  line(50, 5, 60, 5, 3)};
  base.symbols = {{"-", {0}}, {"+", {1, 2}}};  // stroke 3 is no symbol
  auto centre = [](const Item& it, const std::vector<int>& strokes) {
    double x1 = 1e9, x2 = -1e9, y1 = 1e9, y2 = -1e9;
    for (int k : strokes)
      for (const auto& p : it.strokes[k]) {
        x1 = std::min(x1, p.x), x2 = std::max(x2, p.x);
        y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
      }
    return std::make_pair((x1 + x2) / 2, (y1 + y2) / 2);
  };
  Distortion none;
  none.rotation = none.scale = none.aspect = none.shear = 0;
  Item same = distort_symbols(base, none, 5);
  for (size_t k = 0; k < base.strokes.size(); k++)
    for (size_t i = 0; i < base.strokes[k].size(); i++) {
      EXPECT_NEAR(same.strokes[k][i].x, base.strokes[k][i].x, 1e-12);
      EXPECT_NEAR(same.strokes[k][i].y, base.strokes[k][i].y, 1e-12);
    }

  Item a = distort_symbols(base, Distortion(), 7);
  Item b = distort_symbols(base, Distortion(), 7);
  Item c = distort_symbols(base, Distortion(), 8);
  ASSERT_EQ(a.strokes.size(), base.strokes.size());
  EXPECT_EQ(a.symbols.size(), base.symbols.size());
  bool moved = false, differs = false;
  for (size_t k = 0; k < 3; k++)
    for (size_t i = 0; i < base.strokes[k].size(); i++) {
      EXPECT_EQ(a.strokes[k][i].x, b.strokes[k][i].x);  // seeded
      EXPECT_EQ(a.strokes[k][i].y, b.strokes[k][i].y);
      moved |= std::fabs(a.strokes[k][i].x - base.strokes[k][i].x) > 1e-6;
      differs |= a.strokes[k][i].x != c.strokes[k][i].x;
    }
  EXPECT_TRUE(moved);
  EXPECT_TRUE(differs);
  for (size_t i = 0; i < base.strokes[3].size(); i++) {
    EXPECT_EQ(a.strokes[3][i].x, base.strokes[3][i].x);
    EXPECT_EQ(a.strokes[3][i].y, base.strokes[3][i].y);
  }
  // A symbol stays near where it was: its box centre moves by little
  // against its size (20) under the default limits.
  for (const auto& sym : base.symbols) {
    auto before = centre(base, sym.strokes), after = centre(a, sym.strokes);
    EXPECT_NEAR(after.first, before.first, 3.0);
    EXPECT_NEAR(after.second, before.second, 3.0);
  }
}

// Writer-style changes: seeded; every stroke of the ink stays in the item
// (split or joined strokes keep all their points), every symbol keeps valid,
// ascending stroke indices and at most four strokes, and over many draws
// splits, joins, reversals and new sampling rates all occur. Strokes are
// joined only where the pen moves little between them: in the "4" (second
// stroke starting where the first ends), but the bars of "=" only with one
// of them reversed (a turn), never both written left to right (a "z").
TEST(Corpus, WriterStyleKeepsEverySymbolWhole) {
  Item base;
  base.strokes = {line(0, 0, 10, 0, 12),    line(20, -10, 20, 10, 12), line(15, 0, 25, 0, 12),
                  line(30, 0, 40, 10, 12),  line(40, 0, 30, 10, 12),   line(70, 0, 70, 20, 12),
                  line(70, 20, 84, 20, 12), line(80, 12, 80, 30, 12),  line(90, 10, 110, 10, 12),
                  line(90, 16, 110, 16, 12), line(50, 5, 60, 5, 12)};
  // Stroke 10 is no symbol.
  base.symbols = {{"-", {0}}, {"+", {1, 2}}, {"x", {3, 4}}, {"4", {5, 6, 7}}, {"equal", {8, 9}}};
  size_t basePoints = 0;
  for (const auto& s : base.strokes) basePoints += s.size();
  Distortion d = writer_style();
  d.split = d.merge = d.reverse = d.resample = 0.5;
  bool split = false, joined = false, reversed = false, resampled = false;
  for (uint64_t seed = 1; seed <= 200; seed++) {
    Item a = distort_symbols(base, d, seed), b = distort_symbols(base, d, seed);
    ASSERT_EQ(a.strokes.size(), b.strokes.size());
    for (size_t k = 0; k < a.strokes.size(); k++) {
      ASSERT_EQ(a.strokes[k].size(), b.strokes[k].size());
      for (size_t i = 0; i < a.strokes[k].size(); i++) EXPECT_EQ(a.strokes[k][i].x, b.strokes[k][i].x);
    }
    size_t points = 0;
    for (const auto& s : a.strokes) points += s.size();
    if (points != basePoints) {
      resampled = true;
    } else {
      split |= a.strokes.size() > base.strokes.size();
    }
    ASSERT_EQ(a.symbols.size(), base.symbols.size());
    std::vector<int> owner(a.strokes.size(), 0);
    for (const auto& sym : a.symbols) {
      EXPECT_GE(sym.strokes.size(), 1u);
      EXPECT_LE(sym.strokes.size(), 4u);
      EXPECT_TRUE(std::is_sorted(sym.strokes.begin(), sym.strokes.end()));
      for (int k : sym.strokes) {
        ASSERT_GE(k, 0);
        ASSERT_LT(k, (int)a.strokes.size());
        owner[k]++;
      }
    }
    // Only the last stroke (no symbol's) is left without an owner.
    for (size_t k = 0; k + 1 < a.strokes.size(); k++) EXPECT_EQ(owner[k], 1) << seed;
    EXPECT_EQ(owner.back(), 0);
    const InkStroke& dash = a.strokes[0];  // "-" is written left to right
    reversed |= a.symbols[0].strokes.size() == 1 && dash.front().x > dash.back().x;
    if (points == basePoints) {
      joined |= a.symbols[3].strokes.size() < 3;
      if (a.symbols[4].strokes.size() == 1) {
        const InkStroke& bars = a.strokes[a.symbols[4].strokes[0]];
        ASSERT_EQ(bars.size(), 24u);
        EXPECT_LT((bars[11].x - bars[0].x) * (bars[23].x - bars[12].x), 0) << seed;
      }
    }
  }
  EXPECT_TRUE(split);
  EXPECT_TRUE(joined);
  EXPECT_TRUE(reversed);
  EXPECT_TRUE(resampled);
}

TEST(Corpus, SampleOfAnItemKeepsItsStrokes) {
  Item it;
  it.strokes = {line(0, 0, 100, 0, 5), line(50, -50, 50, 50, 5)};
  SampleOnline* s = make_sample(it);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->nPrimitives(), 2);
  EXPECT_GT(s->ref_width, 0);
  delete s;
}

TEST(Corpus, NonSymbolSetsAreAskedSetsOutsideTheTruth) {
  // "=" (two bars), then "x" (two crossing strokes) beside it, then "1".
  Item it;
  it.strokes = {line(0, 40, 100, 40, 6),   line(0, 70, 100, 70, 6),
                line(140, 0, 240, 100, 6), line(240, 0, 140, 100, 6),
                line(280, 0, 280, 100, 6)};
  it.symbols = {{"=", {0, 1}}, {"x", {2, 3}}, {"1", {4}}};
  SampleOnline* s = make_sample(it);
  ASSERT_NE(s, nullptr);
  float maxDist = HandConfigOnline().maxNeighbourDist;
  std::vector<std::vector<int>> all = non_symbol_sets(it, s, 4, maxDist, 1000, 1);
  ASSERT_FALSE(all.empty());
  std::map<std::vector<int>, bool> asked;
  for (int a = 1; a < s->nPrimitives(); a++)
    for (int j = 2; j <= 4; j++) candidate_sets(s, a, j, maxDist, &asked);
  for (const auto& set : all) {
    EXPECT_GE(set.size(), 2u);
    EXPECT_LE(set.size(), 4u);
    EXPECT_TRUE(asked.count(set)) << "a set the parser never forms";
    EXPECT_NE(set, std::vector<int>({0, 1}));
    EXPECT_NE(set, std::vector<int>({2, 3}));
  }
  // Every asked set but the two symbols, each once.
  std::set<std::vector<int>> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());
  EXPECT_EQ(all.size(), asked.size() - asked.count({0, 1}) - asked.count({2, 3}));
  // A smaller draw is a seeded subset.
  std::vector<std::vector<int>> few = non_symbol_sets(it, s, 4, maxDist, 2, 9);
  EXPECT_EQ(few.size(), 2u);
  EXPECT_EQ(few, non_symbol_sets(it, s, 4, maxDist, 2, 9));
  for (const auto& set : few) EXPECT_TRUE(distinct.count(set));
  EXPECT_TRUE(non_symbol_sets(it, s, 4, maxDist, 0, 9).empty());
  delete s;
}

TEST(HandFont, TemplatesHaveEnoughPointsAndMatchTheirOwnInk) {
  // A straight stroke of 2 vertices: as a template of "-" it must not be
  // reduced to a few points; as a dot it becomes one point.
  std::vector<InkStroke> bar = {line(0, 0, 10, 0, 2)};
  std::vector<InkStroke> minus = template_strokes(bar, "-", 0.8);
  size_t points = 0;
  for (const auto& s : minus) points += s.size();
  EXPECT_GE(points, 4u);
  std::vector<InkStroke> dot = template_strokes({line(0, 0, 1, 0, 2)}, "dot", 0.8);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].size(), 1u);

  // A two-stroke template read back by the recognizer matches the same ink,
  // moved and scaled, and not that ink with one point fewer.
  std::vector<InkStroke> plus =
      template_strokes({line(0, 5, 10, 5, 2), line(5, 0, 5, 10, 2)}, "+", 0.8);
  std::string list = stroke_list_text(plus);
  EXPECT_EQ(list.find(' '), std::string::npos);
  HandConfigOnline cfg;
  fontSymbol tpl(cfg.keyClaseNoWarn("+"), list.c_str());
  ASSERT_EQ(tpl.strokes.size(), 2u);
  std::vector<InkStroke> moved = plus;
  for (auto& s : moved)
    for (auto& p : s) p.x = p.x * 3 + 100, p.y = p.y * 3 + 40;
  std::vector<InkStroke> shorter = moved;
  shorter[1].pop_back();
  for (const auto& c : {std::make_pair(moved, true), std::make_pair(shorter, false)}) {
    SampleOnline s(tooldata::ink_text(c.first).c_str());
    std::vector<int> prims = {0, 1};
    SegmentHyp seg;
    SymRec::buildSegment(&s, &prims, &seg);
    EXPECT_EQ(tpl.checkSymbol(&s, &seg), c.second);
  }
}

TEST(Train, SmallNetworkLearnsAndItsTextReloadsTheSame) {
  // Two classes on either side of the line x = y.
  tooldata::SynthRandom r(5);
  const unsigned n = 200;
  fann_train_data* d = fann_create_train(n, 9, 2);
  for (unsigned i = 0; i < n; i++) {
    for (int k = 0; k < 9; k++) d->input[i][k] = (float)r.uniform(-1, 1);
    bool above = d->input[i][0] > d->input[i][1];
    d->output[i][0] = above ? 1.0f : 0.0f;
    d->output[i][1] = above ? 0.0f : 1.0f;
  }
  TrainSettings ts;
  ts.epochs = 60;
  ts.hidden = 10;
  ts.segmentation = true;
  std::string err;
  std::string text = train_softmax_net(d, ts, &err);
  ASSERT_FALSE(text.empty()) << err;
  fann* ann = fann_create_from_file(text.c_str());
  ASSERT_NE(ann, nullptr);
  int right = 0;
  for (unsigned i = 0; i < n; i++) {
    float* o = fann_run(ann, d->input[i]);
    right += (o[0] > 0.5f) == (d->output[i][0] > 0.5f);
  }
  EXPECT_GT(right, (int)(n * 9 / 10));
  // A changed weight is noticed by the reload check.
  std::string changed = text;
  size_t at = changed.find("connections (connected_to_neuron, weight)=");
  ASSERT_NE(at, std::string::npos);
  size_t comma = changed.find(", ", at);
  changed.replace(comma + 2, 1, changed[comma + 2] == '-' ? "9" : "-9");
  EXPECT_FALSE(reloads_same(ann, changed, d, n, &err));
  fann_destroy(ann);
  fann_destroy_train(d);
}

TEST(Train, JoinedMembersAnswerTheNormalisedGeometricMeanOfTheirOutputs) {
  // softmax(mean of the sums) is the normalised geometric mean of the
  // members' softmax outputs; the layer's bias neuron takes part in the
  // softmax with a sum of 0, the share the outputs leave.
  tooldata::SynthRandom r(11);
  std::vector<fann*> members;
  for (int m = 0; m < 3; m++) {
    fann* a = fann_create_standard(3, 5, 4, 3);
    ASSERT_NE(a, nullptr);
    fann_set_activation_function_hidden(a, FANN_RELU);
    fann_set_activation_function_output(a, FANN_SOFTMAX);
    for (unsigned k = 0; k < a->total_connections; k++) a->weights[k] = (float)r.uniform(-1, 1);
    members.push_back(a);
  }
  fann* j = join_members(members);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(fann_get_num_input(j), 5u);
  EXPECT_EQ(fann_get_num_output(j), 3u);
  for (int t = 0; t < 20; t++) {
    float in[5];
    for (float& v : in) v = (float)r.uniform(-2, 2);
    double logp[4] = {0, 0, 0, 0};
    for (fann* m : members) {
      float* o = fann_run(m, in);
      double rest = 1;
      for (int k = 0; k < 3; k++) {
        logp[k] += std::log((double)o[k]) / members.size();
        rest -= o[k];
      }
      logp[3] += std::log(rest) / members.size();
    }
    double z = 0;
    for (double v : logp) z += std::exp(v);
    float* o = fann_run(j, in);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(o[k], std::exp(logp[k]) / z, 1e-5) << t << " " << k;
  }
  fann_destroy(j);
  // Members of other sizes, or not fully connected, are not joined.
  for (fann* other : {fann_create_standard(3, 5, 6, 3), fann_create_sparse(0.5f, 3, 5, 4, 3)}) {
    ASSERT_NE(other, nullptr);
    members.push_back(other);
    EXPECT_EQ(join_members(members), nullptr);
    members.pop_back();
    fann_destroy(other);
  }
  for (fann* m : members) fann_destroy(m);
}
