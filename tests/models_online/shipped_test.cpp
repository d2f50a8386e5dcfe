// The committed online symbol models load from the embedded resources and
// answer: the classifier, the stroke-count prior and the segmentation model.
#include <gtest/gtest.h>

#include <cfloat>
#include <sstream>
#include <string>
#include <vector>

#include "math/grammar/grammar.h"
#include "math/grammar/production.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/duration.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec_on.h"
#include "math/table/cellcyk.h"
#include "platform/resource.h"

ZORVI_RESOURCE(handwritten_json);
ZORVI_RESOURCE(duration_model);
ZORVI_RESOURCE(grammar);

namespace {

// First hand-font template of a client symbol, as its stroke list.
std::string first_template(const std::string& symbol) {
  std::istringstream in(res_handwritten_json);
  std::string sym, list;
  while (in >> sym >> list)
    if (sym == symbol) return list;
  return "";
}

// The template's ink with a midpoint added after every point: the same
// drawing, but no longer point for point a template.
std::string denser(const std::string& list) {
  std::vector<std::vector<std::pair<double, double>>> strokes;
  std::vector<std::pair<double, double>> cur;
  int depth = 0;
  for (size_t i = 0; i < list.size(); i++) {
    char c = list[i];
    if (c == '[') {
      depth++;
      if (depth == 3) {
        double x, y;
        sscanf(list.c_str() + i + 1, "%lf,%lf", &x, &y);
        cur.push_back({x, y});
      }
    } else if (c == ']') {
      if (depth == 2) {
        strokes.push_back(cur);
        cur.clear();
      }
      depth--;
    }
  }
  std::string out = "[";
  for (size_t s = 0; s < strokes.size(); s++) {
    out += s ? ",[" : "[";
    const auto& p = strokes[s];
    for (size_t k = 0; k < p.size(); k++) {
      char b[96];
      snprintf(b, sizeof b, "%s[%g,%g]", k ? "," : "", p[k].first, p[k].second);
      out += b;
      if (k + 1 < p.size()) {
        snprintf(b, sizeof b, ",[%g,%g]", (p[k].first + p[k + 1].first) / 2 + 0.5,
                 (p[k].second + p[k + 1].second) / 2);
        out += b;
      }
    }
    out += "]";
  }
  return out + "]";
}

class ShippedModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config = new HandConfigOnline();
    config->runResources();
  }
  static void TearDownTestSuite() { delete config; }
  static HandConfigOnline* config;
};
HandConfigOnline* ShippedModels::config = nullptr;

}  // namespace

TEST_F(ShippedModels, AllThreeLoad) {
  ASSERT_NE(config->getSymbolClassifier(), nullptr);
  ASSERT_NE(config->getDurationModel(), nullptr);
  ASSERT_NE(config->getSegmentationModel(), nullptr);
  EXPECT_EQ(config->getSegmentationModel()->nextId, (int)SegmentationModel::kNGroups);
}

TEST_F(ShippedModels, ClassifierAnswersTemplatesAndDrawnSymbols) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+", "+"}, {"2", "2"}, {"(", "lpar"}, {"a", "a"}, {"=", "equal"}};
  for (const auto& c : cases) {
    std::string tpl = first_template(c.first);
    ASSERT_FALSE(tpl.empty()) << c.first;
    int want = config->keyClaseNoWarn(c.second);
    for (bool exact : {true, false}) {
      std::string ink = exact ? tpl : denser(tpl);
      SampleOnline s(ink.c_str());
      s.detRefSymbol();
      s.compute_primitives_distances(s.ref_width, s.ref_height);
      std::vector<int> prims;
      for (int i = 0; i < s.nPrimitives(); i++) prims.push_back(i);
      int classes[10];
      float probs[10];
      config->getSymbolClassifier()->clasificar(&s, &prims, 10, classes, probs);
      if (exact) {
        EXPECT_EQ(classes[0], want) << c.first;
        EXPECT_FLOAT_EQ(probs[0], 1.0001f) << c.first;
      } else {
        EXPECT_LE(probs[0], 1.0f) << c.first;
        bool top5 = false;
        for (int k = 0; k < 5; k++) top5 |= classes[k] == want && probs[k] > 0;
        EXPECT_TRUE(top5) << c.first << " drawn: best " << config->strClase(classes[0]);
      }
    }
  }
}

TEST_F(ShippedModels, EveryTerminalClassOfTheGrammarHasStrokeCounts) {
  // Counted lines within the prior's stroke range: a class without any
  // gets the same value for every count, which says nothing.
  DurationModel* d = config->getDurationModel();
  std::vector<bool> counted(config->getNClases(), false);
  std::istringstream in(res_duration_model);
  int count, n;
  std::string name;
  while (in >> count >> name >> n)
    if (count > 0 && n >= 1 && n <= d->maxStrokes && config->keyClaseNoWarn(name) >= 0)
      counted[config->keyClaseNoWarn(name)] = true;
  Grammar g(res_grammar, config);
  int checked = 0;
  for (ProductionT* T : g.termRules)
    for (int c = 0; c < config->getNClases(); c++) {
      if (!T->getClase(c) || !(T->getPrior(c) > -FLT_MAX)) continue;
      EXPECT_TRUE(counted[c]) << config->strClase(c);
      for (int k = 1; k <= d->maxStrokes; k++)
        EXPECT_GT(d->prob(c, k), 0.0f) << config->strClase(c) << " " << k;
      checked++;
    }
  EXPECT_GT(checked, 0);
}

TEST_F(ShippedModels, SegmentationModelKnowsTheConfigurationsClasses) {
  // Built with the configuration, so every call reads the class's group
  // from a table instead of looking its name up.
  EXPECT_TRUE(config->getSegmentationModel()->resolvedFor(config));
}

TEST_F(ShippedModels, SegmentationPrefersAWrittenPlusToStrokesApart) {
  // Two strokes crossing as a "+", and the same strokes far apart, in a
  // sample with other symbols for scale.
  const char* together = "[[[0,50],[100,50]],[[50,0],[50,100]],[[300,0],[300,100]]]";
  const char* apart = "[[[0,50],[100,50]],[[650,0],[650,100]],[[300,0],[300,100]]]";
  float p[2];
  int plus = config->keyClaseNoWarn("+");
  for (int k = 0; k < 2; k++) {
    SampleOnline s(k == 0 ? together : apart);
    s.detRefSymbol();
    s.compute_primitives_distances(s.ref_width, s.ref_height);
    CellCYK cell(1, s.nPrimitives());
    std::vector<int> set = {0, 1};
    s.setRegion(&cell, &set);
    p[k] = config->getSegmentationModel()->prob(&cell, &s, config, plus);
    EXPECT_GE(p[k], 0.0f);
    EXPECT_LE(p[k], 1.0f);
  }
  EXPECT_GT(p[0], 0.5f);
  EXPECT_LT(p[1], p[0]);
}
