#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "grammar_test_util.h"
#include "math/grammar/grammar.h"
#include "math/table/hypothesis.h"
#include "platform/resource.h"

ZORVI_RESOURCE(grammar);

namespace {

// Joins two state sequences given by name and returns the result by name;
// "refused" when the transition is not allowed.
std::string join(Grammar *g, const std::vector<std::string> &a,
                 const std::vector<std::string> &b,
                 SmallIntList out = {}) {
  Hypothesis ha(-1, 0, nullptr, 0), hb(-1, 0, nullptr, 0);
  for (const auto &n : a)
    ha.dynStates.push_back(g->noTermIds.at(n));
  for (const auto &n : b)
    hb.dynStates.push_back(g->noTermIds.at(n));
  SmallIntList before = out;
  g->mergeDynamicHyps(&ha, &hb, &out);
  if (out == before && !before.empty())
    return "unchanged";
  if (out.empty())
    return "refused";
  std::string s;
  for (int id : out)
    s += (s.empty() ? "" : " ") + std::string(g->key2str(id));
  return s;
}

class MainAutomatonTest : public ::testing::Test {
protected:
  static TestConfig *cfg;
  static Grammar *g;
  static void SetUpTestSuite() {
    cfg = new TestConfig();
    g = new Grammar(res_grammar, cfg);
  }
  static void TearDownTestSuite() {
    delete g;
    delete cfg;
  }
  int id(const char *n) { return g->noTermIds.at(n); }
};
TestConfig *MainAutomatonTest::cfg = nullptr;
Grammar *MainAutomatonTest::g = nullptr;

TEST_F(MainAutomatonTest, OneStateReductions) {
  const struct {
    const char *state, *reduced;
  } cases[] = {{"Digit", "Term"},     {"LetterMin", "Term"}, {"Frac", "Term"},
               {"TermSup", "Term"},   {"Term", "Term"},      {"OpBin", "OpBin"},
               {"LimExp", "Func"},    {"BigLow", "BigOp"},   {"ArrowX", "Rel"},
               {"Multiline", "Multiline"}};
  for (const auto &c : cases)
    EXPECT_STREQ(g->key2str(g->getReducedNonterm(id(c.state))), c.reduced) << c.state;
  EXPECT_FALSE(g->isDynamicState(id("Multiline")));
  EXPECT_TRUE(g->isDynamicState(id("OpenPar")));
}

TEST_F(MainAutomatonTest, JoinsAndReductions) {
  const struct {
    std::vector<std::string> a, b;
    const char *result;
  } cases[] = {
      {{"OpBin"}, {"OpBin"}, "refused"},
      {{"OpenPar", "Term"}, {"ClosePar"}, "Term"},
      {{"OpenPar"}, {"Term"}, "OpenPar Term"},
      {{"Term"}, {"Term"}, "Term"},
      {{"Term"}, {"OpBin"}, "Term OpBin"},
      {{"Term", "OpBin"}, {"Term"}, "Term"},
      {{"Bar", "Term"}, {"Bar"}, "Term"},
      {{"Term", "Rel", "OpBin"}, {"Term"}, "Term"},
      {{"Func"}, {"OpenPar", "Term", "ClosePar"}, "Term"},
      {{"Rel"}, {"Punct"}, "refused"},
  };
  for (const auto &c : cases) {
    std::string label = c.a[0] + "+" + c.b[0];
    EXPECT_EQ(join(g, c.a, c.b), c.result) << label;
  }
  // A refused join leaves a non-empty output as it was.
  EXPECT_EQ(join(g, {"OpBin"}, {"OpBin"}, {id("Term")}), "unchanged");
}

// Joins of every state with every pair of states, forwards and then
// backwards: more joins than the memo holds, so each pass both finds and
// recomputes, and a result filed under the wrong sequence shows.
TEST_F(MainAutomatonTest, RepeatedJoinsGiveTheSameResults) {
  std::vector<int> states(g->dynProds->states.begin(), g->dynProds->states.end());
  std::sort(states.begin(), states.end());
  states.erase(std::unique(states.begin(), states.end()), states.end());
  std::vector<std::vector<std::string>> seqs;
  for (int x : states) {
    seqs.push_back({g->key2str(x)});
    for (int y : states)
      seqs.push_back({g->key2str(x), g->key2str(y)});
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < seqs.size(); i++)
    for (size_t k = 0; k < seqs.size(); k++)
      if ((seqs[i].size() == 1) != (seqs[k].size() == 1))
        pairs.push_back({i, k});
  ASSERT_GT(pairs.size(), 2 * DynProds::memoSlots);
  std::vector<std::string> first;
  size_t joined = 0;
  for (const auto &p : pairs) {
    first.push_back(join(g, seqs[p.first], seqs[p.second]));
    joined += first.back() != "refused";
  }
  EXPECT_GT(joined, DynProds::memoSlots);
  for (size_t i = pairs.size(); i-- > 0;)
    ASSERT_EQ(join(g, seqs[pairs[i].first], seqs[pairs[i].second]), first[i]) << i;
}

TEST_F(MainAutomatonTest, DynamicRuleIsKeptOutOfTheTables) {
  ASSERT_NE(g->dynamicRule, nullptr);
  int d = id("_DYNAMIC_HYP_");
  EXPECT_EQ(d, (int)g->noTermIds.size() - 1);
  EXPECT_EQ(g->dynamicRule->S, d);
  const size_t N = g->noTermIds.size();
  for (ProductionB *r : g->tableH[d * N + d])
    EXPECT_NE(r, g->dynamicRule);
  for (ProductionB *r : g->rulesH)
    EXPECT_NE(r, g->dynamicRule);
}

// A small automaton for the ordering rules of the rewriting.
const char *kSmall =
    "A\nB\nC\nX\nY\nZ\nSTART\nPTERM\nPBIN\n"
    "DYNAMIC_STATES\nA\nB\nC\nX\nY\nZ\nA\n"
    "DYNAMIC_TRANSITIONS\n"
    "A => A B C X Y Z\nB => A B C X Y Z\nC => A B C\nX => A B C X Y\n"
    "Y => A X\nZ B => Z\n"
    "DYNAMIC_REDUCTIONS\n"
    "A B => X\n"
    "A B C => Y\n"
    "C C => Z Z\n"
    "C C => C\n"
    "X Y => Y X\n"
    "Y X => X Y\n";

TEST(SmallAutomatonTest, OrderOfRewrites) {
  TestConfig cfg;
  testing::internal::CaptureStderr();
  Grammar g(kSmall, &cfg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const struct {
    std::vector<std::string> a, b;
    const char *result;
  } cases[] = {
      // The shortest left side at the leftmost position wins.
      {{"A"}, {"B", "C"}, "X C"},
      // A later reduction with the same left side replaces the earlier one.
      {{"C"}, {"C"}, "C"},
      // Only the pair after the first name of a transition line is used.
      {{"Z"}, {"Z"}, "Z Z"},
      {{"Z"}, {"A"}, "refused"},
      // Reductions that undo each other stop after a bounded number of steps.
      {{"X"}, {"Y"}, nullptr},
  };
  for (const auto &c : cases) {
    std::string r = join(&g, c.a, c.b);
    if (c.result)
      EXPECT_EQ(r, c.result) << c.a[0] << "+" << c.b[0];
    else
      EXPECT_TRUE(r == "X Y" || r == "Y X") << r;
  }
  // The state declared twice is found at its later index.
  EXPECT_EQ(g.dynProds->stateIndex.at(g.noTermIds.at("A")), 6);
  EXPECT_EQ(g.dynProds->states[0], g.dynProds->states[6]);
}

// Two automata over the same names that reduce one sequence differently, and
// joins of different lengths that share their first states: each call
// answers for its own automaton and sequence.
TEST(SmallAutomatonTest, JoinsAnswerForTheirAutomatonAndSequence) {
  TestConfig cfg;
  std::string other(kSmall);
  other.replace(other.find("A B => X"), 8, "A B => Z");
  Grammar g1(kSmall, &cfg), g2(other.c_str(), &cfg);
  ASSERT_EQ(g1.noTermIds, g2.noTermIds);
  const struct {
    Grammar *g;
    std::vector<std::string> a, b;
    const char *result;
  } cases[] = {
      {&g1, {"A"}, {"B"}, "X"},      {&g2, {"A"}, {"B"}, "Z"},
      {&g1, {"A"}, {"B", "C"}, "X C"}, {&g1, {"A"}, {"B"}, "X"},
      {&g2, {"A"}, {"B", "C"}, "Z C"}, {&g1, {"A"}, {"C"}, "A C"},
      {&g1, {"A", "B"}, {"C"}, "X C"}, {&g1, {"A", "C"}, {"C"}, "A C"},
  };
  for (int pass = 0; pass < 2; pass++)
    for (const auto &c : cases)
      EXPECT_EQ(join(c.g, c.a, c.b), c.result)
          << (c.g == &g1 ? "first " : "second ") << c.a.size() << "+" << c.b.size();
}

TEST(SmallAutomatonTest, CycleOfOneStateReductionsEnds) {
  TestConfig cfg;
  Grammar g("P\nQ\nR\nSTART\nPTERM\nPBIN\nDYNAMIC_STATES\nP\nQ\nR\n"
            "DYNAMIC_TRANSITIONS\nDYNAMIC_REDUCTIONS\nP => Q\nQ => P\nR => R\n",
            &cfg);
  int p = g.noTermIds.at("P");
  int r = g.getReducedNonterm(p);
  EXPECT_TRUE(r == p || r == g.noTermIds.at("Q"));
  EXPECT_EQ(g.getReducedNonterm(g.noTermIds.at("R")), g.noTermIds.at("R"));
}

TEST(SmallAutomatonTest, LinesNamingNoStateAreIgnoredWithAWarning) {
  TestConfig cfg;
  testing::internal::CaptureStderr();
  Grammar g("P\nQ\nS\nSTART\nPTERM\nPBIN\nDYNAMIC_STATES\nP\nQ\n"
            "DYNAMIC_TRANSITIONS\nP => S\nP => Q\nDYNAMIC_REDUCTIONS\nP S => Q\n => P\n",
            &cfg);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: 'S' is not a dynamic state (line ignored)\n"
            "WARNING: 'S' is not a dynamic state (line ignored)\n"
            "WARNING: dynamic reduction without left side (line ignored)\n");
  EXPECT_FALSE(g.isDynamicState(g.noTermIds.at("S")));
  EXPECT_EQ(join(&g, {"P"}, {"Q"}), "P Q");
}

} // namespace
