#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "grammar_test_util.h"
#include "math/grammar/trigrams.h"

namespace {

class TriGramsTest : public ::testing::Test {
protected:
  TestConfig cfg;
  int k(const char *name) { return cfg.keyClaseNoWarn(name); }
  double floorValue() { return 0.01 / (double)(cfg.getNClases() * 11); }
  std::unique_ptr<TriGrams> model(const char *text) {
    return std::unique_ptr<TriGrams>(new TriGrams(&cfg, text));
  }
};

const int NONE = 127, RIG = 0, SUP = 2;

TEST_F(TriGramsTest, NormalisedLevelsOfASmallText) {
  auto m = model("6 x none y rig z rig\n"
                 "2 x none y rig 2 sup\n"
                 "2 a none b rig c rig\n");
  // Priors: first counts of x (6) and a (2) over their sum.
  EXPECT_FLOAT_EQ(m->getPrior(k("x")), 6.0f / 8);
  EXPECT_FLOAT_EQ(m->getPrior(k("a")), 2.0f / 8);
  EXPECT_FLOAT_EQ(m->getPrior(k("y")), 1e-5f);
  // Unigram (x, none): 8 of 10 counted records.
  EXPECT_FLOAT_EQ(m->getUnigram(k("x"), NONE), 0.8f);
  // Bigram (y, rig) after (x, none): all 8 of x's records.
  EXPECT_FLOAT_EQ(m->getBigram(k("x"), NONE, k("y"), RIG), 1.0f);
  // Trigrams over the loaded level-4 count 8.
  EXPECT_FLOAT_EQ(m->getTrigram(k("x"), NONE, k("y"), RIG, k("z"), RIG), 0.75f);
  EXPECT_FLOAT_EQ(m->getTrigram(k("x"), NONE, k("y"), RIG, k("2"), SUP), 0.25f);

  // prob with the construction weights 0.5, 0.4, 0.1.
  float t = 0.5f * 0.75f;
  float tb = (float)(0.4 * m->getBigram(k("y"), RIG, k("z"), RIG) + t);
  float u = m->getUnigram(k("z"), RIG);
  float expected = (float)((0.1 * u + tb) + floorValue());
  EXPECT_FLOAT_EQ(m->prob(k("x"), NONE, k("y"), RIG, k("z"), RIG), expected);
}

TEST_F(TriGramsTest, UnseenContextGivesTheFloor) {
  auto m = model("5 x none y rig z rig\n");
  EXPECT_FLOAT_EQ(m->prob(k("a"), RIG, k("b"), RIG, k("c"), RIG), (float)floorValue());
  EXPECT_NEAR(floorValue(), 0.01 / 1958, 1e-12);
}

TEST_F(TriGramsTest, UnknownRelationTokensCountAsRight) {
  auto a = model("3 x cell y cell z mrt\n");
  auto b = model("3 x rig y rig z rig\n");
  EXPECT_FLOAT_EQ(a->getTrigram(k("x"), RIG, k("y"), RIG, k("z"), RIG),
                  b->getTrigram(k("x"), RIG, k("y"), RIG, k("z"), RIG));
  EXPECT_FLOAT_EQ(a->prob(k("x"), RIG, k("y"), RIG, k("z"), 7), (float)floorValue());
  EXPECT_FLOAT_EQ(a->prob(k("x"), RIG, k("y"), RIG, k("z"), 5), (float)floorValue());
}

TEST_F(TriGramsTest, DuplicateRecordsAndRepeatedFirstClass) {
  // Same six keys twice: level 6 keeps the later count, levels 2 and 4 add.
  auto m = model("4 x none y rig z rig\n"
                 "6 x none y rig z rig\n"
                 "10 x none a rig b rig\n"
                 "5 q none a rig b rig\n");
  // Level 1 of x is its first count (4), of q 5.
  EXPECT_FLOAT_EQ(m->getPrior(k("x")), 4.0f / 9);
  EXPECT_FLOAT_EQ(m->getPrior(k("q")), 5.0f / 9);
  // Level 4 (x none y rig) loaded as 10, its level 2 ancestor as 20.
  EXPECT_FLOAT_EQ(m->getBigram(k("x"), NONE, k("y"), RIG), 0.5f);
  // Level 6 holds 6 over the loaded level-4 value 10.
  EXPECT_FLOAT_EQ(m->getTrigram(k("x"), NONE, k("y"), RIG, k("z"), RIG), 0.6f);
  EXPECT_FLOAT_EQ(m->getUnigram(k("x"), NONE), 20.0f / 25);
}

TEST_F(TriGramsTest, SkippedAndTruncatedRecords) {
  // A record naming a class outside the table is skipped even with the other
  // two known; the record cut off at the end is dropped.
  auto m = model("7 x none nosuchclass rig z rig\n"
                 "3 a none b rig c rig\n"
                 "9 y none");
  EXPECT_FLOAT_EQ(m->getPrior(k("x")), 1e-5f);
  EXPECT_FLOAT_EQ(m->getPrior(k("a")), 1.0f);
  EXPECT_FLOAT_EQ(m->getPrior(k("y")), 1e-5f);

  // A count that is not a number ends the reading: an empty model.
  auto e = model("many x none y rig z rig\n3 a none b rig c rig\n");
  EXPECT_FLOAT_EQ(e->getPrior(k("a")), 1e-5f);
  EXPECT_FLOAT_EQ(e->prob(k("a"), NONE, k("b"), RIG, k("c"), RIG), (float)floorValue());
}

TEST_F(TriGramsTest, FirstRelationArgumentIsRead) {
  auto m = model("8 x none y rig z rig\n2 x sup y rig z sup\n");
  EXPECT_NE(m->prob(k("x"), NONE, k("y"), RIG, k("z"), RIG),
            m->prob(k("x"), SUP, k("y"), RIG, k("z"), RIG));
}

TEST_F(TriGramsTest, SetLambdaChangesTheMix) {
  auto m = model("5 x none y rig z rig\n");
  m->setLambda(1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(m->prob(k("x"), NONE, k("y"), RIG, k("z"), RIG),
                  (float)(1.0 + floorValue()));
}

TEST_F(TriGramsTest, ProbabilitiesFollowLaterChanges) {
  auto m = model("5 x none y rig z rig\n");
  const int x = k("x"), y = k("y"), z = k("z");
  float before = m->prob(x, NONE, y, RIG, z, RIG);
  m->setLambda(1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(m->prob(x, NONE, y, RIG, z, RIG), (float)(1.0 + floorValue()));
  m->setLambda(0.5f, 0.4f, 0.1f);
  EXPECT_FLOAT_EQ(m->prob(x, NONE, y, RIG, z, RIG), before);
  m->setTrigram(x, NONE, y, RIG, z, RIG, 0.25f);
  EXPECT_NE(m->prob(x, NONE, y, RIG, z, RIG), before);
}

TEST(TriGramsDeathTest, UnreadableTextIsFatal) {
  TestConfig cfg;
  EXPECT_EXIT(TriGrams(&cfg, nullptr), testing::ExitedWithCode(255),
              "Error loading trigram model");
}

} // namespace
