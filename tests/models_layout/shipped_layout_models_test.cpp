// The committed spatial model, category text and trigram counts load and
// answer.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "math/grammar/sparel.h"
#include "math/grammar/trigrams.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "math/grammar/production.h"
#include "platform/resource.h"

ZORVI_RESOURCE(trigrams);
ZORVI_RESOURCE(grammar);

namespace {

const char* const kRelTokens[] = {"rig", "sub", "sup", "bel", "ins", "lsp", "abo", "cel", "none"};

// Argmax relation of the shipped model for two strokes of an ink text.
int best_relation(SpaRel& spa, HandConfig& cfg, const char* ink, const char* ca, const char* cb) {
  SampleOnline s(ink);
  ProductionT term(0, cfg.getNClases());
  CellCYK c0(1, s.nPrimitives()), c1(1, s.nPrimitives());
  CellCYK* cells[2] = {&c0, &c1};
  // The ink must hold at least two strokes. Stroke i becomes cell i, which gets its box and only
  // its own member flag.
  for (int i = 0; i < 2; i++) {
    Primitive* p = s.getPrimitive(i);
    cells[i]->x1 = p->x1;
    cells[i]->y1 = p->y1;
    cells[i]->x2 = p->x2;
    cells[i]->y2 = p->y2;
    cells[i]->members[i] = true;
  }
  Hypothesis a(cfg.keyClase(ca), 0, &c0, 0), b(cfg.keyClase(cb), 0, &c1, 0);
  // Both hypotheses share one production by address, so term must live until compute_prob returns.
  a.prodT = b.prodT = &term;
  spa.compute_prob(&a, &b, 0, &s, false, false);
  // The result is left in relProbs, so it has to be read before the next call. On a tie the lower
  // index wins.
  int best = 0;
  for (int k = 1; k < 9; k++)
    if (spa.relProbs[k] > spa.relProbs[best]) best = k;
  return best;
}

}  // namespace

TEST(ShippedLayoutModels, SpatialModelCoversEveryTerminalClassAndReadsLayouts) {
  HandConfigOnline cfg;
  SpaRel spa(&cfg, 1.211046f, 0.9558199f, 1.7201288f, 0.010683584f, 1.8667089f);
  EXPECT_GE(spa.expCategory, 0);
  EXPECT_GE(spa.cellCategory, 0);
  EXPECT_LE(spa.categoryIds.size(), 33u);
  // Every class of a terminal rule has categories, and every pair of them is
  // filled for every relation.
  std::istringstream g(res_grammar);
  std::string line;
  bool terms = false;
  int checked = 0;
  while (std::getline(g, line)) {
    // Terminal rules stand between the PTERM and PBIN lines; lines before PTERM match no branch
    // and are skipped.
    if (line == "PTERM") terms = true;
    else if (line == "PBIN") break;
    else if (terms) {
      std::istringstream ls(line);
      std::string p, nt, cls;
      if (!(ls >> p >> nt >> cls)) continue;
      // An unknown class gives a negative number, so k is checked before it is used as an index.
      int k = cfg.keyClaseNoWarn(cls);
      ASSERT_GE(k, 0) << cls;
      ASSERT_FALSE(spa.classCategories[k].empty()) << cls;
      checked++;
    }
  }
  // Without this, a changed section heading would leave the loop with nothing to check and the
  // test could still pass.
  EXPECT_GT(checked, 100);
  for (const auto& a : spa.categoryIds)
    for (const auto& b : spa.categoryIds)
      for (int r = 0; r < 9; r++)
        if (a.first != "Cell" && b.first != "Cell") {
          ASSERT_TRUE(spa.pairFilled[a.second][b.second][r]) << a.first << " " << b.first;
        }
  for (int r = 0; r < 9; r++) EXPECT_TRUE(spa.cellFilled[r]);

  // x then y on one line; a 2 raised after an x; b under a bar.
  EXPECT_EQ(best_relation(spa, cfg, "[[[0,50],[40,100]],[[60,50],[100,100]]]", "x", "y"), SpaRel::Right);
  // The second stroke starts at 50, right of the end of x at 40, and spans heights 10 to 40, above
  // the top of x at 50.
  EXPECT_EQ(best_relation(spa, cfg, "[[[0,50],[40,100]],[[50,10],[70,40]]]", "x", "2"), SpaRel::AboveRight);
  EXPECT_EQ(best_relation(spa, cfg, "[[[0,50],[100,52]],[[30,70],[70,120]]]", "\\frac", "b"), SpaRel::Below);
}

TEST(ShippedLayoutModels, TrigramCountsLoadWithoutSkippingAndAnswer) {
  HandConfigOnline cfg;
  std::istringstream in(res_trigrams);
  std::set<std::string> tokens(std::begin(kRelTokens), std::end(kRelTokens));
  long count, prev = -1, records = 0;
  std::string k[6];
  std::set<std::string> keys;
  // Classes land at even places of k and relations at odd ones. A count that isn't a number stops
  // the loop early, which the eof check after it reports.
  while (in >> count >> k[0] >> k[1] >> k[2] >> k[3] >> k[4] >> k[5]) {
    for (int i = 0; i < 3; i++) {
      ASSERT_GE(cfg.keyClaseNoWarn(k[2 * i]), 0) << k[2 * i];
      ASSERT_TRUE(tokens.count(k[2 * i + 1])) << k[2 * i + 1];
    }
    // Counts may repeat but not rise; -1 marks that no record has come before.
    if (prev >= 0) ASSERT_LE(count, prev);
    prev = count;
    std::string key = k[0] + " " + k[1] + " " + k[2] + " " + k[3] + " " + k[4] + " " + k[5];
    ASSERT_TRUE(keys.insert(key).second) << "record written twice: " << key;
    records++;
  }
  EXPECT_TRUE(in.eof()) << "a record does not read";
  EXPECT_GT(records, 1000);

  TriGrams t(&cfg);
  t.setLambda(0.5053497f, 0.27322826f, 0.22142205f);
  int lpar = cfg.keyClase("lpar"), x = cfg.keyClase("x"), rpar = cfg.keyClase("rpar"),
      none = cfg.getNoneKey();
  float seen = t.prob(lpar, 0, x, 0, rpar, 0);
  float floor = t.prob(none, 127, none, 127, none, 7);
  // A ratio is tested instead of fixed values: x between brackets must score over a hundred times
  // as much as a triple of none keys.
  EXPECT_GT(seen, 100 * floor);
  EXPECT_GT(t.getPrior(x), 1e-5f);
}
