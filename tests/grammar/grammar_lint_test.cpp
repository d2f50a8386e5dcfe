// Checks of the two shipped grammar texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "grammar_test_util.h"
#include "math/grammar/grammar.h"
#include "platform/resource.h"

ZORVI_RESOURCE(grammar);
ZORVI_RESOURCE(grammar_quorvinta);

namespace {

// Class names for which the main text must have no terminal line. CoversEveryClassButFour checks
// both ways: a class missing from the text must stand here, and a line added for one of these
// fails the test until the name is taken out.
const char *const kNoTerminalLine[] = {"2orz", "9orq", "cdots", "none"};
// The exact set of classes with terminal lines in the restricted text, compared for equality, so a
// line added to or dropped from that text needs the same change here and in the expected count of
// 67.
const char *const kRestrictedClasses[] = {
    "-", "\\frac", "!", "+", "0", "3", "4", "5", "6", "7", "8", "9", "A",
    "\\alpha", "b", "B", "\\cos", "d", "\\Delta", "\\div", "e", "E", "equal",
    "\\exists", "F", "\\forall", "\\gamma", "\\geq", "\\gt", "h", "i", "I",
    "\\in", "\\infty", "\\int", "j", "k", "L", "\\lambda", "lbrace", "\\leq",
    "\\lim", "\\log", "lpar", "\\lt", "M", "N", "\\neq", "P", "\\phi", "\\pi",
    "\\pm", "R", "rbrace", "\\rightarrow", "rpar", "\\sin", "\\sqrt", "\\sum",
    "t", "T", "\\tan", "\\theta", "w", "x", "y", "z"};

// Well-formed XML fragment: parsed inside a root element.
bool wellFormed(const std::string &fragment, std::string *why) {
  // The root element lets bare text such as equal, or several siblings, parse; rapidxml expects a
  // tag at the top level.
  std::string doc = "<r>" + fragment + "</r>";
  // rapidxml parses in place, so it needs a writable, zero-terminated copy that lives as long as
  // the document.
  std::vector<char> buf(doc.begin(), doc.end());
  buf.push_back('\0');
  rapidxml::xml_document<> d;
  try {
    d.parse<0>(buf.data());
  } catch (const rapidxml::parse_error &e) {
    *why = e.what();
    return false;
  }
  return true;
}

// No double quote outside an attribute value, no backslash, no control
// character.
bool plainText(const std::string &s, std::string *why) {
  // inTag is true between < and >, and quote holds the character that opened the attribute value,
  // or 0. A > or the other kind of quote inside a value therefore changes nothing: in b="x>y" the
  // > does not end the tag.
  bool inTag = false;
  char quote = 0;
  for (unsigned char c : s) {
    // The control and backslash tests come before the quote state is looked at, so both are
    // refused inside attribute values too.
    if (c < 0x20 || c == 0x7f) {
      *why = "control character";
      return false;
    }
    if (c == '\\') {
      *why = "backslash";
      return false;
    }
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (inTag) {
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '>')
        inTag = false;
    } else if (c == '<') {
      inTag = true;
    } else if (c == '"') {
      *why = "double quote outside an attribute value";
      return false;
    }
  }
  return true;
}

// Fills a template as printOut would, with a small element in place of the first $1 and the first
// $2, so that wellFormed judges the finished shape. A second $1 stays as text, as it does in
// printOut.
std::string expand(const std::string &tpl) {
  std::string s = tpl;
  for (const char *ph : {"$1", "$2"}) {
    size_t at = s.find(ph);
    if (at != std::string::npos)
      s.replace(at, 2, "<mi>a</mi>");
  }
  return s;
}

// Collects bare pointers from the grammar's rule lists; use them while g lives. A list missing
// here would make the count in LoadsSilentlyAndWhole fall short and leave its rules unchecked.
std::vector<ProductionB *> allRules(Grammar *g) {
  std::vector<ProductionB *> all;
  for (auto *l : {&g->rulesH, &g->rulesSup, &g->rulesSub, &g->rulesV,
                  &g->rulesVe, &g->rulesIns, &g->rulesLsup, &g->rulesLsub,
                  &g->rulesSSE, &g->rulesLSSE, &g->rulesCol, &g->rulesRow})
    all.insert(all.end(), l->begin(), l->end());
  if (g->dynamicRule)
    all.push_back(g->dynamicRule);
  return all;
}

// Rule lines of the text: lines of nine tokens in the rule section.
size_t ruleLines(const char *text, size_t *longest) {
  std::istringstream in(text);
  std::string line;
  bool inRules = false;
  size_t n = 0;
  *longest = 0;
  // longest is updated before the section filters, so it covers the whole text and not just the
  // rules.
  while (std::getline(in, line)) {
    *longest = std::max(*longest, line.size());
    if (line == "PBIN") {
      inRules = true;
      continue;
    }
    if (line == "DYNAMIC_STATES")
      inRules = false;
    if (!inRules || line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string w;
    size_t k = 0;
    while (words >> w)
      k++;
    // Words are split at blanks without regard to quotes, so a template with an attribute yields
    // ten or more; nine is the lower bound. Category lines have three words and drop out.
    n += k >= 9;
  }
  return n;
}

class ShippedGrammarTest : public ::testing::TestWithParam<const char *> {
protected:
  TestConfig cfg;
  std::string err;
  const char *text() {
    return std::string(GetParam()) == "main" ? res_grammar : res_grammar_quorvinta;
  }
  // Builds the grammar while stderr is captured into err. The grammar gets the address of cfg, a
  // member, which outlives the returned object.
  std::unique_ptr<Grammar> load() {
    testing::internal::CaptureStderr();
    std::unique_ptr<Grammar> g(new Grammar(text(), &cfg));
    err = testing::internal::GetCapturedStderr();
    return g;
  }
};

TEST_P(ShippedGrammarTest, LoadsSilentlyAndWhole) {
  auto g = load();
  EXPECT_EQ(err, "");
  size_t longest;
  EXPECT_EQ(allRules(g.get()).size(), ruleLines(text(), &longest));
  EXPECT_LT(longest, 1024u);
}

TEST_P(ShippedGrammarTest, TemplatesAndFragments) {
  auto g = load();
  const size_t N = g->noTermIds.size();
  std::string why;
  for (ProductionB *r : allRules(g.get())) {
    std::string tpl = r->get_outstr();
    EXPECT_TRUE(plainText(tpl, &why)) << tpl << ": " << why;
    EXPECT_TRUE(wellFormed(expand(tpl), &why)) << tpl << ": " << why;
    EXPECT_TRUE(strchr("MABC", r->merges)) << tpl;
    std::string order = {r->ngramRelation[0], r->ngramRelation[2]};
    EXPECT_TRUE(order == "AB" || order == "BA") << tpl;
    // The middle byte holds the relation code, not a letter. The reader stores 127 for non and for
    // unknown names, which this range excludes; the cast makes the value the same whether or not
    // plain char is signed.
    int code = (signed char)r->ngramRelation[1];
    EXPECT_TRUE(code >= 0 && code <= 7) << tpl;
    EXPECT_TRUE(strchr("AB", r->ngramIO[0]) && strchr("AB", r->ngramIO[1]));
    EXPECT_TRUE(r->S >= 0 && (size_t)r->S < N && r->A >= 0 &&
                (size_t)r->A < N && r->B >= 0 && (size_t)r->B < N);
    // A template that is a class name needs a terminal line for that class.
    if (!r->check_out() && cfg.checkClase(tpl.c_str())) {
      int k = cfg.keyClase(tpl.c_str());
      bool found = false;
      for (ProductionT *t : g->termRules)
        found = found || t->getClase(k);
      EXPECT_TRUE(found) << tpl;
    }
  }
  for (ProductionT *t : g->termRules)
    for (int k = 0; k < t->nClases; k++)
      if (t->getTeX(k)) {
        std::string frag = t->getTeX(k);
        EXPECT_TRUE(plainText(frag, &why)) << frag << ": " << why;
        EXPECT_TRUE(wellFormed(frag, &why)) << frag << ": " << why;
      }
}

std::set<std::string> classesWithTerminalLines(Grammar *g, HandConfig *cfg) {
  std::set<std::string> names;
  for (ProductionT *t : g->termRules)
    for (int k = 0; k < t->nClases; k++)
      if (t->getClase(k))
        names.insert(cfg->strClase(k));
  return names;
}

INSTANTIATE_TEST_SUITE_P(Texts, ShippedGrammarTest,
                         ::testing::Values("main", "quorvinta"));

TEST(MainGrammarTest, CoversEveryClassButFour) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  std::set<std::string> covered = classesWithTerminalLines(&g, &cfg);
  std::set<std::string> excluded(std::begin(kNoTerminalLine), std::end(kNoTerminalLine));
  for (int k = 0; k < cfg.getNClases(); k++) {
    std::string name = cfg.strClase(k);
    EXPECT_EQ(covered.count(name), excluded.count(name) ? 0u : 1u) << name;
  }
}

TEST(MainGrammarTest, NamesTheParserLooksUp) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  for (const char *n : {"Line", "Multiline", "LTRmerge", "Incomplete",
                        "MLincomplete", "_DYNAMIC_HYP_"})
    EXPECT_EQ(g.noTermIds.count(n), 1u) << n;
  EXPECT_TRUE(g.isInitSym[g.noTermIds.at("Incomplete")]);
  EXPECT_TRUE(g.isInitSym[g.noTermIds.at("MLincomplete")]);
  EXPECT_TRUE(g.isInitSym[g.noTermIds.at("_DYNAMIC_HYP_")]);
  // The last id belongs to this name, so it must stay the last non-terminal declared in the text.
  EXPECT_STREQ(g.key2str((int)g.noTermIds.size() - 1), "_DYNAMIC_HYP_");
  ASSERT_NE(g.dynamicRule, nullptr);

  std::set<std::string> categories;
  for (ProductionB *r : allRules(&g))
    categories.insert(r->getCategory());
  EXPECT_EQ(categories,
            (std::set<std::string>{"", "Radical", "Fraction", "BigOperator",
                                   "Matrix", "Multiline", "PiecewiseFunction",
                                   "Chemistry"}));
  // Incomplete expressions stand in no category; every structure has rules.
  int incomplete = g.noTermIds.at("Incomplete");
  for (ProductionB *r : allRules(&g))
    if (r->S == incomplete)
      EXPECT_EQ(r->getCategory(), "");
  EXPECT_FALSE(g.rulesRow.empty());
  EXPECT_FALSE(g.rulesCol.empty());
  EXPECT_FALSE(g.rulesSSE.empty());
  EXPECT_FALSE(g.rulesLSSE.empty());
  EXPECT_FALSE(g.rulesLsub.empty());
  EXPECT_FALSE(g.rulesIns.empty());
}

TEST(RestrictedGrammarTest, SmallGrammarOverItsClasses) {
  TestConfig cfg;
  Grammar g(res_grammar_quorvinta, &cfg);
  std::set<std::string> wanted(std::begin(kRestrictedClasses), std::end(kRestrictedClasses));
  EXPECT_EQ(wanted.size(), 67u);
  EXPECT_EQ(classesWithTerminalLines(&g, &cfg), wanted);
  for (const char *n : {"Line", "Multiline", "LTRmerge", "Incomplete",
                        "MLincomplete", "_DYNAMIC_HYP_"})
    EXPECT_EQ(g.noTermIds.count(n), 0u) << n;
  EXPECT_EQ(g.dynamicRule, nullptr);
  EXPECT_EQ(g.dynProds->nStates, 0);
  ASSERT_EQ(g.initSyms.size(), 1u);
  EXPECT_STREQ(g.key2str(g.initSyms.front()), "Exp");
  // The text ends with a rule line without a line feed, read as the last rule.
  std::string text = res_grammar_quorvinta;
  // If the text did end with a line feed, the check of the last rule would no longer show that an
  // unterminated line is read.
  ASSERT_NE(text.back(), '\n');
  ASSERT_FALSE(g.rulesV.empty());
  EXPECT_EQ(g.rulesV.back()->B, g.noTermIds.at("Den"));
}

} // namespace
