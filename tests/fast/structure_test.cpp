// Baseline analysis of crafted samples: lines, the structures joined to
// them, confident symbols, protected contents and the object's own
// operations.
#include <gtest/gtest.h>

#include "fast_fixture.h"
#include "math/sample/mfset.h"

namespace {

// Each test lays out strokes as boxes with scripted readings, builds a FastStructure over the
// fixture's sample, config and table, and checks what it finds. Strokes are named by their index
// in the box list, and a box is left, top, right, bottom with y growing downwards and both edges
// included. The lines are compared exactly, so the order of the groups and of the strokes inside
// them counts. Later tests call the object's predicates directly on a hypothesis or lists changed
// by hand, which pins thresholds without a new layout.
typedef std::vector<std::vector<int>> Groups;

struct Structure : ::testing::Test, FastCase {
  // Returns the lines by value: the copy is made before the local FastStructure is destroyed, so
  // the result stays usable afterwards. A null mask means the whole sample.
  Groups lines(bool *mask = nullptr) {
    FastStructure fs(sample.get(), &m.config, table.get(), mask);
    return *fs.FSroot();
  }
};

TEST_F(Structure, LinesAndWhatHangsOnThem) {
  // The last two cases pin the overlap limit as strict. Rows 0-99 and 60-159 share 40 of 100 rows
  // and join; 0-99 and 75-174 share 25, exactly a quarter, and do not. The second box starts at x
  // 2000, so a wide horizontal gap does not keep strokes off one line.
  struct Case {
    const char *name;
    std::vector<std::vector<int>> boxes;
    std::vector<std::pair<const char *, float>> readings;
    // Upper lines come first whatever the stroke order: in the two-row case strokes 2 and 3 lie at
    // y 0, so their group precedes that of 0 and 1.
    Groups expected;
  } cases[] = {
      {"one row", rowOf(4), std::vector<std::pair<const char *, float>>(4, {"x", 0.9f}),
       {{0, 1, 2, 3}}},
      {"two rows, top to bottom",
       {{0, 300, 99, 399}, {130, 300, 229, 399}, {0, 0, 99, 99}, {130, 0, 229, 99}},
       std::vector<std::pair<const char *, float>>(4, {"x", 0.9f}),
       {{2, 3}, {0, 1}}},
      {"a superscript joins its base's line",
       {{0, 0, 99, 99}, {130, 0, 229, 99}, {240, -60, 289, -11}},
       std::vector<std::pair<const char *, float>>(3, {"x", 0.9f}),
       {{0, 1, 2}}},
      {"numerator and denominator join their fraction line",
       {{0, 145, 299, 154}, {50, 20, 149, 119}, {160, 20, 259, 119}, {100, 180, 199, 279}},
       {{"\\frac", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"2", 0.9f}},
       {{0, 1, 2, 3}}},
      {"limits join their sum",
       {{0, 0, 99, 149}, {10, 170, 89, 229}, {10, -80, 89, -20}, {130, 25, 229, 124}},
       {{"\\sum", 0.9f}, {"x", 0.9f}, {"2", 0.9f}, {"x", 0.9f}},
       {{0, 1, 2, 3}}},
      {"lines overlapping by more than a quarter join",
       {{0, 0, 99, 99}, {2000, 60, 2099, 159}},
       std::vector<std::pair<const char *, float>>(2, {"x", 0.9f}),
       {{0, 1}}},
      {"lines overlapping by exactly a quarter stay apart",
       {{0, 0, 99, 99}, {2000, 75, 2099, 174}},
       std::vector<std::pair<const char *, float>>(2, {"x", 0.9f}),
       {{0}, {1}}},
  };
  for (const Case &c : cases) {
    build(c.boxes, c.readings);
    EXPECT_EQ(lines(), c.expected) << c.name;
  }
}

TEST_F(Structure, MatrixContentIsJoinedAndProtected) {
  // [ x x ; x x ] beside a separate line far below.
  build({{0, -200, 40, 299},
         {60, -150, 159, -51},
         {190, -150, 289, -51},
         {60, 150, 159, 249},
         {190, 150, 289, 249},
         {310, -200, 350, 299},
         {0, 1500, 99, 1599}},
        {{"lpar", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"rpar", 0.9f},
         {"x", 0.9f}});
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_EQ(*fs.FSroot(), (Groups{{0, 1, 2, 3, 4, 5}, {6}}));
  // Protection covers the cells between the fences; the opening fence joins the same line but
  // stays unprotected.
  for (int p = 1; p <= 4; p++)
    EXPECT_TRUE(fs.isPrimitiveProtected(p)) << p;
  EXPECT_FALSE(fs.isPrimitiveProtected(0));
  EXPECT_FALSE(fs.isPrimitiveProtected(6));

  // A "(" with a "}" is no matrix: nothing is protected.
  build({{0, -200, 40, 299}, {60, -150, 159, -51}, {60, 150, 159, 249}, {310, -200, 350, 299}},
        {{"lpar", 0.9f}, {"x", 0.9f}, {"x", 0.9f}, {"rbrace", 0.9f}});
  FastStructure other(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_FALSE(other.isPrimitiveProtected(1));
}

TEST_F(Structure, PiecewiseContentIsJoinedToItsBrace) {
  // One brace without a closing partner is enough here, and its 0.6 reading lies above the 0.5
  // that OperatorTests sets as the lowest for a brace.
  build({{0, -200, 40, 299}, {60, -150, 159, -51}, {60, 150, 159, 249}, {0, 1500, 99, 1599}},
        {{"lbrace", 0.6f}, {"x", 0.9f}, {"x", 0.9f}, {"x", 0.9f}});
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  EXPECT_EQ(*fs.FSroot(), (Groups{{0, 1, 2}, {3}}));
  EXPECT_TRUE(fs.isPrimitiveProtected(1));
  EXPECT_TRUE(fs.isPrimitiveProtected(2));
}

TEST_F(Structure, ConfidentSymbolsLargestFirstAndInsideTheRegion) {
  // Strokes 0-1 and 1-2 both read as confident two-stroke symbols; 0-1-2 as
  // a three-stroke one, which wins; the region without stroke 0 keeps 1-2.
  // An "x" is written with two or three strokes equally often here, so all
  // three readings pass the stroke-count bar.
  delete m.config.durModel;
  // The old model is deleted first because this assignment overwrites the only pointer to it used
  // here.
  m.config.durModel = new DurationModel("10 x 2\n10 x 3\n", &m.config);
  m.symrec->say({0, 1}, {{"x", 0.9f}});
  m.symrec->say({1, 2}, {{"x", 0.9f}});
  m.symrec->say({0, 1, 2}, {{"x", 0.9f}});
  build({{0, 0, 40, 99}, {50, 0, 90, 99}, {100, 0, 140, 99}, {300, 0, 399, 99}},
        std::vector<std::pair<const char *, float>>(4, {"x", 0.5f}));
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  // The two-stroke readings share strokes with the winning triple, so they are dropped rather than
  // listed beside it.
  ASSERT_EQ(fs.confident_symbols.size(), 1u);
  EXPECT_EQ(fs.confident_symbols[0], (std::vector<int>{0, 1, 2}));
  // Stroke 3 has only its single reading of 0.5, so no confident symbol claims it and the lookup
  // gives null.
  EXPECT_EQ(fs.belongsToConfidentSymbol(3), nullptr);

  // The mask has one entry per stroke of the whole sample, true for those in the region. Both
  // readings that use stroke 0 drop out.
  bool mask[4] = {false, true, true, true};
  FastStructure part(sample.get(), &m.config, table.get(), mask);
  ASSERT_EQ(part.confident_symbols.size(), 1u);
  // Strokes keep their whole-sample indices in a masked region; they are not renumbered from 0.
  EXPECT_EQ(part.confident_symbols[0], (std::vector<int>{1, 2}));
  for (auto &l : *part.FSroot())
    for (int p : l)
      EXPECT_NE(p, 0);
}

TEST_F(Structure, ObjectOperations) {
  build({{0, 0, 99, 99}, {130, 0, 229, 99}, {0, 300, 99, 399}},
        std::vector<std::pair<const char *, float>>(3, {"x", 0.9f}));
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  // With three strokes, 3 is one past the end and -1 is before the start; both calls must be
  // ignored without marking a neighbour.
  fs.setPrimitiveProtected(3);
  fs.setPrimitiveProtected(-1);
  for (int p = 0; p < 3; p++)
    EXPECT_FALSE(fs.isPrimitiveProtected(p));
  fs.setPrimitiveProtected(2);
  EXPECT_TRUE(fs.isPrimitiveProtected(2));

  std::vector<int> empty, a = {0}, b = {1}, c = {2};
  // An empty list shares a baseline with nothing, on either side of the call.
  EXPECT_FALSE(fs.belong_to_same_baseline(&empty, &a));
  EXPECT_FALSE(fs.belong_to_same_baseline(&a, &empty));
  EXPECT_TRUE(fs.belong_to_same_baseline(&a, &b));
  EXPECT_FALSE(fs.belong_to_same_baseline(&a, &c));

  // Equal centres are ordered by their lists.
  fs.baselines = {{2}, {1}};
  // Moving stroke 2 to rows 0-99 gives it the same centre as stroke 1. The lists start as {2},
  // {1}, so a sort that merely kept ties in place would fail.
  sample->prims[2].y1 = 0;
  sample->prims[2].y2 = 99;
  fs.sort_baselines_t2b(sample.get());
  EXPECT_EQ(fs.baselines, (Groups{{1}, {2}}));

  std::vector<std::vector<int>> lists = {{1, 2, 3}, {4}};
  std::vector<int> part = {1, 3}, whole = {1, 2, 3}, none = {5};
  // The subset must be proper: {1, 3} lies inside {1, 2, 3}, but the full list does not count as a
  // subset of itself. The empty list passes.
  EXPECT_TRUE(fs.check_hypothesis_subset(&part, &lists));
  EXPECT_FALSE(fs.check_hypothesis_subset(&whole, &lists));
  EXPECT_FALSE(fs.check_hypothesis_subset(&none, &lists));
  EXPECT_TRUE(fs.check_hypothesis_subset(&empty, &lists));
  // One shared stroke is enough for an intersection.
  EXPECT_TRUE(fs.check_intersections(&part, &lists));
  EXPECT_FALSE(fs.check_intersections(&none, &lists));
}

TEST_F(Structure, OperatorTests) {
  build({{0, 0, 99, 239}}, {{"\\sum", 0.9f}});
  // The tests below rewrite this one hypothesis and its cell in place; the predicates read its
  // current values, so fs is not rebuilt.
  Hypothesis *h = symbol(0);
  FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
  struct Case {
    const char *name;
    const char *cls;
    float classProb, segProb, durProb;
    int height;
    bool bigOp;
  } cases[] = {
      {"prod at 2.4 heights", "\\prod", 0.7f, 0.1f, 0.4f, 240, true},
      {"prod below 2.4 heights", "\\prod", 0.7f, 0.1f, 0.4f, 239, false},
      {"prod with a low count prior", "\\prod", 0.7f, 0.1f, 0.39f, 240, false},
      {"confident sum", "\\sum", 0.7f, 0.7f, 0, 50, true},
      {"sum of low segmentation", "\\sum", 0.9f, 0.69f, 1, 50, false},
  };
  // The product needs both its height and its count prior, each limit included: 240 and 0.4 pass,
  // 239 or 0.39 fail. The confident sum passes at height 50 with a count prior of 0, but falls
  // once segmentation drops from 0.7 to 0.69.
  for (const Case &c : cases) {
    h->clase = m.config.keyClase(c.cls);
    h->classProb = c.classProb;
    h->segProb = c.segProb;
    h->durProb = c.durProb;
    // Edges are inclusive, hence the minus 1: a height of 240 puts y2 at y1 + 239.
    h->cell->y2 = h->cell->y1 + c.height - 1;
    EXPECT_EQ(fs.is_big_operator(&m.config, sample.get(), h), c.bigOp) << c.name;
  }
  struct Fence {
    const char *name;
    const char *cls;
    float classProb;
    int height;
    // The two flags are independent: a tall brace at 0.5 is only a brace fence, while at 0.7 it
    // also serves as a matrix fence.
    bool matrix, brace;
  } fences[] = {
      {"4.25 heights is not tall", "lpar", 0.9f, 425, false, false},
      {"tall parenthesis", "lpar", 0.9f, 426, true, false},
      {"brace at 0.5", "lbrace", 0.5f, 426, false, true},
      {"brace below 0.5", "rbrace", 0.4999f, 426, false, false},
      {"confident brace", "rbrace", 0.7f, 426, true, true},
  };
  for (const Fence &f : fences) {
    h->clase = m.config.keyClase(f.cls);
    h->classProb = f.classProb;
    // The previous loop leaves segProb at 0.69, so it is reset to keep segmentation from deciding
    // the fence cases.
    h->segProb = 1;
    h->cell->y2 = h->cell->y1 + f.height - 1;
    EXPECT_EQ(fs.is_matrix_fence(&m.config, sample.get(), h), f.matrix) << f.name;
    EXPECT_EQ(fs.is_brace_fence(&m.config, sample.get(), h), f.brace) << f.name;
  }
  // Fraction lines: 0.6 only when three reference widths wide.
  h->clase = m.config.keyClase("\\frac");
  h->classProb = 0.6f;
  h->cell->x2 = h->cell->x1 + 299;
  EXPECT_TRUE(fs.is_fractionline(&m.config, sample.get(), h));
  h->cell->x2 = h->cell->x1 + 298;
  EXPECT_FALSE(fs.is_fractionline(&m.config, sample.get(), h));
  // At 0.7 the same 299-wide line passes, so the width condition applies only to the weaker
  // reading.
  h->classProb = 0.7f;
  EXPECT_TRUE(fs.is_fractionline(&m.config, sample.get(), h));
}

TEST_F(Structure, EmptyRegionHasNoBaselines) {
  build(rowOf(3), std::vector<std::pair<const char *, float>>(3, {"x", 0.9f}));
  bool mask[3] = {false, false, false};
  FastStructure fs(sample.get(), &m.config, table.get(), mask);
  // FSroot still returns a list that can be dereferenced, with no lines in it, when the mask
  // leaves out every stroke.
  EXPECT_TRUE(fs.FSroot()->empty());
  EXPECT_TRUE(fs.confident_symbols.empty());
}

} // namespace
