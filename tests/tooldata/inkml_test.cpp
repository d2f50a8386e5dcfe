/*
 * Checks how InkML text becomes an expression of traces, labelled symbols and a MathML tree, and
 * how that tree becomes spatial relations between symbols. Some tests read a shared fixture file
 * holding a fraction, a root, a script and brackets; others build small documents in memory, where
 * each symbol is one trace. Symbols refer to traces by index and tree nodes refer to symbols by
 * index, so the layout tests depend on the linking that the reader tests check. Relations are
 * compared as sets of labels, with a separate count to catch repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tools/data/inkml.h"
#include "tools/data/layout.h"

using namespace tooldata;

namespace {

const std::string kFixture =
    std::string(ZORVI_SOURCE_DIR) + "/tests/tooldata/fixtures/frac_expr.inkml";

// A fatal gtest assertion needs a void function, so a failed read is only recorded here and the
// caller goes on with whatever was read.
Expression load_fixture() {
  Expression e;
  std::string err;
  EXPECT_TRUE(read_inkml_file(kFixture, &e, &err)) << err;
  return e;
}

// Gives the first symbol with the label, or -1. Tests that index with the result must therefore
// ask for a label the fixture has, and one that is not repeated.
int symbol_by_label(const Expression& e, const std::string& label) {
  for (size_t i = 0; i < e.symbols.size(); ++i) {
    if (e.symbols[i].label == label) return static_cast<int>(i);
  }
  return -1;
}

using Edge = std::tuple<std::string, std::string, std::string>;

// Turns index pairs into readable label triples. The set has no order and swallows duplicates, so
// callers compare pairs.size() as well; labels must be unique within an expression for an edge to
// be unambiguous.
std::set<Edge> edges(const Expression& e, const std::vector<LayoutPair>& pairs) {
  std::set<Edge> out;
  for (const LayoutPair& p : pairs) {
    out.emplace(e.symbols[p.from_symbol].label, relation_name(p.relation),
                e.symbols[p.to_symbol].label);
  }
  return out;
}

// An InkML text with one one-point trace per symbol (label, MathML id), in
// the given order, and the given MathML body.
std::string make_inkml(const std::vector<std::pair<std::string, std::string>>& syms,
                       const std::string& mathml) {
  std::string s = "<ink><annotationXML><math>" + mathml + "</math></annotationXML>";
  for (size_t i = 0; i < syms.size(); ++i) {
    // Trace i holds the single point (i,1), and its id is the number that the traceView of symbol
    // i refers to.
    s += "<trace id=\"" + std::to_string(i) + "\">" + std::to_string(i) + " 1</trace>";
  }
  // The outer group wraps the symbol groups as in the fixture; its own label must not turn into a
  // symbol.
  s += "<traceGroup><annotation type=\"truth\">Segmentation</annotation>";
  for (size_t i = 0; i < syms.size(); ++i) {
    // The href ties the symbol to the MathML element with the same xml:id. Labels and ids go in
    // unescaped, so they must not contain characters special to XML.
    s += "<traceGroup><annotation type=\"truth\">" + syms[i].first +
         "</annotation><traceView traceDataRef=\"" + std::to_string(i) +
         "\"/><annotationXML href=\"" + syms[i].second + "\"/></traceGroup>";
  }
  return s + "</traceGroup></ink>";
}

}  // namespace

TEST(InkmlReader, ReadsAnnotationsTracesAndGroups) {
  Expression e = load_fixture();
  EXPECT_EQ(e.file, "frac_expr.inkml");
  // The file name would give "frac_expr", so this value shows that a writer named in the file
  // takes precedence over the name.
  EXPECT_EQ(e.writer, "hand07");
  EXPECT_EQ(e.latex, "$\\frac{x^2}{\\sqrt{y}}=(1)$");
  ASSERT_EQ(e.traces.size(), 11u);
  EXPECT_TRUE(e.problems.empty());

  // coordinates as given; the time channel is dropped
  ASSERT_EQ(e.traces[0].points.size(), 3u);
  EXPECT_EQ(e.traces[0].points[1].x, 14);
  EXPECT_EQ(e.traces[0].points[1].y, 16);
  // 8.125 and -0.5 are exact in binary, so plain equality is enough.
  EXPECT_EQ(e.traces[2].points[2].y, 8.125);
  EXPECT_EQ(e.traces[9].points[0].x, -0.5);

  // the wrapper group is not a symbol
  ASSERT_EQ(e.symbols.size(), 9u);
  EXPECT_EQ(symbol_by_label(e, "Segmentation"), -1);
  const SymbolGroup& x = e.symbols[symbol_by_label(e, "x")];
  EXPECT_EQ(x.strokes, (std::vector<int>{0, 1}));
  EXPECT_EQ(x.mathml_id, "x_1");
  EXPECT_EQ(x.class_name, "x");
  const SymbolGroup& eq = e.symbols[symbol_by_label(e, "=")];
  EXPECT_EQ(eq.strokes, (std::vector<int>{6, 7}));
  EXPECT_EQ(eq.class_name, "equal");
}

// The same label "-" stands for two classes, and the MathML decides: a symbol linked to an mfrac
// element is a fraction bar, one linked to an mo in a row is a minus. The label itself stays as
// written; only class_name changes.
TEST(InkmlReader, FractionBarIsTheFracClass) {
  Expression e = load_fixture();
  const SymbolGroup& bar = e.symbols[symbol_by_label(e, "-")];
  EXPECT_TRUE(bar.fraction_bar);
  EXPECT_EQ(bar.class_name, "\\frac");
  EXPECT_EQ(bar.strokes, (std::vector<int>{3}));

  // a minus sign in a row stays "-"
  Expression m;
  std::string err;
  ASSERT_TRUE(parse_inkml(make_inkml({{"a", "a_1"}, {"-", "m_1"}, {"b", "b_1"}},
                                     "<mi xml:id=\"a_1\">a</mi><mo xml:id=\"m_1\">-</mo>"
                                     "<mi xml:id=\"b_1\">b</mi>"),
                          "m.inkml", &m, &err))
      << err;
  EXPECT_FALSE(m.symbols[1].fraction_bar);
  EXPECT_EQ(m.symbols[1].class_name, "-");
}

TEST(InkmlReader, MathTreeLinksSymbols) {
  Expression e = load_fixture();
  ASSERT_TRUE(e.has_math);
  EXPECT_EQ(e.math.tag, "math");
  const MathNode& frac = e.math.children.at(0).children.at(0);
  EXPECT_EQ(frac.tag, "mfrac");
  // The mfrac node itself carries the bar's symbol, as a leaf does for its character. Layout
  // relies on this to have the bar stand for the whole fraction.
  EXPECT_EQ(frac.symbol, symbol_by_label(e, "-"));
  const MathNode& x = frac.children.at(0).children.at(0);
  EXPECT_EQ(x.text, "x");
  EXPECT_EQ(x.symbol, symbol_by_label(e, "x"));
}

TEST(InkmlReader, InkTextIsTheRequestNotation) {
  Expression e = load_fixture();
  std::string ink = expression_ink_text(e);
  // The 46 characters cover the two strokes of x and the bracket opening the third, which shows
  // the nesting of ink, stroke and point.
  EXPECT_EQ(ink.substr(0, 46), "[[[10,10],[14,16],[18,20]],[[18,10],[10,20]],[");
  EXPECT_NE(ink.find("[[20.5,4],[23.25,4],[20.5,8.125],[24,8]]"), std::string::npos);
  EXPECT_NE(ink.find("[[-0.5,15],[-0.5,30]]"), std::string::npos);
  EXPECT_EQ(ink.find(' '), std::string::npos);
  EXPECT_EQ(std::count(ink.begin(), ink.end(), ']'),
            std::count(ink.begin(), ink.end(), '['));

  std::vector<InkStroke> x = symbol_strokes(e, symbol_by_label(e, "x"));
  EXPECT_EQ(ink_text(x), "[[[10,10],[14,16],[18,20]],[[18,10],[10,20]]]");
  // an empty stroke would swallow the next one in the reader: left out
  EXPECT_EQ(ink_text({{}, {{1, 2}}, {}}), "[[[1,2]]]");
  EXPECT_EQ(ink_text({}), "[]");
}

TEST(InkmlReader, NumbersArePlainDecimals) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},         {-0.0, "0"},        {1.5, "1.5"},
      {10.6251, "10.6251"}, {-2, "-2"},     {1e-7, "0.0000001"},
      {123456789, "123456789"}, {2.5e20, "250000000000000000000"},
  };
  for (const auto& c : cases) {
    std::string s = format_number(c.first);
    EXPECT_EQ(s, c.second) << c.first;
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), c.first);
  }
}

// The folder and extension go first, then everything from the last dash on: "200922-949-30" leaves
// "200922-949". Without a dash the whole stem is the writer, and so it is when the cut would leave
// nothing, as in "-lead".
TEST(InkmlReader, WriterFromFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"200922-949-30.inkml", "200922-949"},
      {"/x/y/form000-equation001.inkml", "form000"},
      {"101_carlos.inkml", "101_carlos"},
      {"plain", "plain"},
      {"-lead.inkml", "-lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(writer_from_file_name(c.first), c.second) << c.first;

  Expression e;
  std::string err;
  // The generated text names no writer, so the parser falls back on the file name.
  ASSERT_TRUE(parse_inkml(make_inkml({{"a", "a_1"}}, "<mi xml:id=\"a_1\">a</mi>"),
                          "dir/200923-1254-7.inkml", &e, &err));
  EXPECT_EQ(e.writer, "200923-1254");
}

// Broken XML or a document without traces fails the whole read, while damage inside a trace or
// group costs only that piece and leaves a note.
TEST(InkmlReader, BadInput) {
  Expression e;
  std::string err;
  EXPECT_FALSE(parse_inkml("<ink><trace id=\"0\">1 2</trace></ink", "a", &e, &err));
  EXPECT_NE(err.find("malformed"), std::string::npos);
  EXPECT_FALSE(parse_inkml("<ink><trace>1 2</traceGroup></ink>", "a", &e, &err));
  EXPECT_FALSE(parse_inkml("<ink></ink>", "a", &e, &err));
  EXPECT_EQ(err, "no traces");
  EXPECT_FALSE(read_inkml_file("/nonexistent/x.inkml", &e, &err));

  // unreadable points and empty traces are dropped with a note; a group that
  // names a missing trace keeps its other strokes
  ASSERT_TRUE(parse_inkml(
      "<ink><trace id=\"a\">1 2, 3, 5 6</trace><trace id=\"b\"> </trace>"
      "<trace id=\"c\">7 8</trace>"
      "<traceGroup><traceGroup><annotation type=\"truth\">x</annotation>"
      "<traceView traceDataRef=\"a\"/><traceView traceDataRef=\"zz\"/>"
      "</traceGroup></traceGroup></ink>",
      "w-1.inkml", &e, &err));
  // Trace "b" is blank and dropped, so "c" moves up to index 1; strokes count the traces that were
  // kept, not those in the file.
  ASSERT_EQ(e.traces.size(), 2u);
  EXPECT_EQ(e.traces[0].points.size(), 2u);
  EXPECT_EQ(e.traces[1].id, "c");
  EXPECT_EQ(e.symbols.at(0).strokes, (std::vector<int>{0}));
  // One note each for the lone coordinate "3", the blank trace and the unknown reference "zz".
  EXPECT_EQ(e.problems.size(), 3u);
  EXPECT_FALSE(e.has_math);
  // Without MathML there is nothing to relate, and the null argument shows that a caller may
  // decline the notes.
  EXPECT_TRUE(layout_pairs(e, nullptr).empty());
}

TEST(LayoutPairs, FixtureRelations) {
  Expression e = load_fixture();
  std::vector<std::string> problems;
  std::vector<LayoutPair> pairs = layout_pairs(e, &problems);
  EXPECT_TRUE(problems.empty());
  std::set<Edge> want = {
      {"-", "Above", "x"},   {"-", "Below", "\\sqrt"}, {"x", "Sup", "2"},
      {"\\sqrt", "Inside", "y"}, {"-", "Right", "="},  {"=", "Right", "("},
      {"(", "Right", "1"},   {"1", "Right", ")"},
  };
  EXPECT_EQ(edges(e, pairs), want);
  // Nine symbols joined by eight pairs: each symbol but the bar is reached exactly once, so the
  // relations form a tree rooted at the bar.
  EXPECT_EQ(pairs.size(), want.size());

  // spans: the numerator x^2 as a whole; the fraction as a whole before "="
  for (const LayoutPair& p : pairs) {
    std::string from = e.symbols[p.from_symbol].label;
    std::string to = e.symbols[p.to_symbol].label;
    if (from == "-" && to == "x") {
      EXPECT_EQ(p.from_span, (std::vector<int>{p.from_symbol}));
      // Spans list the symbols of the whole part on each side, not just the two that are linked:
      // here x and its exponent 2.
      EXPECT_EQ(p.to_span.size(), 2u);
    }
    if (from == "-" && to == "=") {
      // The bar, x, 2, the root sign and y make up the five.
      EXPECT_EQ(p.from_span.size(), 5u);
    }
  }
}

TEST(LayoutPairs, StructureCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> syms;
    std::string mathml;
    std::set<Edge> want;
  };
  // Element and base symbol together decide the relation: msubsup gives Sub and Sup, but Below and
  // Above on a sum, while munderover gives Below and Above even on an integral. What follows in
  // the row attaches to the base, not to its scripts, so x is right of the sum and not of n. In
  // "(a)^2+" both the exponent and the plus hang on the closing bracket, the last symbol of the
  // base row.
  const std::vector<Case> cases = {
      {"limits of a sum are below and above",
       {{"\\sum", "s"}, {"i", "i"}, {"n", "n"}, {"x", "x"}},
       "<mrow><msubsup><mo xml:id=\"s\">\\sum</mo><mi xml:id=\"i\">i</mi>"
       "<mi xml:id=\"n\">n</mi></msubsup><mi xml:id=\"x\">x</mi></mrow>",
       {{"\\sum", "Below", "i"}, {"\\sum", "Above", "n"}, {"\\sum", "Right", "x"}}},
      {"scripts of an integral stay sub and sup",
       {{"\\int", "s"}, {"0", "a"}, {"1", "b"}},
       "<msubsup><mo xml:id=\"s\">\\int</mo><mn xml:id=\"a\">0</mn>"
       "<mn xml:id=\"b\">1</mn></msubsup>",
       {{"\\int", "Sub", "0"}, {"\\int", "Sup", "1"}}},
      {"under and over",
       {{"\\lim", "l"}, {"x", "x"}, {"\\int", "t"}, {"0", "a"}, {"1", "b"}},
       "<munder><mo xml:id=\"l\">lim</mo><mi xml:id=\"x\">x</mi></munder>"
       "<munderover><mo xml:id=\"t\">\\int</mo><mn xml:id=\"a\">0</mn>"
       "<mn xml:id=\"b\">1</mn></munderover>",
       {{"\\lim", "Below", "x"}, {"\\lim", "Right", "\\int"},
        {"\\int", "Below", "0"}, {"\\int", "Above", "1"}}},
      {"root index is above the sign",
       {{"\\sqrt", "r"}, {"a", "a"}, {"3", "k"}},
       "<mroot xml:id=\"r\"><mi xml:id=\"a\">a</mi><mn xml:id=\"k\">3</mn></mroot>",
       {{"\\sqrt", "Inside", "a"}, {"\\sqrt", "Above", "3"}}},
      {"a script's base row hands on its last symbol",
       {{"(", "p"}, {"a", "a"}, {")", "q"}, {"2", "t"}, {"+", "o"}},
       "<msup><mrow><mo xml:id=\"p\">(</mo><mi xml:id=\"a\">a</mi>"
       "<mo xml:id=\"q\">)</mo></mrow><mn xml:id=\"t\">2</mn></msup>"
       "<mo xml:id=\"o\">+</mo>",
       {{"(", "Right", "a"}, {"a", "Right", ")"}, {")", "Sup", "2"},
        {")", "Right", "+"}}},
      {"an unlinked leaf is skipped",
       {{"a", "a"}, {"b", "b"}},
       "<mi xml:id=\"a\">a</mi><mo xml:id=\"gone\">+</mo><mi xml:id=\"b\">b</mi>",
       {{"a", "Right", "b"}}},
  };
  for (const Case& c : cases) {
    Expression e;
    std::string err;
    ASSERT_TRUE(parse_inkml(make_inkml(c.syms, c.mathml), "c.inkml", &e, &err))
        << c.name << ": " << err;
    std::vector<LayoutPair> pairs = layout_pairs(e, nullptr);
    EXPECT_EQ(edges(e, pairs), c.want) << c.name;
    // The set comparison above cannot see a pair that was emitted twice; the count can.
    EXPECT_EQ(pairs.size(), c.want.size()) << c.name;
  }
}
