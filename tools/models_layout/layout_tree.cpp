/*
 * Turns the MathML truth of an expression into a Layout tree and derives from a tree the symbol
 * pairs and the chain trigrams that training counts. The Converter walks the MathML once and
 * appends symbols to Layout::symbols; nodes refer to them by index into that vector. Pair
 * collection and chain building are separate recursive walks that only read the tree, and both
 * need rows with at least one element. Conversion leaves rows of two or more elements, none of
 * them a row itself. Boxes are not filled in by the conversion, so they must be set before
 * union_box gives a useful result.
 */
#include "tools/models_layout/layout_tree.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "tools/models_layout/categories.h"

namespace modlayout {

Node sym_node(int s) {
  Node n;
  n.kind = Node::Sym;
  n.sym = s;
  return n;
}

namespace {

// A childless Row means "nothing here". It is the state of a fresh Node, so conv can return
// success for an element without a symbol and the caller decides whether that is acceptable.
bool empty(const Node& n) { return n.kind == Node::Row && n.kids.empty(); }

bool is_row_tag(const std::string& t) {
  return t == "mrow" || t == "math" || t == "mstyle" || t == "mpadded" || t == "mphantom";
}

// The methods return false at the first problem with *why set. The layout may be half filled by
// then, so a failed result has to be dropped.
struct Converter {
  const tooldata::Expression& e;
  Layout* l;
  std::string* why;
  // Symbol group index in the expression to index in l->symbols; an entry also marks the group as
  // taken.
  std::map<int, int> ids;

  bool symbol(int s, bool bar, int* out) {
    const tooldata::SymbolGroup& g = e.symbols[s];
    std::string c = g.class_name;
    // A bar is classed as \frac whatever class its group carries, whether the MathML position or
    // the group's own flag makes it a bar.
    if (bar || g.fraction_bar) c = "\\frac";
    if (c.empty() || categories_of(c).empty()) {
      *why = "symbol '" + g.label + "' has no class";
      return false;
    }
    // A group may stand in one place of the tree only, otherwise its strokes would be counted for
    // two symbols.
    auto it = ids.find(s);
    if (it != ids.end()) {
      *why = "symbol used twice";
      return false;
    }
    Symbol sym;
    sym.clase = c;
    sym.strokes = g.strokes;
    l->symbols.push_back(sym);
    *out = ids[s] = (int)l->symbols.size() - 1;
    return true;
  }

  // Converts the children as one sequence and normalises it. The later walks see neighbours
  // directly, without nested rows between them.
  bool row(const tooldata::MathNode& n, Node* out) {
    Node r;
    r.kind = Node::Row;
    for (const tooldata::MathNode& c : n.children) {
      Node k;
      if (!conv(c, &k)) return false;
      if (empty(k)) continue;
      // Nested rows are spliced in: a followed by a row of b and c becomes one row a, b, c, so the
      // pair a-b is measured between symbols.
      if (k.kind == Node::Row) {
        for (Node& x : k.kids) r.kids.push_back(std::move(x));
      } else {
        r.kids.push_back(std::move(k));
      }
    }
    // A row of one element becomes that element. This keeps a braced single symbol a Sym, so it is
    // measured under its class and can still be recognised as the base of limits.
    if (r.kids.size() == 1) {
      Node k = std::move(r.kids[0]);
      *out = std::move(k);
    } else {
      *out = std::move(r);
    }
    return true;
  }

  bool conv(const tooldata::MathNode& n, Node* out) {
    *out = Node();
    if (is_row_tag(n.tag)) return row(n, out);
    if (n.children.empty()) {
      // A leaf without a symbol stays the empty Row set above; rows skip it, while a fraction or
      // script part made only of it is an error.
      if (n.symbol < 0) return true;
      int s;
      if (!symbol(n.symbol, false, &s)) return false;
      *out = sym_node(s);
      return true;
    }
    const auto& c = n.children;
    auto need = [&](size_t k) {
      if (c.size() != k) {
        *why = "<" + n.tag + "> with " + std::to_string(c.size()) + " children";
        return false;
      }
      return true;
    };
    std::vector<Node> k(c.size());
    // The children of msqrt form an implied row of any length, which is why it is handled before
    // the fixed-arity table. The sign is registered after the body, so symbol indices do not
    // follow reading order.
    if (n.tag == "msqrt") {
      Node body;
      if (!row(n, &body)) return false;
      if (n.symbol < 0 || empty(body)) {
        *why = "radical without sign or body";
        return false;
      }
      out->kind = Node::Sqrt;
      if (!symbol(n.symbol, false, &out->sym)) return false;
      out->kids.push_back(std::move(body));
      return true;
    }
    // Also the list of accepted tags. The MathML child order is the order of kids in Node, so the
    // parts are moved over without rearranging.
    static const std::map<std::string, size_t> arity = {
        {"msup", 2}, {"msub", 2}, {"munder", 2}, {"mover", 2}, {"mfrac", 2},
        {"mroot", 2}, {"msubsup", 3}, {"munderover", 3}};
    auto a = arity.find(n.tag);
    if (a == arity.end()) {
      *why = "unknown element <" + n.tag + ">";
      return false;
    }
    if (!need(a->second)) return false;
    if ((n.tag == "mfrac" || n.tag == "mroot") && n.symbol < 0) {
      *why = "<" + n.tag + "> without its symbol";
      return false;
    }
    int own = -1;
    if (n.tag == "mfrac" && !symbol(n.symbol, true, &own)) return false;
    if (n.tag == "mroot" && !symbol(n.symbol, false, &own)) return false;
    for (size_t i = 0; i < c.size(); i++) {
      if (!conv(c[i], &k[i])) return false;
      if (empty(k[i])) {
        *why = "empty part of <" + n.tag + ">";
        return false;
      }
    }
    // Only a single-symbol base is looked at. A msubsup on \sum becomes UnderOver, while the same
    // element on x stays SubSup.
    bool limits = false;
    if (k[0].kind == Node::Sym) {
      const std::string& cl = l->symbols[k[0].sym].clase;
      limits = cl == "\\sum" || cl == "\\prod" || cl == "\\lim";
    }
    out->kids = std::move(k);
    if (n.tag == "msup") {
      out->kind = limits ? Node::Over : Node::Sup;
    } else if (n.tag == "msub") {
      out->kind = limits ? Node::Under : Node::Sub;
    } else if (n.tag == "msubsup") {
      out->kind = limits ? Node::UnderOver : Node::SubSup;
    } else if (n.tag == "munder") {
      out->kind = Node::Under;
    } else if (n.tag == "mover") {
      out->kind = Node::Over;
    } else if (n.tag == "munderover") {
      out->kind = Node::UnderOver;
    } else if (n.tag == "mfrac") {
      out->kind = Node::Frac;
      out->sym = own;
    } else {
      out->kind = Node::Root;
      out->sym = own;
    }
    return true;
  }
};

// Lists opening symbol, contents, closing symbol; the -1 of nodes without them is skipped.
void collect(const Node& n, std::vector<int>* out) {
  if (n.sym >= 0) out->push_back(n.sym);
  for (const Node& k : n.kids) collect(k, out);
  if (n.close >= 0) out->push_back(n.close);
}

// A lone symbol keeps its identity and so its class's categories; anything larger is measured as
// "Exp" over all its symbols.
Measured whole(const Node& n) {
  Measured m;
  m.is_symbol = n.kind == Node::Sym;
  m.symbol = m.is_symbol ? n.sym : -1;
  collect(n, &m.symbols);
  return m;
}

Measured of_symbol(int s) {
  Measured m;
  m.is_symbol = true;
  m.symbol = s;
  m.symbols = {s};
  return m;
}

Measured exp_of(const std::vector<const Node*>& parts) {
  Measured m;
  for (const Node* p : parts) collect(*p, &m.symbols);
  return m;
}

// Leaves the brackets out, so that a bracket can be measured against the contents alone.
Measured cells_of(const Node& matrix) {
  std::vector<const Node*> v;
  for (const Node& k : matrix.kids) v.push_back(&k);
  return exp_of(v);
}

// The region symbols the row rules keep: a row's first and last element, a
// script's base, a bracketed matrix's brackets; other structures stand whole.
Measured region_first(const Node& n) {
  switch (n.kind) {
    case Node::Row: return region_first(n.kids.front());
    // A script does not move the region: in x^2 + y the plus is measured against x, not against
    // the 2.
    case Node::Sup:
    case Node::Sub: return region_first(n.kids[0]);
    case Node::Matrix:
      if (n.sym >= 0) return of_symbol(n.sym);
      return cells_of(n);
    default: return whole(n);
  }
}

Measured region_last(const Node& n) {
  switch (n.kind) {
    case Node::Row: return region_last(n.kids.back());
    case Node::Sup:
    case Node::Sub: return region_last(n.kids[0]);
    case Node::Matrix:
      if (n.close >= 0) return of_symbol(n.close);
      return cells_of(n);
    default: return whole(n);
  }
}

void add(std::vector<MeasuredPair>* out, int rel, Measured a, Measured b, bool cell = false) {
  // A side without symbols has no box to measure, so the pair is dropped.
  if (a.symbols.empty() || b.symbols.empty()) return;
  MeasuredPair p;
  p.rel = rel;
  p.cell = cell;
  p.a = std::move(a);
  p.b = std::move(b);
  out->push_back(std::move(p));
}

// Emits the pairs of this node, then those of its children. Above and Left are not produced here;
// they arise only through reverse_relation.
void pairs(const Node& n, std::vector<MeasuredPair>* out) {
  const auto& k = n.kids;
  switch (n.kind) {
    case Node::Sym: return;
    case Node::Row:
      for (size_t i = 0; i + 1 < k.size(); i++)
        add(out, Right, region_last(k[i]), region_first(k[i + 1]));
      break;
    case Node::Sup: add(out, AboveRight, region_last(k[0]), region_first(k[1])); break;
    case Node::Sub: add(out, BelowRight, region_last(k[0]), region_first(k[1])); break;
    case Node::SubSup:
      add(out, BelowRight, region_last(k[0]), region_first(k[1]));
      add(out, AboveRight, region_last(k[0]), region_first(k[2]));
      break;
    case Node::Under: add(out, Below, whole(k[0]), whole(k[1])); break;
    // Over has no relation of its own: the sides are swapped, so the upper part is A and the
    // operator lies Below it.
    case Node::Over: add(out, Below, whole(k[1]), whole(k[0])); break;
    case Node::UnderOver:
      add(out, Below, whole(k[0]), whole(k[1]));
      add(out, Below, whole(k[2]), exp_of({&k[0], &k[1]}));
      break;
    case Node::Frac: {
      Node bar = sym_node(n.sym);
      add(out, Below, of_symbol(n.sym), whole(k[1]));
      // The numerator is measured against bar and denominator together. For a/b the pairs are
      // bar-b and then a-{bar, b}, both Below.
      add(out, Below, whole(k[0]), exp_of({&bar, &k[1]}));
      break;
    }
    case Node::Sqrt: add(out, Overlap, of_symbol(n.sym), whole(k[0])); break;
    case Node::Root: {
      Node sign = sym_node(n.sym);
      add(out, AboveLeft, of_symbol(n.sym), whole(k[1]));
      add(out, Overlap, exp_of({&sign, &k[1]}), whole(k[0]));
      break;
    }
    case Node::Matrix:
      for (int r = 0; r < n.rows; r++) {
        for (int c = 0; c < n.cols; c++) {
          // Cells are stored row by row, so with 3 columns the cell at row 1, column 2 is k[5].
          // Each is paired with its right and lower neighbour, which covers every adjacent pair
          // once.
          const Node& x = k[r * n.cols + c];
          if (c + 1 < n.cols) add(out, Right, whole(x), whole(k[r * n.cols + c + 1]), true);
          if (r + 1 < n.rows) add(out, Below, whole(x), whole(k[(r + 1) * n.cols + c]), true);
        }
      }
      if (n.sym >= 0) add(out, Right, of_symbol(n.sym), cells_of(n));
      if (n.close >= 0) add(out, Right, cells_of(n), of_symbol(n.close));
      break;
    case Node::LSub: add(out, BelowLeft, whole(k[0]), whole(k[1])); break;
    case Node::LSup: add(out, AboveLeft, whole(k[0]), whole(k[1])); break;
    case Node::Lines:
      for (size_t i = 0; i + 1 < k.size(); i++) add(out, Below, whole(k[i]), whole(k[i + 1]), true);
      break;
  }
  for (const Node& x : k) pairs(x, out);
}

// ---- chains ----

struct Chain {
  std::vector<ChainItem> items;
};

ChainItem none_item() { return ChainItem{"", NoneC}; }

// The trigram that ends at element j, padded with none items where the chain has fewer than two
// elements before it.
Trigram trigram_at(const std::vector<ChainItem>& v, size_t j) {
  Trigram t;
  t[0] = j >= 2 ? v[j - 2] : none_item();
  t[1] = j >= 1 ? v[j - 1] : none_item();
  t[2] = v[j];
  return t;
}

struct ChainBuilder {
  const Layout& l;
  // Receives the trigrams of parts whose chain is dropped by a join; owned by the caller.
  std::vector<Trigram>* fixed;

  Chain leaf(int s) {
    Chain c;
    c.items.push_back(ChainItem{l.symbols[s].clase, NoneC});
    return c;
  }

  // Joins E and L under a rule of relation code c; keep_first: the io
  // letters keep only E's chain and L's trigrams are settled now.
  Chain join(Chain e, const Chain& lc, int c, bool keep_first) {
    std::vector<ChainItem> v = e.items;
    size_t ne = v.size();
    for (size_t i = 0; i < lc.items.size(); i++) {
      ChainItem it = lc.items[i];
      // Only the first element of L takes the join's code; the others keep the codes of their own
      // inner joins.
      if (i == 0) it.code = c;
      v.push_back(it);
    }
    if (!keep_first) {
      e.items = std::move(v);
      return e;
    }
    // L's elements leave the chain here, so their trigrams must be taken now. At both uses E
    // already has two or more elements, so the left context is complete.
    for (size_t j = ne; j < v.size(); j++) fixed->push_back(trigram_at(v, j));
    return e;
  }

  // Joins the parts from left to right; needs at least one part.
  Chain fold(const std::vector<Chain>& parts, int c) {
    Chain acc = parts[0];
    for (size_t i = 1; i < parts.size(); i++) acc = join(acc, parts[i], c, false);
    return acc;
  }

  Chain build(const Node& n) {
    const auto& k = n.kids;
    switch (n.kind) {
      case Node::Sym: return leaf(n.sym);
      case Node::Row: {
        std::vector<Chain> p;
        for (const Node& x : k) p.push_back(build(x));
        return fold(p, Rig);
      }
      case Node::Sup: return join(build(k[0]), build(k[1]), SupC, false);
      case Node::Sub: return join(build(k[0]), build(k[1]), SubC, false);
      case Node::SubSup:
        return join(join(build(k[0]), build(k[1]), SubC, false), build(k[2]), SupC, false);
      case Node::Under: return join(build(k[0]), build(k[1]), Bel, false);
      case Node::Over: return join(build(k[0]), build(k[1]), Abo, false);
      case Node::UnderOver:
        return join(join(build(k[0]), build(k[1]), Bel, false), build(k[2]), Abo, true);
      // For a/b the chain is bar, b with code Bel. Joining a settles the trigram (bar, b, a) with
      // code Abo for a, and what follows the fraction sees only bar, b.
      case Node::Frac: return join(join(leaf(n.sym), build(k[1]), Bel, false), build(k[0]), Abo, true);
      case Node::Sqrt: return join(leaf(n.sym), build(k[0]), Ins, false);
      case Node::Root: return join(join(leaf(n.sym), build(k[1]), Lsp, false), build(k[0]), Ins, false);
      case Node::Matrix: {
        std::vector<Chain> rows;
        for (int r = 0; r < n.rows; r++) {
          std::vector<Chain> cells;
          for (int c = 0; c < n.cols; c++) cells.push_back(build(k[r * n.cols + c]));
          rows.push_back(fold(cells, Cel));
        }
        Chain m = fold(rows, Bel);
        if (n.sym >= 0) m = join(leaf(n.sym), m, Rig, false);
        if (n.close >= 0) m = join(m, leaf(n.close), Rig, false);
        return m;
      }
      case Node::LSub:
      case Node::LSup: return join(build(k[0]), build(k[1]), Lsp, false);
      case Node::Lines: {
        std::vector<Chain> p;
        for (const Node& x : k) p.push_back(build(x));
        return fold(p, Bel);
      }
    }
    return Chain();
  }
};

}  // namespace

bool tree_from_expression(const tooldata::Expression& e, Layout* out, std::string* why) {
  *out = Layout();
  if (!e.has_math) {
    *why = "no MathML";
    return false;
  }
  Converter c{e, out, why, {}};
  if (!c.conv(e.math, &out->root)) return false;
  // The root itself may be empty when no leaf has a symbol; the walks could not handle that, so it
  // is refused.
  if (empty(out->root)) {
    *why = "no symbols";
    return false;
  }
  return true;
}

int reverse_relation(int rel) {
  switch (rel) {
    case Right: return Left;
    case Left: return Right;
    case BelowRight: return AboveLeft;
    case AboveLeft: return BelowRight;
    case AboveRight: return BelowLeft;
    case BelowLeft: return AboveRight;
    case Below: return Above;
    case Above: return Below;
    default: return -1;
  }
}

std::vector<MeasuredPair> measured_pairs(const Layout& l) {
  std::vector<MeasuredPair> out;
  pairs(l.root, &out);
  return out;
}

Box union_box(const Layout& l, const std::vector<int>& symbols) {
  // The start values lose against any real coordinate. With no symbols they are returned
  // unchanged, an inverted box.
  Box b{{INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
  for (int s : symbols) {
    const Box& x = l.symbols[s].box;
    b[0] = std::min(b[0], x[0]);
    b[1] = std::min(b[1], x[1]);
    b[2] = std::max(b[2], x[2]);
    b[3] = std::max(b[3], x[3]);
  }
  return b;
}

const char* code_token(int code) {
  switch (code) {
    case Rig: return "rig";
    case SubC: return "sub";
    case SupC: return "sup";
    case Bel: return "bel";
    case Ins: return "ins";
    case Lsp: return "lsp";
    case Abo: return "abo";
    case Cel: return "cel";
    default: return "none";
  }
}

std::vector<Trigram> tree_trigrams(const Layout& l) {
  std::vector<Trigram> out;
  ChainBuilder b{l, &out};
  Chain c = b.build(l.root);
  // The settled trigrams are already in out; these complete them, so each chain element ends
  // exactly one trigram.
  for (size_t j = 0; j < c.items.size(); j++) out.push_back(trigram_at(c.items, j));
  return out;
}

// A range of zero or less gives 0 without drawing, which leaves the random sequence where it was.
int Rng::below(int n) { return n <= 0 ? 0 : (int)(next() % (uint64_t)n); }

}  // namespace modlayout
