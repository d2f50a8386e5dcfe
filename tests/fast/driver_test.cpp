// The split-and-merge driver: which path a region takes at the size limits,
// multi-line input, and the interrupt.
#include <gtest/gtest.h>

#include "fast_fixture.h"

namespace {

// Joins the test base with the crafted sample. Sample and table are null until build has run, so
// each test calls build first, then a parse, and then reads the table. Which path was taken is not
// reported anywhere; the tests infer it from the cells left behind.
struct Driver : ::testing::Test, FastCase {
  // fast_parsing over the whole sample with its own baseline analysis.
  void parseAll() {
    // A vector of char gives one addressable byte per primitive, which vector<bool> cannot, so its
    // data can be passed as a bool array.
    std::vector<char> mask = all();
    FastStructure fs(sample.get(), &m.config, table.get(), nullptr);
    parser.fast_parsing(&m.config, sample.get(), &fs, table.get(), (bool *)mask.data(), n(),
                        false);
  }
  // Primitives that no cell of two primitives holds.
  std::vector<int> unpaired() {
    // Where the loop parses a region, each primitive ends up in a pair with a neighbour. A
    // primitive at which the region was cut is missing from those pairs, which makes this list the
    // trace of a split.
    std::vector<int> v;
    for (int p = 0; p < n(); p++)
      if (!inCellOfSize(2, p))
        v.push_back(p);
    return v;
  }
  Hypothesis *result() { return table->getMLH(m.config.mainGrammar->isInitSym); }
};

TEST_F(Driver, RegionsBelowTheLimitGoToTheLoop) {
  // With a "+" in the row, 11 primitives are parsed whole (the "+" pairs
  // with a neighbour), 12 are split at the "+" (it pairs with nothing).
  for (int count : {11, 12}) {
    std::vector<std::pair<const char *, float>> r(count, {"x", 0.9f});
    // At 12 primitives the cut at index 5 leaves 5 on the left and 6 on the right, and the size
    // check below shows that the parts were joined again.
    r[5] = {"+", 0.9f};
    build(rowOf(count), r);
    parseAll();
    if (count == 11)
      EXPECT_TRUE(unpaired().empty());
    else
      EXPECT_EQ(unpaired(), (std::vector<int>{5}));
    ASSERT_NE(result(), nullptr) << count;
    EXPECT_EQ(result()->cell->size, count);
  }
}

TEST_F(Driver, TheWholeSampleTakesTheStructurePathFromTwelvePrimitives) {
  for (int count : {11, 12}) {
    std::vector<std::pair<const char *, float>> r(count, {"x", 0.9f});
    r[5] = {"+", 0.9f};
    build(rowOf(count), r);
    // The same limit, reached through the entry that takes no mask and builds its own structure.
    parser.fast_parse_me(&m.config, sample.get(), table.get());
    EXPECT_EQ(unpaired().size(), count == 11 ? 0u : 1u) << count;
    ASSERT_NE(result(), nullptr) << count;
    EXPECT_EQ(result()->cell->size, count);
  }
}

TEST_F(Driver, LongRegionsWithoutSplitsAreCutAtASplitPoint) {
  struct Case {
    int count;
    float prob;
    bool cut;
  } cases[] = {
      {16, 0.9f, false}, // the loop
      {17, 0.9f, true},  // the long-expression path
      {17, 0.6f, false}, // no confident split point: the loop
  };
  for (const Case &c : cases) {
    // The row holds no operator, so only its length and the confidence of its symbols decide
    // whether it is cut.
    build(rowOf(c.count), std::vector<std::pair<const char *, float>>(c.count, {"x", c.prob}));
    parseAll();
    EXPECT_EQ(unpaired().size(), c.cut ? 1u : 0u) << c.count << " " << c.prob;
    ASSERT_NE(result(), nullptr);
    EXPECT_EQ(result()->cell->size, c.count);
  }
}

TEST_F(Driver, LinesAreParsedAndStacked) {
  for (int nLines : {2, 3}) {
    // Both layouts come to 12 primitives, the count from which the structure path is taken. Lines
    // start 300 apart and are 100 high, so a gap of 200 separates them.
    int perLine = nLines == 2 ? 6 : 4;
    std::vector<std::vector<int>> boxes;
    for (int l = 0; l < nLines; l++)
      for (auto &b : rowOf(perLine, 0, l * 300))
        boxes.push_back(b);
    build(boxes, std::vector<std::pair<const char *, float>>(boxes.size(), {"x", 0.9f}));
    std::vector<char> mask = all();
    parser.fast_structure_parse(&m.config, sample.get(), table.get(), (bool *)mask.data(), n());
    Hypothesis *r = result();
    ASSERT_NE(r, nullptr) << nLines;
    EXPECT_EQ(r->cell->size, n());
    ASSERT_NE(r->prod, nullptr);
    // In the test grammar the rules that stack a line on another line or on a stack have type C.
    // Three lines nest as the top line over a stack of two, and rows still counts 3.
    EXPECT_EQ(r->prod->tipo(), 'C') << nLines;
    EXPECT_EQ(r->rows, nLines);
    // The top line is the first child.
    EXPECT_EQ(r->childA->cell->size, perLine);
    // Boxes are added from the top line down, so primitive 0 belongs to the top line.
    EXPECT_TRUE(r->childA->cell->members[0]);
  }
}

TEST_F(Driver, InterruptStopsARecognitionOfAnySize) {
  build(rowOf(20), std::vector<std::pair<const char *, float>>(20, {"x", 0.9f}));
  // The interrupt is raised before the parse starts, so the parse must not clear it on entry.
  parser.interrupt();
  std::vector<char> mask = all();
  parser.fast_structure_parse(&m.config, sample.get(), table.get(), (bool *)mask.data(), n());
  // Single-symbol cells already exist from build, so the check starts at size 2.
  for (int s = 2; s <= n(); s++)
    EXPECT_EQ(table->get(s), nullptr) << s;
}

TEST(DriverGrammar, MultilineNeedsItsNonterminalsBeforeChangingTheMask) {
  std::string g = fastGrammar();
  size_t at = g.find("Multiline\nLTRmerge");
  // Ten characters are the name and its line break. The first edit takes it out of the nonterminal
  // list, the second out of the start symbols, and the loop then drops the rules that mention it.
  g.replace(at, 10, "");
  at = g.find("Multiline\nPTERM");
  g.replace(at, 10, "");
  std::string kept;
  for (size_t p = 0, e; p < g.size(); p = e + 1) {
    // Relies on the grammar text ending in a line break, so that a break is found for each line.
    e = g.find('\n', p);
    std::string line = g.substr(p, e - p);
    if (line.find("Multiline") == std::string::npos)
      kept += line + "\n";
  }
  FastCase f(kept);
  std::vector<std::vector<int>> boxes = rowOf(6);
  for (auto &b : rowOf(6, 0, 300))
    boxes.push_back(b);
  f.build(boxes, std::vector<std::pair<const char *, float>>(12, {"x", 0.9f}));
  ASSERT_EQ(f.m.config.mainGrammar->noTermIds.count("Multiline"), 0u);
  std::vector<char> mask = f.all();
  FastStructure fs(f.sample.get(), &f.m.config, f.table.get(), nullptr);
  // Two lines are found, so the refusal below comes from the absent nonterminal and not from a
  // lack of lines.
  ASSERT_EQ(fs.FSroot()->size(), 2u);
  EXPECT_FALSE(f.parser.fast_multiline_parsing(&f.m.config, f.sample.get(), &fs, f.table.get(),
                                               (bool *)mask.data(), 12));
  // A refusal leaves the mask whole and adds no pairs, so the same region can still be parsed
  // another way.
  for (char c : mask)
    EXPECT_TRUE(c);
  EXPECT_EQ(f.table->get(2), nullptr);
}

} // namespace
