// Hypothesis trees built by hand over the shipped main grammar: the answer's
// MathML expanded from the templates, and the InkML record of each tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <rapidxml/rapidxml.hpp>

#include "grammar_test_util.h"
#include "math/grammar/grammar.h"
#include "math/sample/sample_online.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "platform/resource.h"

// Links symbols into expression trees by picking grammar rules directly, with no recognition step,
// then compares what the trees print with fixed text. Each table row supplies a recipe that runs
// on a fresh Builder. The parametrised test prints the answer MathML, then writes the InkML record
// to a temporary file, parses it back and matches its groups with the tree's symbols one by one. A
// tree is valid only while its Builder lives, and symbol ids can be compared only after printInkML
// has filled them in. The remaining tests cover id escaping, a missing or unwritable output path,
// a template naming a class without a terminal rule, and the bracketed dump.
ZORVI_RESOURCE(grammar);

namespace {

// Upper bound on the symbols of one tree: it sizes the member array of each cell, and sym does not
// check nextPrim against it. The parametrised test also writes exactly this many strokes, so a
// larger tree needs a larger value here.
const int kPrims = 12;

// Builds the nodes of one tree; owns every cell and hypothesis.
class Builder {
public:
  // Neither pointer is owned; the grammar and configuration must outlive the Builder.
  Builder(Grammar *g, HandConfig *cfg) : g(g), cfg(cfg) {}

  int nt(const char *name) { return g->noTermIds.at(name); }

  // A symbol of one primitive of its own.
  Hypothesis *sym(const char *cls, const char *ntName) {
    // An unknown class name gives a negative key, which is reported with the class name but does
    // not stop the build.
    int k = cfg->keyClaseNoWarn(cls);
    EXPECT_GE(k, 0) << cls;
    CellCYK *c = cell();
    c->members[nextPrim] = true;
    // Primitive k sits at x = 10k, the x where stroke k of the parametrised test's ink begins; the
    // third symbol made, for example, has x1 = x2 = 20.
    c->x1 = c->x2 = nextPrim * 10;
    c->y1 = c->y2 = 0;
    nextPrim++;
    Hypothesis *h = hyp(k, c, nt(ntName));
    // There is no break, so the last terminal rule filed under this non-terminal wins. The check
    // after the loop then confirms that this rule really carries the class, which catches a symbol
    // paired with the wrong non-terminal.
    for (ProductionT *t : g->termRules)
      if (t->getNoTerm() == h->noTerm)
        h->prodT = t;
    EXPECT_TRUE(h->prodT && h->prodT->getClase(k)) << cls << " " << ntName;
    h->ngramChain.push_back(std::make_pair(h, 127));
    return h;
  }

  // A combination under the one rule of that type letter, result and
  // children.
  Hypothesis *rule(char type, const char *S, Hypothesis *a, Hypothesis *b) {
    // The search goes on after a hit so that a second rule with the same letter, result and
    // children is reported. Without that, an ambiguous grammar would silently decide which
    // template the case tests.
    ProductionB *found = nullptr;
    for (auto *l : {&g->rulesH, &g->rulesSup, &g->rulesSub, &g->rulesV,
                    &g->rulesVe, &g->rulesIns, &g->rulesLsup, &g->rulesLsub,
                    &g->rulesSSE, &g->rulesLSSE, &g->rulesCol, &g->rulesRow})
      for (ProductionB *r : *l)
        if (r->tipo() == type && r->S == nt(S) && r->A == a->noTerm &&
            r->B == b->noTerm) {
          EXPECT_EQ(found, nullptr) << "two rules " << type << " " << S;
          found = r;
        }
    // This check records a failure without returning, so combine may receive a null rule, and that
    // is why it tests r before reading the template.
    EXPECT_NE(found, nullptr) << type << " " << S << " -> "
                              << g->key2str(a->noTerm) << " " << g->key2str(b->noTerm);
    return combine(found, nt(S), a, b);
  }

  // A join under the dynamic rule, filed under the given non-terminal.
  Hypothesis *dyn(Hypothesis *a, Hypothesis *b, const char *S = "_DYNAMIC_HYP_") {
    // The dynamic rule is in none of the lists that rule() searches, so it has its own entry
    // point. Passing a name such as "Term" matters when a later rule() call has to find the join
    // as a child of that non-terminal.
    return combine(g->dynamicRule, nt(S), a, b);
  }

  // Takes the rule as given and does not compare its children with a and b. Cases that pick a rule
  // by its position in a list therefore have to make sure themselves that it fits.
  Hypothesis *combine(ProductionB *r, int S, Hypothesis *a, Hypothesis *b) {
    CellCYK *c = cell();
    c->ccUnion(a->cell, b->cell);
    // Class -1 marks a node that is not a symbol; it stays so unless the template names a class
    // below.
    Hypothesis *h = hyp(-1, c, S);
    h->prod = r;
    h->childA = a;
    h->childB = b;
    // A rule whose template names a class makes the result that symbol.
    if (r && !r->check_out() && cfg->checkClase(r->get_outstr())) {
      // Such a node carries both prod and prodT. Two bars joined under the "Rel" rule become the
      // single symbol "equal", whose cell holds both primitives, and code that walks the tree must
      // test prodT first to see it as one symbol.
      h->clase = cfg->keyClase(r->get_outstr());
      for (ProductionT *t : g->termRules)
        if (!h->prodT && t->getClase(h->clase))
          h->prodT = t;
    }
    return h;
  }

  Grammar *g;
  HandConfig *cfg;
  int nextPrim = 0;

private:
  // A new cell for each node, with room for every non-terminal and kPrims primitives. The tree
  // keeps raw pointers; ownership stays in the two vectors.
  CellCYK *cell() {
    cells.emplace_back(new CellCYK((int)g->noTermIds.size(), kPrims));
    return cells.back().get();
  }
  Hypothesis *hyp(int k, CellCYK *c, int S) {
    hyps.emplace_back(new Hypothesis(k, 0.0, c, S));
    return hyps.back().get();
  }
  // Declared before hyps so that it is destroyed after it: no hypothesis outlives the cell it
  // points to.
  std::vector<std::unique_ptr<CellCYK>> cells;
  std::vector<std::unique_ptr<Hypothesis>> hyps;
};

struct TreeCase {
  const char *name;
  // Called inside the test body, since the table is initialised before the grammar exists.
  std::function<Hypothesis *(Builder &)> build;
  const char *mathml;
  // False where the left-script writers give the symbols ids that name no
  // element.
  bool idsNameElements = true;
  // Element names of the InkML record's annotation below its math element,
  // children in brackets, where the case checks them.
  const char *annotation = nullptr;
};

// Joins to the left, (x y) z, so the answer has one mrow inside another: b + c gives an mrow
// holding b and +, then c beside it in the outer mrow.
Hypothesis *row3(Builder &b, Hypothesis *x, Hypothesis *y, Hypothesis *z) {
  return b.dyn(b.dyn(x, y), z);
}

// Where two sym calls are arguments of one call, C++ leaves their order open, so in "square"
// either x or 2 may get primitive 0. The test compares each group with its own symbol's cell and
// does not depend on that order. Cases that name their symbols first fix it.
const TreeCase kTrees[] = {
    {"square",
     [](Builder &b) { return b.rule('P', "TermSup", b.sym("x", "LetterMin"), b.sym("2", "Digit")); },
     "<msup><mi>x</mi><mn>2</mn></msup>", true, "msup(mx mx)"},
    {"subscript",
     [](Builder &b) { return b.rule('B', "TermSub", b.sym("x", "LetterMin"), b.sym("i", "LetterMin")); },
     "<msub><mi>x</mi><mi>i</mi></msub>", true, "msub(mx mx)"},
    {"subscript and superscript",
     [](Builder &b) {
       Hypothesis *x = b.sym("x", "LetterMin");
       Hypothesis *sub = b.rule('B', "SubX", x, b.sym("i", "LetterMin"));
       Hypothesis *sup = b.sym("2", "Digit");
       // Takes the first rule of the list by position; the check that follows pins its first child
       // to "SubX", so reordering these rules in the grammar shows up here rather than only as odd
       // MathML.
       Hypothesis *h = b.combine(b.g->rulesSSE[0], b.nt("TermSSE"), sub, sup);
       EXPECT_EQ(b.g->rulesSSE[0]->A, b.nt("SubX"));
       return h;
     },
     "<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>", true, "msubsup(mx mx mx)"},
    {"sum with both limits",
     [](Builder &b) {
       Hypothesis *n = b.sym("n", "LetterMin");
       // The lower limit is attached first, with the operator as first child, and the upper limit
       // is then placed over the result. The tree thus reads n, sum, i, while the expected MathML
       // lists operator, lower, upper.
       Hypothesis *low = b.rule('V', "BigSubX", b.sym("\\sum", "BigOp"), b.sym("i", "LetterMin"));
       return b.rule('V', "BigOpExp", n, low);
     },
     "<msubsup><mo>&#x2211;</mo><mi>i</mi><mi>n</mi></msubsup>"},
    {"sum with limits and summand",
     [](Builder &b) {
       Hypothesis *n = b.sym("n", "LetterMin");
       Hypothesis *low = b.rule('V', "BigSubX", b.sym("\\sum", "BigOp"), b.sym("i", "LetterMin"));
       Hypothesis *op = b.rule('V', "BigOpExp", n, low);
       // Filed under "Term"; the join adds the outer mrow around the sum and its summand.
       return b.dyn(op, b.rule('B', "TermSub", b.sym("x", "LetterMin"), b.sym("i", "LetterMin")), "Term");
     },
     "<mrow><msubsup><mo>&#x2211;</mo><mi>i</mi><mi>n</mi></msubsup>"
     "<msub><mi>x</mi><mi>i</mi></msub></mrow>"},
    {"sum with a lower limit only",
     [](Builder &b) { return b.rule('V', "BigLow", b.sym("\\sum", "BigOp"), b.sym("k", "LetterMin")); },
     "<munder><mo>&#x2211;</mo><mi>k</mi></munder>"},
    {"integral with script limits",
     [](Builder &b) {
       Hypothesis *intg = b.sym("\\int", "BigOp");
       // The limits are attached as scripts, with 'B' and then a rule for both scripts, instead of
       // 'V' as for the sum, yet the same msubsup form is expected. The second rule is again
       // chosen by position, so the expected text is what guards the grammar's order here.
       Hypothesis *sub = b.rule('B', "BigSubS", intg, b.sym("0", "Digit"));
       return b.combine(b.g->rulesSSE[1], b.nt("BigOpExp"), sub, b.sym("1", "Digit"));
     },
     "<msubsup><mo>&#x222B;</mo><mn>0</mn><mn>1</mn></msubsup>"},
    {"fraction",
     [](Builder &b) {
       Hypothesis *num = b.sym("1", "Digit");
       // The bar and the denominator form one node before the numerator is added. The bar gets no
       // mo of its own in the answer, though it still counts as a symbol with a trace group in the
       // InkML record.
       Hypothesis *den = b.rule('e', "FracDen", b.sym("-", "FracBar"), b.sym("2", "Digit"));
       return b.rule('e', "Frac", num, den);
     },
     "<mfrac><mn>1</mn><mn>2</mn></mfrac>", true, "mfrac(mx mx)"},
    {"fraction over a sum",
     [](Builder &b) {
       Hypothesis *num = b.sym("a", "LetterMin");
       Hypothesis *sum = row3(b, b.sym("b", "LetterMin"), b.sym("+", "OpBin"), b.sym("c", "LetterMin"));
       // The bar may come from class "\\frac" as well as "-". The denominator is a plain dynamic
       // join, so this also needs a "FracDen" rule that accepts that non-terminal.
       Hypothesis *den = b.rule('e', "FracDen", b.sym("\\frac", "FracBar"), sum);
       return b.rule('e', "Frac", num, den);
     },
     "<mfrac><mi>a</mi><mrow><mrow><mi>b</mi><mo>+</mo></mrow><mi>c</mi></mrow></mfrac>"},
    {"square root",
     [](Builder &b) { return b.rule('I', "Root", b.sym("\\sqrt", "Sqrt"), b.sym("x", "LetterMin")); },
     "<msqrt><mi>x</mi></msqrt>", true, "msqrt(mx)"},
    {"root with index",
     [](Builder &b) {
       // The index is bound to the root sign before the radicand, so the tree reads sign, 3, x,
       // while mroot wants the radicand first: the template has to reach into the first child and
       // reorder.
       Hypothesis *idx = b.rule('M', "SqrtIdx", b.sym("\\sqrt", "Sqrt"), b.sym("3", "Digit"));
       return b.rule('I', "Root", idx, b.sym("x", "LetterMin"));
     },
     "<mroot><mi>x</mi><mn>3</mn></mroot>", true, "mroot(mx mx)"},
    {"root of a fraction",
     [](Builder &b) {
       Hypothesis *den = b.rule('e', "FracDen", b.sym("-", "FracBar"), b.sym("2", "Digit"));
       Hypothesis *frac = b.rule('e', "Frac", b.sym("1", "Digit"), den);
       return b.rule('I', "Root", b.sym("\\sqrt", "Sqrt"), frac);
     },
     "<msqrt><mfrac><mn>1</mn><mn>2</mn></mfrac></msqrt>", true, "msqrt(mfrac(mx mx))"},
    {"two by two matrix",
     [](Builder &b) {
       Hypothesis *open = b.sym("lpar", "OpenPar");
       // A row joins cells with 'R', rows are stacked with 'C', and the brackets are added by two
       // 'H' rules, left one first. The table markup must come from the templates, as the leaves
       // are ordinary symbols.
       Hypothesis *r1 = b.rule('R', "MRow", b.sym("a", "LetterMin"), b.sym("b", "LetterMin"));
       Hypothesis *r2 = b.rule('R', "MRow", b.sym("c", "LetterMin"), b.sym("d", "LetterMin"));
       Hypothesis *rows = b.rule('C', "MatRows", r1, r2);
       Hypothesis *body = b.rule('H', "MatOpen", open, rows);
       return b.rule('H', "Matrix", body, b.sym("rpar", "ClosePar"));
     },
     "<mrow><mo>(</mo><mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
     "<mtr><mtd><mi>c</mi></mtd><mtd><mi>d</mi></mtd></mtr></mtable><mo>)</mo></mrow>"},
    {"determinant of three columns",
     [](Builder &b) {
       Hypothesis *open = b.sym("|", "Bar");
       // Three cells need two nested "MRow" joins, (1 2) 3, but the expected mtr holds three mtd
       // side by side: the nested row must add its cells to the same mtr.
       Hypothesis *r1 = b.rule('R', "MRow", b.rule('R', "MRow", b.sym("1", "Digit"), b.sym("2", "Digit")), b.sym("3", "Digit"));
       Hypothesis *r2 = b.rule('R', "MRow", b.rule('R', "MRow", b.sym("4", "Digit"), b.sym("5", "Digit")), b.sym("6", "Digit"));
       Hypothesis *body = b.rule('H', "MatOpen", open, b.rule('C', "MatRows", r1, r2));
       return b.rule('H', "Matrix", body, b.sym("|", "Bar"));
     },
     "<mrow><mo>|</mo><mtable><mtr><mtd><mn>1</mn></mtd><mtd><mn>2</mn></mtd><mtd><mn>3</mn></mtd></mtr>"
     "<mtr><mtd><mn>4</mn></mtd><mtd><mn>5</mn></mtd><mtd><mn>6</mn></mtd></mtr></mtable><mo>|</mo></mrow>"},
    {"column vector",
     [](Builder &b) {
       // "MatCol" stacks single symbols, so each one needs its own mtr and mtd, unlike "MatRows",
       // whose children are already rows.
       Hypothesis *col = b.rule('C', "MatCol", b.sym("x", "LetterMin"), b.sym("y", "LetterMin"));
       Hypothesis *body = b.rule('H', "MatOpen", b.sym("lbracket", "OpenPar"), col);
       return b.rule('H', "Matrix", body, b.sym("rbracket", "ClosePar"));
     },
     "<mrow><mo>[</mo><mtable><mtr><mtd><mi>x</mi></mtd></mtr><mtr><mtd><mi>y</mi></mtd></mtr>"
     "</mtable><mo>]</mo></mrow>"},
    {"piecewise function",
     [](Builder &b) {
       Hypothesis *r1 = b.rule('R', "MRow", b.sym("1", "Digit"), b.rule('P', "TermSup", b.sym("x", "LetterMin"), b.sym("2", "Digit")));
       Hypothesis *r2 = b.rule('R', "MRow", b.sym("0", "Digit"), b.sym("y", "LetterMin"));
       // The left brace takes the rows directly and no closing bracket follows, so the expected
       // mrow ends with the table.
       return b.rule('H', "Piecewise", b.sym("lbrace", "LBrace"), b.rule('C', "MatRows", r1, r2));
     },
     "<mrow><mo>{</mo><mtable columnalign=\"left\"><mtr><mtd><mn>1</mn></mtd><mtd><msup><mi>x</mi><mn>2</mn></msup></mtd></mtr>"
     "<mtr><mtd><mn>0</mn></mtd><mtd><mi>y</mi></mtd></mtr></mtable></mrow>"},
    {"two lines",
     [](Builder &b) {
       Hypothesis *l1 = b.dyn(b.sym("x", "LetterMin"), b.sym("y", "LetterMin"), "Term");
       return b.rule('C', "Multiline", l1, b.sym("z", "LetterMin"));
     },
     "<mrow><mrow><mi>x</mi><mi>y</mi></mrow><mspace linebreak=\"newline\"/><mi>z</mi></mrow>"},
    {"three lines",
     [](Builder &b) {
       // Lines nest to the right: 1 stands over the pair (2 over 3), which gives the inner mrow
       // around the last two lines.
       Hypothesis *rest = b.rule('C', "Multiline", b.sym("2", "Digit"), b.sym("3", "Digit"));
       return b.rule('C', "Multiline", b.sym("1", "Digit"), rest);
     },
     "<mrow><mn>1</mn><mspace linebreak=\"newline\"/><mrow><mn>2</mn><mspace linebreak=\"newline\"/>"
     "<mn>3</mn></mrow></mrow>"},
    {"chemical reaction with an arrow",
     [](Builder &b) {
       Hypothesis *left = row3(b, b.sym("A", "LetterCap"), b.sym("+", "OpBin"), b.sym("B", "LetterCap"));
       // The upper part is the first child under 'V', so the label above comes before the arrow.
       // The four dynamic joins of this case account for the four nested mrow elements.
       Hypothesis *arrow = b.rule('V', "ArrowX", b.sym("\\Delta", "Greek"), b.sym("\\rightarrow", "Arrow"));
       return b.dyn(b.dyn(left, arrow), b.sym("C", "LetterCap"));
     },
     "<mrow><mrow><mrow><mrow><mi>A</mi><mo>+</mo></mrow><mi>B</mi></mrow>"
     "<mover><mo>&#x2192;</mo><mi mathvariant=\"normal\">&#x394;</mi></mover></mrow><mi>C</mi></mrow>"},
    {"arrow with text above and below",
     [](Builder &b) {
       // The text below is bound to the arrow first and the text above is added over that node,
       // but munderover lists arrow, lower, upper.
       Hypothesis *below = b.rule('V', "ArrowBX", b.sym("\\rightleftharpoons", "Arrow"), b.sym("t", "LetterMin"));
       return b.rule('V', "ArrowX", b.sym("T", "LetterCap"), below);
     },
     "<munderover><mo>&#x21CC;</mo><mi>t</mi><mi>T</mi></munderover>"},
    {"charge",
     [](Builder &b) { return b.rule('P', "TermSup", b.sym("N", "LetterCap"), b.sym("+", "OpBin")); },
     "<msup><mi>N</mi><mo>+</mo></msup>"},
    {"amount in mol",
     [](Builder &b) { return b.rule('H', "Term", b.sym("2", "Digit"), b.sym("mol", "Unit")); },
     "<mrow><mn>2</mn><mi>mol</mi></mrow>"},
    {"left subscript and superscript",
     [](Builder &b) {
       Hypothesis *c = b.sym("C", "LetterCap");
       // The base is the first child even though the script stands to its left, so the symbols are
       // listed as C, 6, 4.
       Hypothesis *sub = b.rule('L', "LSubX", c, b.sym("6", "Digit"));
       return b.combine(b.g->rulesLSSE[0], b.nt("LScript"), sub, b.sym("4", "Digit"));
     },
     "<mmultiscripts><mi>C</mi><mprescripts/><mn>6</mn><mn>4</mn></mmultiscripts>", false},
    {"left superscript",
     [](Builder &b) { return b.rule('M', "LSupT", b.sym("U", "LetterCap"), b.sym("5", "Digit")); },
     "<mmultiscripts><mi>U</mi><mprescripts/><none/><mn>5</mn></mmultiscripts>", false},
    {"limit",
     [](Builder &b) {
       Hypothesis *to = row3(b, b.sym("x", "LetterMin"), b.sym("\\rightarrow", "Arrow"), b.sym("0", "Digit"));
       Hypothesis *lim = b.rule('V', "LimExp", b.sym("\\lim", "LimOp"), to);
       return b.dyn(lim, b.sym("f", "LetterMin"), "Term");
     },
     "<mrow><munder><mo>lim</mo><mrow><mrow><mi>x</mi><mo>&#x2192;</mo></mrow><mn>0</mn></mrow></munder>"
     "<mi>f</mi></mrow>"},
    {"squared sine",
     [](Builder &b) {
       Hypothesis *f = b.rule('P', "FuncP", b.sym("\\sin", "Func"), b.sym("2", "Digit"));
       return b.dyn(f, b.sym("\\theta", "Greek"), "Term");
     },
     "<mrow><msup><mi>sin</mi><mn>2</mn></msup><mi>&#x3B8;</mi></mrow>"},
    {"power of a bracketed group",
     [](Builder &b) {
       Hypothesis *g = row3(b, b.sym("lpar", "OpenPar"), b.sym("x", "LetterMin"), b.sym("rpar", "ClosePar"));
       // row3 files the group under the dynamic non-terminal; changing it to "Term" lets the
       // lookup below find the superscript rule for a "Term" base.
       g->noTerm = b.nt("Term");
       return b.rule('P', "TermSup", g, b.sym("n", "LetterMin"));
     },
     "<msup><mrow><mrow><mo>(</mo><mi>x</mi></mrow><mo>)</mo></mrow><mi>n</mi></msup>"},
    {"equation with an equal sign of two bars",
     [](Builder &b) {
       // Built before row3 runs, so the two bars are primitives 0 and 1, although the equal sign
       // comes second in reading order. Its one trace group must list both.
       Hypothesis *eq = b.rule('e', "Rel", b.sym("-", "FracBar"), b.sym("-", "FracBar"));
       EXPECT_EQ(eq->clase, b.cfg->keyClase("equal"));
       return row3(b, b.sym("x", "LetterMin"), eq, b.sym("1", "Digit"));
     },
     "<mrow><mrow><mi>x</mi><mo>=</mo></mrow><mn>1</mn></mrow>"},
    {"relation with entities",
     [](Builder &b) { return row3(b, b.sym("\\alpha", "Greek"), b.sym("\\leq", "Rel"), b.sym("\\infty", "Sym")); },
     "<mrow><mrow><mi>&#x3B1;</mi><mo>&#x2264;</mo></mrow><mi>&#x221E;</mi></mrow>"},
    {"unclosed parenthesis",
     [](Builder &b) { return b.rule('H', "Incomplete", b.sym("lpar", "OpenPar"), b.sym("x", "LetterMin")); },
     "<mrow><mo>(</mo><mi>x</mi></mrow>"},
    {"fraction bar standing alone reads as a minus",
     [](Builder &b) { return b.sym("-", "FracBar"); },
     "<mo>-</mo>"},
    {"fraction without numerator",
     [](Builder &b) { return b.rule('e', "Incomplete", b.sym("-", "FracBar"), b.sym("2", "Digit")); },
     "<mfrac><mrow/><mn>2</mn></mfrac>"},
    {"incomplete second line",
     [](Builder &b) {
       Hypothesis *inc = b.rule('H', "Incomplete", b.sym("y", "LetterMin"), b.sym("+", "OpBin"));
       return b.rule('C', "MLincomplete", b.sym("x", "LetterMin"), inc);
     },
     "<mrow><mi>x</mi><mspace linebreak=\"newline\"/><mrow><mi>y</mi><mo>+</mo></mrow></mrow>"},
};

// Shares one grammar and configuration between all rows of the table, so the grammar is loaded
// once per suite instead of once per case.
class TreeTest : public ::testing::TestWithParam<TreeCase> {
protected:
  static TestConfig *cfg;
  static Grammar *g;
  static void SetUpTestSuite() {
    cfg = new TestConfig();
    g = new Grammar(res_grammar, cfg);
  }
  static void TearDownTestSuite() {
    // The grammar was built over cfg, so it goes first.
    delete g;
    delete cfg;
  }
};
TestConfig *TreeTest::cfg = nullptr;
Grammar *TreeTest::g = nullptr;

// Looks at prodT before prod because a combination that turned into a symbol has both, and its
// text is that of its class. The rule's printOut appends to the string it is given.
std::string answerMathml(Grammar *g, Hypothesis *root) {
  std::string out;
  if (root->prodT)
    out = root->prodT->getTeX(root->clase);
  else
    root->prod->printOut(g, root, &out);
  return out;
}

// Symbols of the tree in reading order, as the trace groups list them.
void symbols(Hypothesis *h, std::vector<Hypothesis *> *out) {
  // Recurses into the first child and loops on the second, so leaves come out left to right. The
  // prodT test stops at a combined symbol such as the equal sign and lists it once instead of
  // descending to its two bars.
  while (h->prod && !h->prodT) {
    symbols(h->childA, out);
    h = h->childB;
  }
  out->push_back(h);
}

// Element names below n, each element's children in brackets; a symbol's
// element (mx) holds its MathML text, which is not descended into.
std::string skeleton(rapidxml::xml_node<> *n) {
  // The name of n itself is left out: for a math element holding an msqrt over one mx the result
  // is "msqrt(mx)". Text nodes are skipped, so line breaks in the record do not matter.
  std::string out;
  for (auto *c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() != rapidxml::node_element)
      continue;
    out += (out.empty() ? "" : " ") + std::string(c->name());
    std::string inner = std::string(c->name()) == "mx" ? "" : skeleton(c);
    if (!inner.empty())
      out += "(" + inner + ")";
  }
  return out;
}

std::string readFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gathers matching elements at any depth below n, n itself excluded; a null name matches all. A
// parent is added before its children, so the list is in document order and an enclosing
// traceGroup precedes the groups inside it.
void collect(rapidxml::xml_node<> *n, const char *name,
             std::vector<rapidxml::xml_node<> *> *out) {
  for (auto *c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() != rapidxml::node_element)
      continue;
    if (!name || std::string(c->name()) == name)
      out->push_back(c);
    collect(c, name, out);
  }
}

// Every prefixed name uses a prefix that is bound (only xml and xmlns are).
void expectNamespaceWellFormed(rapidxml::xml_node<> *n) {
  std::vector<rapidxml::xml_node<> *> all;
  collect(n, nullptr, &all);
  for (auto *e : all) {
    // Elements may have no prefix at all; the two bound prefixes are accepted on attributes only.
    EXPECT_EQ(std::string(e->name()).find(':'), std::string::npos) << e->name();
    for (auto *a = e->first_attribute(); a; a = a->next_attribute()) {
      std::string an = a->name();
      size_t colon = an.find(':');
      if (colon != std::string::npos)
        EXPECT_TRUE(an.substr(0, colon) == "xml" || an.substr(0, colon) == "xmlns") << an;
    }
  }
}

TEST_P(TreeTest, MathmlAndInkml) {
  const TreeCase &c = GetParam();
  Builder b(g, cfg);
  Hypothesis *root = c.build(b);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(answerMathml(g, root), c.mathml);

  // The same tree's InkML record.
  std::string ink = "[";
  // Stroke i has two points, (10i, 5) and (10i + 4, 20); for i = 1 that is [[10,5],[14,20]]. All
  // kPrims strokes are written even when the tree uses fewer, hence the fixed trace count checked
  // later.
  for (int i = 0; i < kPrims; i++)
    ink += std::string(i ? "," : "") + "[[" + std::to_string(10 * i) + ",5],[" +
           std::to_string(10 * i + 4) + ",20]]";
  ink += "]";
  SampleOnline sample(ink.c_str());
  // mkstemp overwrites the X characters, so this must be a writable array. The descriptor is
  // closed at once because printInkML is given only the path.
  char path[] = "/tmp/zorvi_inkml_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  sample.set_out_inkml(path);
  sample.printInkML(g, root);
  std::string text = readFile(path);
  remove(path);

  // rapidxml parses in place and its nodes point into this buffer, so it must be mutable, end in a
  // zero byte and outlive the document.
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  rapidxml::xml_document<> doc;
  try {
    doc.parse<0>(buf.data());
  } catch (const rapidxml::parse_error &e) {
    FAIL() << e.what() << "\n" << text;
  }
  rapidxml::xml_node<> *inkNode = doc.first_node("ink");
  ASSERT_NE(inkNode, nullptr);
  ASSERT_NE(inkNode->first_attribute("xmlns"), nullptr);
  EXPECT_STREQ(inkNode->first_attribute("xmlns")->value(), "http://www.w3.org/2003/InkML");
  // Passes the document, not the ink element, because collect leaves out the node it starts from.
  expectNamespaceWellFormed(&doc);

  std::vector<rapidxml::xml_node<> *> maths, groups, traces;
  collect(inkNode, "math", &maths);
  collect(inkNode, "traceGroup", &groups);
  collect(inkNode, "trace", &traces);
  // Fatal on a mismatch, as maths[0] is read below.
  ASSERT_EQ(maths.size(), 1u);
  EXPECT_EQ(traces.size(), (size_t)kPrims);
  if (c.annotation)
    EXPECT_EQ(skeleton(maths[0]), c.annotation) << text;

  // Ids of the annotation MathML, unescaped by the parser.
  std::vector<std::string> ids;
  // Any element may carry the id, not just mx. A fraction x over y has two mx elements but three
  // symbols, so the bar's id has to be found on some other element.
  std::vector<rapidxml::xml_node<> *> mathNodes;
  collect(maths[0], nullptr, &mathNodes);
  for (auto *e : mathNodes)
    if (auto *a = e->first_attribute("xml:id"))
      ids.push_back(a->value());

  std::vector<Hypothesis *> syms;
  symbols(root, &syms);
  // One enclosing group plus one per symbol; fatal because the loop indexes groups by symbol. The
  // enclosing group has id 1 and symbol i has id i + 2, so the two symbols of "square" have 2 and
  // 3.
  ASSERT_EQ(groups.size(), syms.size() + 1);
  EXPECT_STREQ(groups[0]->first_attribute("xml:id")->value(), "1");
  for (size_t i = 0; i < syms.size(); i++) {
    rapidxml::xml_node<> *grp = groups[i + 1];
    EXPECT_EQ(std::string(grp->first_attribute("xml:id")->value()), std::to_string(i + 2));
    rapidxml::xml_node<> *ref = grp->first_node("annotationXML");
    ASSERT_NE(ref, nullptr);
    std::string href = ref->first_attribute("href")->value();
    // printInkML stored this id in the hypothesis while writing, so the file and the tree must
    // agree on it.
    EXPECT_EQ(href, syms[i]->xmlId);
    if (c.idsNameElements)
      EXPECT_NE(std::find(ids.begin(), ids.end(), href), ids.end()) << href;
    // One trace view per primitive of the symbol, in increasing order.
    std::vector<rapidxml::xml_node<> *> views;
    collect(grp, "traceView", &views);
    // Both sides become text such as "0 1 ", so one comparison covers missing, extra, repeated and
    // misordered primitives.
    std::string listed, members;
    for (auto *v : views)
      listed += std::string(v->first_attribute("traceDataRef")->value()) + " ";
    for (int k = 0; k < kPrims; k++)
      if (syms[i]->cell->members[k])
        members += std::to_string(k) + " ";
    EXPECT_EQ(listed, members);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Main, TreeTest, ::testing::ValuesIn(kTrees),
    [](const ::testing::TestParamInfo<TreeCase> &info) {
      // Google Test accepts only letters, digits and underscores here, so "sum with both limits"
      // becomes "sum_with_both_limits". Names must stay distinct after this replacement.
      std::string n;
      for (char ch : std::string(info.param.name))
        n += isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(InkmlRecordTest, SingleSymbolAndEscapedIds) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  Builder b(&g, &cfg);
  // The MathML of this symbol already contains an entity, which shows whether the id is escaped
  // once more on writing. As a lone symbol the root also has no rule, so the record must be
  // written from prodT alone.
  Hypothesis *x = b.sym("\\lt", "Rel");
  SampleOnline sample("[[[1,2],[3,40]]]");
  char path[] = "/tmp/zorvi_inkml_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  sample.set_out_inkml(path);
  sample.printInkML(&g, x);
  std::string text = readFile(path);
  remove(path);
  // The id is the symbol's MathML, an underscore and the number of its trace group. In memory it
  // is unescaped; as an attribute its "&lt;" has to become "&amp;lt;", while the element's content
  // keeps the MathML as it is.
  EXPECT_EQ(x->xmlId, "<mo>&lt;</mo>_2");
  EXPECT_NE(text.find("<mx xml:id=\"&lt;mo&gt;&amp;lt;&lt;/mo&gt;_2\"><mo>&lt;</mo></mx>\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("<annotation type=\"UI\"></annotation>\n"), std::string::npos);
  EXPECT_NE(text.find("<traceGroup xml:id=\"2\">\n"), std::string::npos);
}

TEST(InkmlRecordTest, NoPathWritesNothing) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  Builder b(&g, &cfg);
  // set_out_inkml is deliberately not called on this sample.
  SampleOnline sample("[[[1,2],[3,40]]]");
  Hypothesis *root = b.rule('P', "TermSup", b.sym("x", "LetterMin"), b.sym("2", "Digit"));
  // Run in an empty folder: no file appears there, and the tree gets no ids.
  char dir[] = "/tmp/zorvi_noinkml_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // A file written under a relative name would land in this folder. The working directory belongs
  // to the whole process, so it is restored before the checks that follow can leave the test.
  ASSERT_EQ(chdir(dir), 0);
  sample.printInkML(&g, root);
  ASSERT_EQ(chdir(here), 0);
  DIR *d = opendir(dir);
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
      names.push_back(e->d_name);
  closedir(d);
  rmdir(dir);
  // The streamed part is evaluated only on failure, when names has at least one entry, so front()
  // is not called on an empty vector.
  EXPECT_TRUE(names.empty()) << names.front();
  // "none" is the value an id keeps until a record is written.
  EXPECT_EQ(root->childA->xmlId, "none");
  EXPECT_EQ(root->childB->xmlId, "none");
}

TEST(InkmlRecordDeathTest, UnwritablePathEndsWithStatusOne) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  Builder b(&g, &cfg);
  SampleOnline sample("[[[1,2],[3,40]]]");
  sample.set_out_inkml("/nonexistent-dir/out.inkml");
  // The statement runs in a child process, so the exit does not end the test program. The last
  // argument is a pattern matched against the child's standard error.
  EXPECT_EXIT(sample.printInkML(&g, b.sym("x", "LetterMin")),
              testing::ExitedWithCode(1),
              "Error: Can't create inkml output file '/nonexistent-dir/out.inkml'");
}

// A rule whose template names a class that no terminal rule carries.
TEST(ClassTemplateTest, ClassWithoutTerminalRuleIsPrintedSafely) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  Builder b(&g, &cfg);
  char tpl[] = "none";
  // A rule made by hand and kept out of the grammar, so that its template can name a class without
  // a terminal rule. It goes straight to combine, since rule() would not find it.
  ProductionH literal(0, 0, 0, 0.5f, tpl);
  char rel[] = "A-rig-B", io[] = "AB";
  literal.setNGrams(rel, io);
  Hypothesis *odd = b.combine(&literal, b.nt("Term"), b.sym("x", "LetterMin"), b.sym("y", "LetterMin"));
  // Sets the class explicitly, so the node has a class but no prodT whatever combine made of the
  // template; the next check confirms the second half.
  odd->clase = cfg.keyClase("none");
  ASSERT_EQ(odd->prodT, nullptr);
  // Placing the node under a join makes the parent's printOut meet a child with a class and no
  // terminal rule. The expected output is the template text itself, "none", beside z.
  Hypothesis *root = b.dyn(b.sym("z", "LetterMin"), odd);
  std::string out;
  root->prod->printOut(&g, root, &out);
  EXPECT_EQ(out, "<mrow><mi>z</mi>none</mrow>");
}

} // namespace

namespace {

TEST(TreeDumpTest, BracketForm) {
  TestConfig cfg;
  Grammar g(res_grammar, &cfg);
  Builder b(&g, &cfg);
  Hypothesis *root = b.rule('P', "TermSup", b.sym("x", "LetterMin"), b.sym("2", "Digit"));
  // open_memstream sets buf and len reliably only after a flush or close, so they are read after
  // fclose. The buffer is then the caller's to free.
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  root->mostrar_arbol(&g, f);
  fclose(f);
  // The dump gives the non-terminal, the first child in brackets, the rule's type letter, then the
  // second child in brackets. A leaf shows its MathML inside T{...}.
  EXPECT_EQ(std::string(buf, len),
            "TermSup (LetterMin (T{<mi>x</mi>}))P(Digit (T{<mn>2</mn>}))");
  free(buf);
}

} // namespace
