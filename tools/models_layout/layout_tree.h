// Expression trees as the grammar builds them: rows, scripts, limits,
// fractions, radicals, matrices, left scripts and lines over symbols with
// boxes. From a tree come the symbol pairs the parser's relation tests
// measure (spatial statistics) and the symbol chains of the grammar's chain
// rules (trigram counts). Trees are read from the MathML truth of the
// handwriting data or synthesised and typeset.
#ifndef ZORVI_MODELS_LAYOUT_TREE_H
#define ZORVI_MODELS_LAYOUT_TREE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/inkml.h"
#include "tools/data/synth.h"

namespace modlayout {

using Box = std::array<int, 4>;  // x1, y1, x2, y2 inclusive, y downwards

struct Symbol {
  std::string clase;
  Box box{{0, 0, 0, 0}};
  std::vector<int> strokes;  // primitives of the symbol (real ink only)
};

struct Node {
  enum Kind {
    Sym,        // sym
    Row,        // kids: elements
    Sup,        // kids: base, script
    Sub,        // kids: base, script
    SubSup,     // kids: base, sub, sup
    Under,      // kids: op, lower
    Over,       // kids: op, upper
    UnderOver,  // kids: op, lower, upper
    Frac,       // sym: bar; kids: numerator, denominator
    Sqrt,       // sym: sign; kids: body
    Root,       // sym: sign; kids: body, index
    Matrix,     // sym: opening bracket (-1 none), close: closing (-1 none);
                // kids: cells row by row, rows x cols
    LSub,       // kids: base, left subscript
    LSup,       // kids: base, left superscript
    Lines       // kids: lines, top to bottom
  };
  Kind kind = Row;
  int sym = -1;
  int close = -1;
  int rows = 0, cols = 0;
  std::vector<Node> kids;
};

struct Layout {
  std::vector<Symbol> symbols;
  Node root;
};

Node sym_node(int s);

// Tree of an expression's MathML truth; false (with *why) for structures the
// conversion does not know or symbols without a recognizer class. Sums,
// products and limits with scripts become limits (Under/Over).
bool tree_from_expression(const tooldata::Expression& e, Layout* out, std::string* why);

// The relations of the spatial model.
enum Rel { Right = 0, BelowRight, AboveRight, Below, Overlap, AboveLeft, Above, BelowLeft, Left };
// Reverse of a relation (B seen from A becomes A seen from B); -1 for Overlap.
int reverse_relation(int rel);

// One side of a measured pair: a symbol (its class's categories) or a whole
// sub-expression ("Exp"); cells of a matrix or lines are measured as "Cell".
struct Measured {
  bool is_symbol = false;
  int symbol = -1;          // when is_symbol
  std::vector<int> symbols; // every symbol, for the box and the ink
};

struct MeasuredPair {
  int rel = 0;
  bool cell = false;
  Measured a, b;
};

// The pairs the parser's relation tests measure for the true tree, in the
// direction they ask them: rows (with region symbols), scripts, limits,
// fraction parts, radicands, root indices, left scripts, matrix cells and
// lines.
std::vector<MeasuredPair> measured_pairs(const Layout& l);

// Union box of a set of symbols.
Box union_box(const Layout& l, const std::vector<int>& symbols);

// Trigram relation codes.
enum Code { Rig = 0, SubC = 1, SupC = 2, Bel = 3, Ins = 4, Lsp = 5, Abo = 6, Cel = 7, NoneC = 127 };
const char* code_token(int code);

// (class, code) chain element; class "" stands for none.
struct ChainItem {
  std::string clase;
  int code = NoneC;
};
using Trigram = std::array<ChainItem, 3>;

// Trigrams the grammar's chain rules score for the true tree: the joins of
// its rules with their relation codes and io letters, each later part's
// first symbol taking the relation and left context of the join; the final
// chain contributes its two chain-start trigrams.
std::vector<Trigram> tree_trigrams(const Layout& l);

// The tools' deterministic generator, with a pick among n.
class Rng : public tooldata::SynthRandom {
 public:
  using tooldata::SynthRandom::SynthRandom;
  using tooldata::SynthRandom::uniform;
  int below(int n);
};

// A synthesised expression of one of the themes: school and university
// algebra, calculus, sets, matrices and piecewise functions, left scripts,
// roots with an index, several lines, chemistry; every terminal class turns
// up. Symbol boxes are typeset with a hand's jitter.
Layout synth_expression(Rng& rng, const std::vector<std::string>& classes);

// A short expression holding the given class.
Layout synth_with_class(Rng& rng, const std::vector<std::string>& classes,
                        const std::string& clase);

// Typesets a tree's symbols (class metrics, then jitter) into their boxes.
void typeset(Layout* l, Rng& rng, double jitter);

}  // namespace modlayout

#endif
