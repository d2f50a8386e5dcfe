/*
 * Derives the spatial relations between symbols from the MathML tree. Builder::visit() chooses by
 * tag, adds the pairs of the element at hand and recurses into its parts. Each pair joins two
 * single symbols, found with head() and tail(), and also carries the spans, that is all linked
 * symbols under either side. The code relies on the symbol links in the tree being valid indices
 * into the same Expression's symbols, as parse_inkml() sets them. A pair with an unlinked end is
 * left out.
 */
#include "tools/data/layout.h"

namespace tooldata {

namespace {

bool is_row(const MathNode& n) {
  return n.tag == "mrow" || n.tag == "math" || n.tag == "mstyle";
}

bool is_leaf(const MathNode& n) { return n.children.empty(); }

// Elements of a row: nested rows are flattened into it.
void row_elements(const MathNode& n, std::vector<const MathNode*>* out) {
  // A row a, (b, c) with the inner part in its own mrow yields a, b, c, so neighbours pair up
  // across the nesting. The pointers refer to the tree, which must stay unchanged while they are
  // used.
  for (const MathNode& c : n.children) {
    if (is_row(c)) {
      row_elements(c, out);
    } else {
      out->push_back(&c);
    }
  }
}

// Indices come in document order with an element's own symbol first, so a fraction's bar precedes
// its numerator.
void span(const MathNode& n, std::vector<int>* out) {
  if (n.symbol >= 0) out->push_back(n.symbol);
  for (const MathNode& c : n.children) span(c, out);
}

std::vector<int> span_of(const MathNode& n) {
  std::vector<int> v;
  span(n, &v);
  return v;
}

// Symbols that carry the element's own position: a fraction's bar, a radical's
// sign; every other element takes it from its base or its row.
bool owns_symbol(const MathNode& n) {
  return n.tag == "mfrac" || n.tag == "msqrt" || n.tag == "mroot";
}

bool is_script(const MathNode& n) {
  return n.tag == "msup" || n.tag == "msub" || n.tag == "msubsup" ||
         n.tag == "munder" || n.tag == "mover" || n.tag == "munderover";
}

// Declared ahead because head() and row_head(), and likewise tail() and row_tail(), call each
// other.
int head(const MathNode& n);
int tail(const MathNode& n);

int row_head(const MathNode& n) {
  std::vector<const MathNode*> els;
  row_elements(n, &els);
  for (const MathNode* e : els) {
    int h = head(*e);
    if (h >= 0) return h;
  }
  return -1;
}

int row_tail(const MathNode& n) {
  std::vector<const MathNode*> els;
  row_elements(n, &els);
  for (auto it = els.rbegin(); it != els.rend(); ++it) {
    int t = tail(**it);
    if (t >= 0) return t;
  }
  return -1;
}

// First symbol of an element, as seen by what stands to its left. A fraction or radical answers
// with its own link, even when that is -1, and does not fall back to its contents. Leaves are
// handled first, so a script here has at least one child.
int head(const MathNode& n) {
  if (is_leaf(n) || owns_symbol(n)) return n.symbol;
  if (is_script(n)) return head(n.children[0]);
  return row_head(n);
}

// Last symbol on the element's main line. For x^2 followed by y it is x and not 2, so the Right
// pair runs from x to y.
int tail(const MathNode& n) {
  if (is_leaf(n) || owns_symbol(n)) return n.symbol;
  if (is_script(n)) return tail(n.children[0]);
  return row_tail(n);
}

struct Builder {
  const Expression* e;
  std::vector<LayoutPair>* pairs;
  std::vector<std::string>* problems;

  void note(const std::string& s) {
    if (problems) problems->push_back(s);
  }

  void add(Relation r, int from, int to, std::vector<int> from_span,
           std::vector<int> to_span) {
    if (from < 0 || to < 0) return;
    LayoutPair p;
    p.relation = r;
    p.from_symbol = from;
    p.to_symbol = to;
    p.from_span = std::move(from_span);
    p.to_span = std::move(to_span);
    pairs->push_back(std::move(p));
  }

  // Right pairs between neighbouring elements of a row (elements without a
  // linked symbol are passed over), then the pairs inside each element.
  void row(const std::vector<const MathNode*>& els) {
    const MathNode* prev = nullptr;
    for (const MathNode* e : els) {
      if (span_of(*e).empty()) {
        // Nothing below is linked, so this adds no pairs, but it still notes malformed elements.
        visit(*e);
        continue;
      }
      if (prev) {
        add(Relation::Right, tail(*prev), head(*e), span_of(*prev), span_of(*e));
      }
      visit(*e);
      // An element whose span is not empty becomes prev even if its own head is -1, such as a
      // fraction with an unlinked bar. add() then drops the pairs on both sides of it.
      prev = e;
    }
  }

  void script(const MathNode& base, const MathNode& s, Relation r) {
    int from = tail(base);
    // The class of the base decides, not the tag: a \sum with its limits in msubsup gives Below
    // and Above, just as munderover does. The test for from >= 0 must come first, since from
    // indexes the symbols.
    if (from >= 0 && (r == Relation::Sub || r == Relation::Sup)) {
      const std::string& c = e->symbols[from].class_name;
      if (c == "\\sum" || c == "\\prod" || c == "\\lim") {
        r = r == Relation::Sub ? Relation::Below : Relation::Above;
      }
    }
    add(r, from, head(s), span_of(base), span_of(s));
  }

  void visit(const MathNode& n) {
    if (is_leaf(n)) return;
    if (is_row(n)) {
      std::vector<const MathNode*> els;
      row_elements(n, &els);
      row(els);
      return;
    }
    const auto& c = n.children;
    size_t want = 0;
    if (n.tag == "msup" || n.tag == "msub" || n.tag == "munder" ||
        n.tag == "mover" || n.tag == "mfrac" || n.tag == "mroot") {
      want = 2;
    } else if (n.tag == "msubsup" || n.tag == "munderover") {
      want = 3;
    }
    if (n.tag == "msqrt") {
      std::vector<const MathNode*> els;
      row_elements(n, &els);
      // msqrt takes any number of children as an implied row. The sign is paired with the first
      // linked symbol inside, while the span covers them all.
      int inside = row_head(n);
      add(Relation::Inside, n.symbol, inside, {n.symbol}, span_of_children(n));
      row(els);
      return;
    }
    // An unknown tag or a wrong number of children is noted, and the children are then treated as
    // a plain row, so the pairs inside them are not lost.
    if (want == 0 || c.size() != want) {
      note(want == 0 ? "unknown MathML element <" + n.tag + ">"
                     : "<" + n.tag + "> with " + std::to_string(c.size()) +
                           " children");
      std::vector<const MathNode*> els;
      row_elements(n, &els);
      row(els);
      return;
    }
    if (n.tag == "msup") {
      script(c[0], c[1], Relation::Sup);
    } else if (n.tag == "msub") {
      script(c[0], c[1], Relation::Sub);
    } else if (n.tag == "msubsup") {
      // Both scripts hang on the base and not on each other: x_1^2 gives x to 1 as Sub and x to 2
      // as Sup.
      script(c[0], c[1], Relation::Sub);
      script(c[0], c[2], Relation::Sup);
    } else if (n.tag == "munder") {
      script(c[0], c[1], Relation::Below);
    } else if (n.tag == "mover") {
      script(c[0], c[1], Relation::Above);
    } else if (n.tag == "munderover") {
      script(c[0], c[1], Relation::Below);
      script(c[0], c[2], Relation::Above);
    } else if (n.tag == "mfrac") {
      // Noted because add() drops both pairs below when the bar has no symbol. The numerator and
      // denominator are still visited for their own pairs.
      if (n.symbol < 0) note("fraction without a bar symbol");
      add(Relation::Above, n.symbol, head(c[0]), {n.symbol}, span_of(c[0]));
      add(Relation::Below, n.symbol, head(c[1]), {n.symbol}, span_of(c[1]));
    } else if (n.tag == "mroot") {
      // MathML puts the radicand first and the root's index second: for a cube root of x the sign
      // is paired with x as Inside and with 3 as Above.
      add(Relation::Inside, n.symbol, head(c[0]), {n.symbol}, span_of(c[0]));
      add(Relation::Above, n.symbol, head(c[1]), {n.symbol}, span_of(c[1]));
    }
    // Children come after the element's own pairs, so outer relations precede inner ones in the
    // result.
    for (const MathNode& k : c) visit(k);
  }

  static std::vector<int> span_of_children(const MathNode& n) {
    std::vector<int> v;
    for (const MathNode& k : n.children) span(k, &v);
    return v;
  }
};

}  // namespace

const char* relation_name(Relation r) {
  switch (r) {
    case Relation::Right: return "Right";
    case Relation::Sup: return "Sup";
    case Relation::Sub: return "Sub";
    case Relation::Above: return "Above";
    case Relation::Below: return "Below";
    case Relation::Inside: return "Inside";
  }
  return "?";
}

std::vector<LayoutPair> layout_pairs(const Expression& e,
                                     std::vector<std::string>* problems) {
  std::vector<LayoutPair> pairs;
  // An expression without MathML gives no pairs and no note.
  if (!e.has_math) return pairs;
  Builder b{&e, &pairs, problems};
  b.visit(e.math);
  return pairs;
}

}  // namespace tooldata
