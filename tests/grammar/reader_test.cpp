/*
 * Feeds small grammar texts to the Grammar constructor and checks what it builds, what it prints
 * to stderr and when it ends the process. A text runs through its sections in a fixed order:
 * non-terminal names, START, PTERM, PBIN and then optional dynamic sections. Many tests append
 * their own lines to a shared head that stops where the rules begin. Texts that load go through
 * ReaderTest::load, which leaves the warnings in err, while fatal ones run in the child process of
 * a death test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "grammar_test_util.h"
#include "math/grammar/grammar.h"
#include "math/table/cellcyk.h"

namespace {

// Ends at PBIN, so rule lines can be appended directly. Ids follow the order of declaration: Exp
// 0, Num 1, Let 2.
const std::string kHead = "Exp\nNum\nLet\nSTART\nExp\nPTERM\n"
                          "0.5 Num 1 <mn>1</mn>\n0.5 Let x <mi>x</mi>\nPBIN\n";
// The nine tokens of a rule line: probability, type, parent, two children, template, merge letter,
// reading order with relation, and io letters.
const std::string kRule = "0.5 H Exp Num Let \"<mrow>$1$2</mrow>\" M A-rig-B AB\n";

class ReaderTest : public ::testing::Test {
protected:
  TestConfig cfg;
  std::string err;
  // Keeps the stderr text of this load in err, replacing that of the one before, so check err
  // before loading again.
  std::unique_ptr<Grammar> load(const std::string &text) {
    testing::internal::CaptureStderr();
    std::unique_ptr<Grammar> g(new Grammar(text.c_str(), &cfg));
    err = testing::internal::GetCapturedStderr();
    return g;
  }
  int id(Grammar *g, const char *name) {
    auto it = g->noTermIds.find(name);
    return it == g->noTermIds.end() ? -1 : it->second;
  }
};

TEST_F(ReaderTest, SectionsAndFields) {
  // Besides the fields, the text tries the reader's tolerance: a comment, words after a name, a
  // blank line, spaces and a carriage return after START, repeated blanks between tokens, escaped
  // quotes in a template, and a last line without a line feed.
  auto g = load("# comment\nExp extra words\nNum\n\nLet\nSTART   \r\nExp\nPTERM\n"
                "0.25 Num 1 <mn>1</mn>\n"
                "0.27368420 Let \\pi <mi mathvariant=\"normal\">&#x3C0;</mi>\n"
                "PBIN\n"
                "Begin Category Fraction\n"
                "0.51000000  V  Exp Num Let   \"<mfrac bevelled=\\\"true\\\"><mrow/>$2</mfrac>\" A A-rig-B AB\n"
                "End Category Fraction\n"
                "1 Hc Exp Exp Num \"$1$2\" M A-rig-B AB\n"
                "1 Hu Exp Num Exp \"$1$2\" M A-rig-B AB\n"
                "1 Fa Exp Num Let \"$1$2\" C B-abo-A BB\n"
                "1 Fb Exp Let Num \"$1$2\" C B-abo-A BB");
  EXPECT_EQ(err, "");
  ASSERT_EQ(g->noTermIds.size(), 3u);
  EXPECT_EQ(id(g.get(), "Exp"), 0);
  EXPECT_EQ(id(g.get(), "Let"), 2);
  EXPECT_TRUE(g->isInitSym[0]);
  EXPECT_FALSE(g->isInitSym[1]);

  ASSERT_EQ(g->termRules.size(), 2u);
  ProductionT *let = g->termRules[1];
  EXPECT_STREQ(let->getTeX(cfg.keyClase("\\pi")),
               "<mi mathvariant=\"normal\">&#x3C0;</mi>");
  EXPECT_EQ(let->getMLtype(cfg.keyClase("\\pi")), 'x');
  EXPECT_FLOAT_EQ(g->termRules[0]->getPrior(cfg.keyClase("1")), logf(0.25f));

  ASSERT_EQ(g->rulesV.size(), 1u);
  ProductionB *v = g->rulesV[0];
  EXPECT_STREQ(v->get_outstr(), "<mfrac bevelled=\"true\"><mrow/>$2</mfrac>");
  EXPECT_EQ(v->getCategory(), "Fraction");
  EXPECT_EQ(v->merges, 'A');
  // The seven characters A-rig-B are kept as three bytes: the first letter, the relation code, 0
  // for rig, and the last letter.
  EXPECT_EQ(v->ngramRelation[0], 'A');
  EXPECT_EQ(v->ngramRelation[1], 0);
  EXPECT_EQ(v->ngramRelation[2], 'B');
  EXPECT_FLOAT_EQ(v->prior, logf(0.51f));

  ASSERT_EQ(g->rulesH.size(), 2u);
  // H, Hc and Hu share one list; the suffix is kept as a flag of the rule: Hc allows columns, Hu
  // is unconstrained. Fa and Fb likewise share rulesVe and differ in which child is the reference.
  auto *hc = static_cast<ProductionH *>(g->rulesH[0]);
  auto *hu = static_cast<ProductionH *>(g->rulesH[1]);
  EXPECT_TRUE(hc->areColumnsAllowed());
  EXPECT_FALSE(hc->isUnconstrained());
  EXPECT_TRUE(hu->isUnconstrained());
  EXPECT_EQ(hc->getCategory(), "");
  EXPECT_EQ(hc->prior, 0.0f);
  ASSERT_EQ(g->rulesVe.size(), 2u);
  EXPECT_TRUE(static_cast<ProductionVe *>(g->rulesVe[0])->referenceIsFirst());
  EXPECT_FALSE(static_cast<ProductionVe *>(g->rulesVe[1])->referenceIsFirst());
  EXPECT_EQ(g->rulesVe[0]->tipo(), 'e');
}

TEST_F(ReaderTest, KeywordsMatchOnlyWholeTrimmedLines) {
  // The leading space stops the first START from being the keyword. It is read as a non-terminal
  // name, trimmed, with id 1, and the next line opens the section.
  auto g = load("Exp\n START\nSTART\nExp\nPTERM\nPBIN\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g->noTermIds.size(), 2u);
  EXPECT_EQ(id(g.get(), "START"), 1);
  // A keyword out of its order is an ordinary line.
  auto h = load("Exp\nPBIN\nSTART\nExp\n");
  EXPECT_EQ(id(h.get(), "PBIN"), 1);
}

TEST_F(ReaderTest, WarningsAndTheirEffects) {
  const int pi = cfg.keyClase("\\pi");
  // Expected stderr, number of rulesH entries and number of classes with a terminal text. The rule
  // with probability 1.5 has the unknown type zz, which would end the process, so the probability
  // must be tested before the type. A redefined terminal counts as one class, and the category
  // warnings do not drop the rule that follows.
  const struct {
    const char *name;
    std::string text;
    std::string stderrText;
    size_t rulesH, termClasses;
  } cases[] = {
      {"well-formed head", kHead, "", 0, 2},
      {"terminal probability 0", "Num\nSTART\nPTERM\n0 Num 1 <mn>1</mn>\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 0},
      {"terminal probability 1.5", "Num\nSTART\nPTERM\n1.5 Num 1 <mn>1</mn>\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 0},
      {"terminal probability negative", "Num\nSTART\nPTERM\n-0.5 Num 1 <mn>1</mn>\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 0},
      {"terminal without a number", "Num\nSTART\nPTERM\nNum 1 <mn>1</mn>\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 0},
      {"terminal probability 1", "Num\nSTART\nPTERM\n1 Num 1 <mn>1</mn>\n", "", 0, 1},
      {"rule probability 0", kHead + "0 H Exp Num Let \"x\" M A-rig-B AB\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 2},
      {"rule probability 1.5", kHead + "1.5 zz Exp Num Let \"x\" M A-rig-B AB\n",
       "WARNING: Rule probability must be in ]0 1] (production ignored)\n", 0, 2},
      {"rule probability 1", kHead + "1 H Exp Num Let \"x\" M A-rig-B AB\n", "", 1, 2},
      {"unknown relation name", kHead + "0.5 H Exp Num Let \"x\" M A-xyz-B AB\n",
       "WARNING: 3g-relation 'xyz'\n", 1, 2},
      {"duplicated non-terminal", "Exp\nNum\nExp\nLet\nSTART\nPTERM\nPBIN\n",
       "WARNING! duplicated nonterminal 'Exp'\n", 0, 0},
      {"unknown class", "Num\nSTART\nPTERM\n0.5 Num foo <mn>1</mn>\n",
       "WARNING: Class 'foo' doesn't appear in symbols database\n"
       "ERROR: Num -> foo (id < 0)\n", 0, 0},
      {"terminal redefined",
       "Num\nSTART\nPTERM\n0.5 Num \\pi <mi>p</mi>\n0.25 Num \\pi <mi>q</mi>\n",
       "WARNING: Terminal " + std::to_string(pi) + " redefined with label '<mi>q</mi>'\n",
       0, 1},
      {"category opened twice",
       kHead + "Begin Category A\nBegin Category B\n" + kRule + "End Category B\n",
       "Warning: unexpected category beginning\n", 1, 2},
      {"category closed with another name",
       kHead + "Begin Category A\nEnd Category B\n" + kRule,
       "Warning: unexpected category in grammar\n", 1, 2},
      {"category closed while none is open", kHead + "End Category B\n" + kRule,
       "Warning: unexpected category in grammar\n", 1, 2},
  };
  for (const auto &c : cases) {
    auto g = load(c.text);
    EXPECT_EQ(err, c.stderrText) << c.name;
    EXPECT_EQ(g->rulesH.size(), c.rulesH) << c.name;
    size_t classes = 0;
    for (ProductionT *t : g->termRules)
      for (int k = 0; k < t->nClases; k++)
        classes += t->getTeX(k) != nullptr;
    EXPECT_EQ(classes, c.termClasses) << c.name;
  }
}

TEST_F(ReaderTest, CategoryStateAfterWarnings) {
  // The second Begin replaces A by B although it warns, and an End under a wrong name still closes
  // the category, so the second rule has none.
  auto g = load(kHead + "Begin Category A\nBegin Category B\n" + kRule +
                "End Category C\n" + kRule);
  ASSERT_EQ(g->rulesH.size(), 2u);
  EXPECT_EQ(g->rulesH[0]->getCategory(), "B");
  EXPECT_EQ(g->rulesH[1]->getCategory(), "");
  EXPECT_EQ((int)(signed char)g->rulesH[0]->ngramRelation[1], 0);
  auto h = load(kHead + "0.5 H Exp Num Let \"x\" M A-xyz-B AB\n"
                        "0.5 H Exp Num Let \"x\" M A-non-B AB\n");
  EXPECT_EQ(err, "WARNING: 3g-relation 'xyz'\n");
  EXPECT_EQ((int)(signed char)h->rulesH[0]->ngramRelation[1], 127);
  EXPECT_EQ((int)(signed char)h->rulesH[1]->ngramRelation[1], 127);
}

TEST_F(ReaderTest, QuotedTokens) {
  // A closing quote ends the token even with M right behind it, and a backslash that does not
  // precede a quote is kept. Empty quotes still count as one of the nine tokens. A quote inside a
  // token that did not start with one is an ordinary character.
  auto g = load(kHead +
                "0.5 H Exp Num Let \"<mo>\\x</mo>\"M A-rig-B AB\n"
                "0.5 H Exp Num Let \"\" M A-rig-B AB\n"
                "0.5 H Exp Num Let a\"b M A-rig-B AB\n");
  EXPECT_EQ(err, "");
  ASSERT_EQ(g->rulesH.size(), 3u);
  EXPECT_STREQ(g->rulesH[0]->get_outstr(), "<mo>\\x</mo>");
  EXPECT_EQ(g->rulesH[0]->merges, 'M');
  EXPECT_STREQ(g->rulesH[1]->get_outstr(), "");
  EXPECT_STREQ(g->rulesH[2]->get_outstr(), "a\"b");
}

TEST_F(ReaderTest, LineOfExactlyTheBufferSizeIsRead) {
  // 19 characters, 983 x and 14 more make 1016; the padding adds 7 to reach 1023.
  std::string line1023 = "0.5 H Exp Exp Exp \"" + std::string(983, 'x') +
                         "\" M A-rig-B AB";
  // Pad the template so the rule line is exactly 1023 characters.
  line1023.insert(line1023.find('"') + 1, std::string(1023 - line1023.size(), 'y'));
  ASSERT_EQ(line1023.size(), 1023u);
  auto g = load("Exp\nSTART\nPTERM\nPBIN\n" + line1023 +
                "\nDYNAMIC_STATES\nExp\nDYNAMIC_TRANSITIONS\nExp => Exp\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g->rulesH.size(), 1u);
  EXPECT_TRUE(g->isDynamicState(0));
}

TEST(ReaderLongLineDeathTest, LongerLineIsRefused) {
  TestConfig cfg;
  // 19 + 991 + 14 = 1024, one character above the limit.
  std::string line = "0.5 H Exp Exp Exp \"" + std::string(991, 'x') + "\" M A-rig-B AB";
  ASSERT_EQ(line.size(), 1024u);
  std::string text = "Exp\nSTART\nPTERM\nPBIN\n" + line + "\n";
  EXPECT_EXIT(Grammar(text.c_str(), &cfg), testing::ExitedWithCode(255),
              "^Error: Grammar line longer than 1023 characters\n$");
}

TEST_F(ReaderTest, LastLineWithoutLineFeed) {
  auto g = load(kHead + "0.5 V Exp Num Let \"<mfrac>$1$2</mfrac>\" C A-bel-B AB");
  EXPECT_EQ(g->rulesV.size(), 1u);
  auto h = load(kHead + kRule + "#END");
  EXPECT_EQ(h->rulesH.size(), 1u);
}

TEST_F(ReaderTest, RuleListsTablesAndNames) {
  // The rule whose parent and children are all _DYNAMIC_HYP_ goes to dynamicRule, and neither
  // rulesH nor tableH holds it. The R rule with that name for just one child is an ordinary rule.
  // Exp stands twice under START and is kept twice, hence three initSyms.
  auto g = load("Exp\nNum\nLet\n_DYNAMIC_HYP_\nSTART\nExp\nNum\nExp\nPTERM\nPBIN\n"
                "0.5 H Exp Num Let \"a\" M A-rig-B AB\n"
                "0.5 Hu _DYNAMIC_HYP_ _DYNAMIC_HYP_ _DYNAMIC_HYP_ \"<mrow>$1$2</mrow>\" M A-rig-B AB\n"
                "0.5 H Exp Num Num \"b\" M A-rig-B AB\n"
                "0.5 H Exp Num Let \"c\" M A-rig-B AB\n"
                "0.5 H Exp Let Num \"d\" M A-rig-B AB\n"
                "0.5 R Exp Let Let \"e\" C A-cel-B AB\n"
                "0.5 R Exp _DYNAMIC_HYP_ Let \"f\" C A-cel-B AB\n"
                "0.5 SSE Exp Num Let \"g\" C A-sup-B AB\n");
  EXPECT_EQ(err, "");
  ASSERT_NE(g->dynamicRule, nullptr);
  EXPECT_TRUE(static_cast<ProductionH *>(g->dynamicRule)->isUnconstrained());
  EXPECT_EQ(g->rulesH.size(), 4u);
  EXPECT_EQ(g->rulesRow.size(), 2u);
  EXPECT_EQ(g->rulesSSE.size(), 1u);
  EXPECT_EQ(g->initSyms.size(), 3u);
  EXPECT_TRUE(g->isInitSym[0] && g->isInitSym[1] && !g->isInitSym[2]);
  EXPECT_STREQ(g->key2str(3), "_DYNAMIC_HYP_");
  EXPECT_STREQ(g->key2str(-1), "NULL");
  EXPECT_STREQ(g->key2str(4), "NULL");
  const int N = 4;
  // The tables are indexed by first child times N plus second child: 3 * 4 + 3 = 15 for the
  // dynamic pair, 3 * 4 + 2 = 14 for rule f.
  EXPECT_TRUE(g->tableH[3 * N + 3].empty());
  EXPECT_EQ(g->tableRow[3 * N + 2].size(), 1u);

  // Lookup for two cells: buckets (x1,y1), (x1,y2), (x2,y1), (x2,y2) in text
  // order, after what the list held before.
  CellCYK a(N, 1), b(N, 1), empty(N, 1);
  // The pairs are visited as (1,2), (1,1), (2,2), (2,1). They hold a and c, then b, then nothing
  // in tableH, then d, which gives acbd. The null put in out first shows that getRules appends.
  a.noTermList = {1, 2};
  b.noTermList = {2, 1};
  std::vector<ProductionB *> out = {nullptr};
  g->getRules(g->tableH, &a, &b, &out);
  std::string order;
  for (ProductionB *r : out)
    order += r ? r->get_outstr() : "-";
  EXPECT_EQ(order, "-acbd");
  std::vector<ProductionB *> none;
  g->getRules(g->tableH, &empty, &b, &none);
  g->getRules(g->tableH, &a, &empty, &none);
  EXPECT_TRUE(none.empty());
}

TEST_F(ReaderTest, NoDynamicSections) {
  auto g = load(kHead + kRule);
  EXPECT_EQ(g->dynamicRule, nullptr);
  // The range goes one below the ids and past the declared 0 to 2. Without dynamic sections no id
  // is a state and reduction gives back its argument.
  for (int nt = -1; nt < 5; nt++) {
    EXPECT_FALSE(g->isDynamicState(nt));
    EXPECT_EQ(g->getReducedNonterm(nt), nt);
  }
  EXPECT_EQ(g->dynProds->nStates, 0);
}

struct FatalCase {
  const char *name;
  std::string text;
  std::string message;
};

class ReaderDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(ReaderDeathTest, EndsTheProcess) {
  const FatalCase &c = GetParam();
  TestConfig cfg;
  // The pattern is anchored at both ends, so the message must be all that stderr holds; a warning
  // before it would fail the case. literal escapes brackets and dots in the messages.
  EXPECT_EXIT(Grammar(c.text.c_str(), &cfg), testing::ExitedWithCode(255),
              "^" + literal(c.message) + "$");
}

// Must stand after kHead and kRule: these constants are initialised in the order they are defined,
// and this one is built from the other two.
const std::string kDyn = kHead + kRule + "DYNAMIC_STATES\nNum\nLet\n";

// In the rule section a line of tabs is not taken as blank: it has no tokens and is refused like a
// line with eight.
INSTANTIATE_TEST_SUITE_P(
    Fatal, ReaderDeathTest,
    ::testing::Values(
        FatalCase{"eight tokens", kHead + "0.5 H Exp Num Let \"x\" M A-rig-B\n",
                  "Error: Grammar not valid (PBIN)\n"},
        FatalCase{"ten tokens", kHead + "0.5 H Exp Num Let \"x\" M A-rig-B AB x\n",
                  "Error: Grammar not valid (PBIN)\n"},
        FatalCase{"tabs only", kHead + "\t\t\n", "Error: Grammar not valid (PBIN)\n"},
        FatalCase{"three tokens, no category", kHead + "Begin Section A\n",
                  "Error: Grammar not valid (PBIN)\n"},
        FatalCase{"lower-case type", kHead + "0.5 h Exp Num Let \"x\" M A-rig-B AB\n",
                  "Error: Binary rule type 'h' nor valid\n"},
        FatalCase{"relation of eight characters",
                  kHead + "0.5 H Exp Num Let \"x\" M A-rig-BB AB\n",
                  "Error in production ng-re property\n"},
        FatalCase{"relation letters that name no order",
                  kHead + "0.5 H Exp Num Let \"x\" M A-rig-A AB\n",
                  "Error in production ng-re property\n"},
        FatalCase{"io of three characters",
                  kHead + "0.5 H Exp Num Let \"x\" M A-rig-B ABA\n",
                  "Error in production ng-io property\n"},
        FatalCase{"io letter that names no child",
                  kHead + "0.5 H Exp Num Let \"x\" M A-rig-B AX\n",
                  "Error in production ng-io property\n"},
        FatalCase{"unknown merge letter",
                  kHead + "0.5 H Exp Num Let \"x\" X A-rig-B AB\n",
                  "Error: Unrecognized option 'X' in merge regions\n"},
        FatalCase{"undeclared child", kHead + "0.5 Sup Exp Num Foo \"x\" A A-sup-B AB\n",
                  "Grammar err[Rule: Non-terminal 'Foo' not defined.]\n"},
        FatalCase{"undeclared start symbol", "Exp\nSTART\nFoo\n",
                  "Grammar err[addInitSym: Non-terminal 'Foo' not defined.]\n"},
        FatalCase{"undeclared terminal non-terminal",
                  "Exp\nSTART\nPTERM\n0.5 Foo 1 <mn>1</mn>\n",
                  "Grammar err[addTerminal: Non-terminal 'Foo' not defined.]\n"},
        FatalCase{"undeclared dynamic state", kHead + "DYNAMIC_STATES\nFoo\n",
                  "Grammar err[addDynamicState: 'Foo' not defined.]\n"},
        FatalCase{"undeclared transition source",
                  kDyn + "DYNAMIC_TRANSITIONS\nFoo\n",
                  "Grammar err[addDynamicTransition: 'Foo' not defined.]\n"},
        FatalCase{"undeclared follower",
                  kDyn + "DYNAMIC_TRANSITIONS\nNum => Let Foo\n",
                  "Grammar err[addDynamicTransition: 'Foo' not defined.]\n"},
        FatalCase{"undeclared reduction name",
                  kDyn + "DYNAMIC_TRANSITIONS\nDYNAMIC_REDUCTIONS\nNum Let => Bar\n",
                  "Grammar err[addDynamicReductionRule: 'Bar' not defined.]\n"}),
    [](const ::testing::TestParamInfo<FatalCase> &info) {
      // gtest takes letters, digits and underscores in these names, so other characters become _:
      // eight tokens turns into eight_tokens.
      std::string n;
      for (char ch : std::string(info.param.name))
        n += isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(ReaderDeathTest2, NullTextIsFatal) {
  TestConfig cfg;
  EXPECT_EXIT(Grammar(nullptr, &cfg), testing::ExitedWithCode(255),
              "^Error loading grammar\n$");
}

} // namespace
