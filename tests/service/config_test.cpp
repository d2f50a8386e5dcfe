/*
 * Checks the symbol tables and settings that the online and printed configurations hold. A class
 * index leads to a name and back, a client's symbol text leads to a class name, and the split
 * tests and prior scores work on the index. Most table tests read one shared configuration; tests
 * that change a configuration build their own. The last groups cover how the printed configuration
 * borrows models and how a grammar is chosen for a sample.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "math/service/handconfig.h"
#include "math/service/handconfig_off_printed.h"
#include "math/service/handconfig_online.h"
#include "math/sample/sample_online.h"
#include "platform/resource.h"

ZORVI_RESOURCE(math_symbols);
ZORVI_RESOURCE(sym_encodings);

namespace {

// Built on first use and then shared by the tests in this file, so callers must only read from it;
// a change would show up in later tests.
HandConfigOnline &config() {
  static HandConfigOnline c;
  return c;
}

TEST(EmbeddedLists, AreLineFeedSeparatedWithoutFinalLineEnd) {
  struct Case {
    const char *name;
    std::string text;
    size_t lines;
  } cases[] = {
      {"math_symbols", std::string(res_math_symbols, res_math_symbols_size), 178},
      {"sym_encodings", std::string(res_sym_encodings, res_sym_encodings_size), 176},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.text.empty());
    EXPECT_EQ(c.text.find('\r'), std::string::npos);
    EXPECT_NE(c.text.back(), '\n');
    // Without a final line end the last line has no line feed of its own, so 178 lines hold 177
    // line feeds.
    size_t lfs = 0;
    for (char ch : c.text) lfs += ch == '\n';
    EXPECT_EQ(lfs + 1, c.lines);
  }
}

TEST(ClassTable, KnownIndices) {
  HandConfig &c = config();
  EXPECT_EQ(c.getNClases(), 178);
  EXPECT_EQ(c.keyClase("|"), 0);
  EXPECT_EQ(c.keyClase("none"), 98);
  EXPECT_EQ(c.getNoneKey(), 98);
  EXPECT_EQ(c.strClase(98), "none");
  EXPECT_EQ(c.keyClase(std::string("mol")), 177);
  EXPECT_EQ(c.keyClase("\\alpha"), 18);
  // The round trip also proves that names are unique: a name listed twice would come back with the
  // same index for both places, and one of them would fail.
  for (int i = 0; i < c.getNClases(); i++) ASSERT_EQ(c.keyClaseNoWarn(c.strClase(i)), i);
}

TEST(ClassTable, UnknownNamesWarnOnlyThroughKeyClase) {
  HandConfig &c = config();
  const std::string warning = "WARNING: Class 'Equal' doesn't appear in symbols database\n";

  // Both overloads of keyClase must print the warning, hence two copies of it. A capture has to be
  // fetched before the next one starts, because googletest allows one stderr capture at a time.
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.keyClase("Equal"), -1);
  EXPECT_EQ(c.keyClase(std::string("Equal")), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning + warning);

  testing::internal::CaptureStderr();
  EXPECT_EQ(c.keyClaseNoWarn("Equal"), -1);
  EXPECT_EQ(c.keyClaseNoWarn(std::string("equal ")), -1);
  EXPECT_FALSE(c.checkClase("Equal"));
  EXPECT_FALSE(c.checkClase(""));
  EXPECT_TRUE(c.checkClase("equal"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Several texts may lead to one class: U+03C6 and U+03D5 both give \phi, and the apostrophe and
// U+2032 both give \prime. Three full stops and the single ellipsis character stay different
// classes.
TEST(SymbolEncodings, ClientTextsToClassNames) {
  HandConfig &c = config();
  struct Case {
    const char *text, *clase;
  } cases[] = {
      {"=", "equal"},        {"\xcf\x86", "\\phi"},    {"\xcf\x95", "\\phi"},
      {"'", "\\prime"},      {"\xe2\x80\xb2", "\\prime"}, {"...", "dots"},
      {"\xe2\x80\xa6", "\\ldots"}, {",", "comma"},      {";", "semicolon"},
      {"7", "7"},            {"Q", "Q"},               {"mol", "mol"},
      {"\xf0\x9d\x95\x80", "mathsetI"}, {"\xe2\x8f\x9c", "toppar"},
  };
  testing::internal::CaptureStderr();
  for (const Case &k : cases) EXPECT_EQ(c.getSymbolEncoding(k.text), k.clase) << k.text;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(c.getSymbolEncoding("?"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: cannot find encoding of symbol '?'\n");
}

// The numbers fit together: 178 classes less the four without a text leave 174 targets, and the
// 176 texts exceed that by two, one extra each for \phi and \prime.
TEST(SymbolEncodings, CoverEveryClassButFour) {
  HandConfig &c = config();
  EXPECT_EQ(c.symEncodings.size(), 176u);
  std::set<std::string> targets;
  for (const auto &e : c.symEncodings) {
    EXPECT_TRUE(c.checkClase(e.second.c_str())) << e.first << " -> " << e.second;
    targets.insert(e.second);
  }
  std::set<std::string> missing;
  for (const std::string &n : c.claseNames)
    if (!targets.count(n)) missing.insert(n);
  EXPECT_EQ(missing, (std::set<std::string>{"2orz", "9orq", "cdots", "none"}));
}

// Blanks, tabs and line feeds all separate tokens, and line ends do not delimit pairs. The second
// pair for = replaces other with last, and odd has no partner, so it is ignored. Only @@ is a new
// key, which is why the size grows by one. A separate configuration keeps these edits out of the
// shared one.
TEST(SymbolEncodings, PairsReadTwoTokensAtATime) {
  HandConfigOffPrinted c;
  char text[] = "=  other\n\t@@ y\nx X\n= last odd";
  c.setSymbolEncodings(text);
  EXPECT_EQ(c.symEncodings.at("="), "last");
  EXPECT_EQ(c.symEncodings.at("@@"), "y");
  EXPECT_EQ(c.symEncodings.at("x"), "X");
  EXPECT_EQ(c.symEncodings.count("odd"), 0u);
  EXPECT_EQ(c.symEncodings.size(), 176u + 1u);
}

// Runs one of the split tests over the whole class table and returns the names it accepts, so a
// test can compare the full set and notice extra classes as well as lost ones.
std::set<std::string> classesWhere(bool (HandConfig::*test)(int)) {
  HandConfig &c = config();
  std::set<std::string> names;
  for (int i = 0; i < c.getNClases(); i++)
    if ((c.*test)(i)) names.insert(c.strClase(i));
  return names;
}

// The bar is in both fence sets because the same sign opens and closes. \Rightarrow splits an
// expression but is not in the arrow set.
TEST(SplitSymbols, ClassSets) {
  EXPECT_EQ(classesWhere(&HandConfig::ltr_split_symbols),
            (std::set<std::string>{"+", "-", "\\pm", "equal", "\\equiv", "\\neq", "\\approx",
                                   "\\gt", "\\geq", "\\lt", "\\leq", "\\div", "\\rightarrow",
                                   "\\Rightarrow", "\\leftarrow", "\\rightleftarrows",
                                   "\\rightleftharpoons", "comma"}));
  EXPECT_EQ(classesWhere(&HandConfig::ltr_split_arrow_symbol),
            (std::set<std::string>{"\\rightarrow", "\\leftarrow", "\\rightleftarrows",
                                   "\\rightleftharpoons"}));
  EXPECT_EQ(classesWhere(&HandConfig::ltr_split_openfence_symbol),
            (std::set<std::string>{"lpar", "lbrace", "lbracket", "|"}));
  EXPECT_EQ(classesWhere(&HandConfig::ltr_split_closefence_symbol),
            (std::set<std::string>{"rpar", "rbrace", "rbracket", "|"}));
}

// A split symbol need not have a prior: equal is in the split set above and still scores 0, while
// \int scores 0.25 without being in it.
TEST(SplitSymbols, PriorScores) {
  HandConfig &c = config();
  struct Case {
    const char *name;
    float score;
  } cases[] = {{"+", 0.5f},     {"\\pm", 0.5f},  {"comma", 1.5f}, {"|", 0.25f},
               {"\\int", 0.25f}, {"\\sum", 0.25f}, {"rbracket", 0.25f},
               {"\\prod", 0.4f}, {"a", 0.0f},     {"equal", 0.0f}, {"none", 0.0f}};
  for (const Case &k : cases)
    EXPECT_EQ(c.ltr_split_symbols_prior_score(c.keyClase(k.name)), k.score) << k.name;
}

TEST(Configurations, ModeParameters) {
  HandConfigOnline on;
  HandConfigOffPrinted off;
  EXPECT_EQ(on.getNClases(), 178);
  EXPECT_EQ(off.getNClases(), 178);
  EXPECT_EQ(on.nPrimAsKey, 12);
  EXPECT_EQ(off.nPrimAsKey, 4);
  EXPECT_EQ(on.getMaxPrimitives(), 4);
  EXPECT_EQ(on.cykLimit, off.cykLimit);
  EXPECT_EQ(on.minTallFenceHeight, 4.25f);
  EXPECT_EQ(on.pruneBeam, 1e-08f);
  EXPECT_EQ(on.restrictedGrammar, nullptr);
}

// Distinct addresses standing in for models; never dereferenced, and the
// pointers are cleared again before the configurations are destroyed.
template <typename T> T *fake(int &slot) { return reinterpret_cast<T *>(&slot); }

TEST(Configurations, PrintedBorrowsTheOnlineModels) {
  // Left uninitialised on purpose, since only the addresses are used.
  int slots[6];
  HandConfigOnline on;
  HandConfigOffPrinted off;
  on.durModel = fake<DurationModel>(slots[0]);
  on.segModel = fake<SegmentationModel>(slots[1]);
  on.mainGrammar = fake<Grammar>(slots[2]);
  on.spaRel = fake<SpaRel>(slots[3]);
  on.trigramModel = fake<TriGrams>(slots[4]);
  on.restrictedGrammar = fake<Grammar>(slots[5]);
  off.loadSharedResources(&on);
  EXPECT_EQ(off.getDurationModel(), on.durModel);
  EXPECT_EQ(off.getSegmentationModel(), on.segModel);
  EXPECT_EQ(off.getGrammar(nullptr), on.mainGrammar);
  EXPECT_EQ(off.getSpatialRelations(), on.spaRel);
  EXPECT_EQ(off.getTrigrams(), on.trigramModel);

  // Already shared: a second call changes nothing.
  DurationModel *before = off.durModel;
  // Clearing the online pointer shows that the second call does not copy again: the printed
  // configuration keeps its old address. It also serves as the clean-up for this field, so it is
  // absent from the list at the end.
  on.durModel = nullptr;
  off.loadSharedResources(&on);
  EXPECT_EQ(off.durModel, before);

  SampleOnline restricted("[]");
  restricted.set_grammar("quorvinta");
  SampleOnline other("[]");
  other.set_grammar("quorvinta ");
  // The same object gives different grammars depending on the static type of the call: through
  // HandConfig the restricted grammar is not considered, through HandConfigOnline it is. The name
  // must match exactly, so a trailing blank selects the main grammar, as does a null sample.
  HandConfig *base = &on;
  EXPECT_EQ(base->getGrammar(&restricted), on.mainGrammar);
  EXPECT_EQ(on.getGrammar(&restricted), on.restrictedGrammar);
  EXPECT_EQ(on.getGrammar(&other), on.mainGrammar);
  EXPECT_EQ(on.getGrammar(nullptr), on.mainGrammar);

  on.segModel = nullptr;
  on.mainGrammar = on.restrictedGrammar = nullptr;
  on.spaRel = nullptr;
  on.trigramModel = nullptr;
  off.durModel = nullptr;
  off.segModel = nullptr;
  off.mainGrammar = nullptr;
  off.spaRel = nullptr;
  off.trigramModel = nullptr;
}

TEST(ConfigurationsDeathTest, NonPositiveMaxPrimitivesEndsTheProcess) {
  HandConfigOnline on;
  on.setMaxPrimitives(7);
  EXPECT_EQ(on.getMaxPrimitives(), 7);
  // The call runs in a child process, so its exit does not end the test run. The message is a
  // regular expression, hence the escaped brackets.
  EXPECT_EXIT(on.setMaxPrimitives(0), testing::ExitedWithCode(255),
              "ERROR\\[HandConfig::setMaxPrimitives\\] wrong argument");
}

} // namespace
