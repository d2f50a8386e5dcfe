// Synthesised expressions and a small typesetter for their symbol boxes.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/models_layout/categories.h"
#include "tools/models_layout/layout_tree.h"

namespace modlayout {

namespace {

// Extent of a laid-out piece, in units where the root size is 1. y grows downwards, so top is the
// smaller of the two y values.
struct Ext {
  double x1, top, x2, bottom;
};

// Lays the tree out recursively: place() writes the symbols' boxes and returns the extent of the
// piece, from which the parent positions the next one. Where a position depends on a size not yet
// known, the child is laid out at a provisional origin and then moved with shift(). All draws come
// from the one rng, so changing the order of calls changes the layout for a given seed.
struct Setter {
  Layout* l;
  Rng& rng;
  double jitter;
  // Indexed like l->symbols and sized before place() runs, because put() writes by index and does
  // not grow it. Each entry is x1, top, x2, bottom.
  std::vector<std::array<double, 4>> boxes;

  // Moves the boxes of the whole subtree, with each node's own sign and closing delimiter. Extents
  // that place() has already returned do not follow, so callers add the same dx and dy to their
  // copies.
  void shift(const Node& n, double dx, double dy) {
    std::vector<int> s;
    if (n.sym >= 0) s.push_back(n.sym);
    if (n.close >= 0) s.push_back(n.close);
    for (int i : s) {
      boxes[i][0] += dx;
      boxes[i][2] += dx;
      boxes[i][1] += dy;
      boxes[i][3] += dy;
    }
    for (const Node& k : n.kids) shift(k, dx, dy);
  }

  Ext put(int s, double x, double top, double x2, double bottom) {
    boxes[s] = {x, top, x2, bottom};
    return Ext{x, top, x2, bottom};
  }

  // Scales the metrics of the class's first category by size around the baseline, so
  // categories_of() must give at least one entry. With jitter 0.04 and size 1, a normal draw of 1
  // moves the top or bottom by 0.04 and the left edge by 0.02, and widens the symbol by 0.6
  // percent.
  Ext symbol(int s, double x, double base, double size) {
    Metrics m = category_metrics(categories_of(l->symbols[s].clase)[0]);
    double j = jitter * size;
    double w = std::max(0.04 * size, m.width * size * (1 + 0.15 * jitter * rng.normal()));
    double top = base + m.top * size + j * rng.normal();
    double bottom = base + m.bottom * size + j * rng.normal();
    // Top and bottom are jittered by separate draws and could cross on a flat symbol, so a height
    // of at least 0.03 of the size is kept.
    if (bottom < top + 0.03 * size) bottom = top + 0.03 * size;
    double x1 = x + j * 0.5 * rng.normal();
    return put(s, x1, top, x1 + w, bottom);
  }

  static Ext join(Ext a, Ext b) {
    return Ext{std::min(a.x1, b.x1), std::min(a.top, b.top), std::max(a.x2, b.x2),
               std::max(a.bottom, b.bottom)};
  }

  // Proportional to size, so the gaps inside a script shrink together with its symbols.
  double gap(double size) { return size * (0.12 + 0.06 * rng.uniform() + jitter * rng.normal()); }

  // x is the left edge to start from and base the baseline. The kind fixes the order of the kids:
  // the main part comes first, SubSup has the subscript before the superscript, and Matrix lists
  // its cells row by row.
  Ext place(const Node& n, double x, double base, double size) {
    const auto& k = n.kids;
    switch (n.kind) {
      case Node::Sym: return symbol(n.sym, x, base, size);
      case Node::Row: {
        Ext e = place(k[0], x, base, size);
        // e covers all kids so far, so the next one starts to the right of their scripts and
        // limits too, not just of the last base symbol.
        for (size_t i = 1; i < k.size(); i++) e = join(e, place(k[i], e.x2 + gap(size), base, size));
        return e;
      }
      case Node::Sup:
      case Node::Sub:
      case Node::SubSup: {
        Ext b = place(k[0], x, base, size);
        // Drawn once, so both scripts of a SubSup get the same size.
        double s = size * (0.6 + 0.1 * rng.uniform());
        double x2 = b.x2 + 0.05 * size;
        Ext e = b;
        if (n.kind != Node::Sup) e = join(e, place(k[1], x2, base + 0.25 * size + jitter * size * rng.normal(), s));
        if (n.kind != Node::Sub) {
          const Node& sup = k[n.kind == Node::Sup ? 1 : 2];
          // A tall base lifts the superscript. With base 0, size 1 and no jitter, a top of -0.7
          // gives min(-0.42, -0.4) = -0.42, while a top of -1.5 gives -1.2.
          double sb = std::min(base - 0.42 * size, b.top + 0.3 * size) + jitter * size * rng.normal();
          e = join(e, place(sup, x2, sb, s));
        }
        return e;
      }
      case Node::Under:
      case Node::Over:
      case Node::UnderOver: {
        Ext op = place(k[0], x, base, size);
        double s = size * 0.6;
        Ext e = op;
        for (size_t i = 1; i < k.size(); i++) {
          // In UnderOver, kids[1] goes below the operator and kids[2] above it.
          bool below = n.kind == Node::Under || (n.kind == Node::UnderOver && i == 1);
          // The limit's width is known only after layout, so it is placed at the origin and then
          // centred on the operator. For an operator from 0 to 1 and a limit from 0 to 0.4, dx is
          // 0.5 - 0.2 = 0.3.
          Ext t = place(k[i], 0, 0, s);
          double dx = (op.x1 + op.x2) / 2 - (t.x1 + t.x2) / 2;
          double dy = below ? op.bottom + 0.08 * size - t.top : op.top - 0.08 * size - t.bottom;
          shift(k[i], dx, dy);
          e = join(e, Ext{t.x1 + dx, t.top + dy, t.x2 + dx, t.bottom + dy});
        }
        return e;
      }
      case Node::Frac: {
        Ext num = place(k[0], 0, 0, size * 0.9);
        Ext den = place(k[1], 0, 0, size * 0.9);
        // The bar extends 0.1 of the size past each side of the wider part. At size 1 and base 0,
        // parts 0.5 and 0.8 wide give a bar of width 1.0; the axis is at -0.25, the numerator ends
        // at -0.35 and the denominator starts at -0.15.
        double w = std::max(num.x2 - num.x1, den.x2 - den.x1) + 0.2 * size;
        double axis = base - 0.25 * size;
        Ext bar = put(n.sym, x, axis - 0.02 * size, x + w, axis + 0.02 * size + 0.02 * size * rng.uniform());
        double cx = x + w / 2;
        double g = 0.1 * size;
        shift(k[0], cx - (num.x1 + num.x2) / 2, axis - g - num.bottom);
        shift(k[1], cx - (den.x1 + den.x2) / 2, axis + g - den.top);
        return Ext{x, axis - g - (num.bottom - num.top), x + w, axis + g + (den.bottom - den.top)};
      }
      case Node::Sqrt:
      case Node::Root: {
        double x0 = x;
        Ext idx{0, 0, 0, 0};
        if (n.kind == Node::Root) {
          // The index goes first because its width decides where the sign starts: x0 lies halfway
          // along it, so its right half overlaps the sign's box.
          idx = place(k[1], x, base - 0.35 * size, size * 0.5);
          x0 = x + (idx.x2 - idx.x1) * 0.5;
        }
        Ext body = place(k[0], x0 + 0.55 * size, base, size);
        // The sign's box encloses the body, so the body has to be laid out before it. Using at
        // least the baseline as the bottom keeps the sign from ending above the line when the body
        // sits high.
        Ext sign = put(n.sym, x0, body.top - 0.12 * size, body.x2 + 0.05 * size,
                       std::max(body.bottom, base) + 0.05 * size);
        return n.kind == Node::Root ? join(sign, idx) : sign;
      }
      case Node::Matrix: {
        std::vector<Ext> ext(k.size());
        // Column widths and row heights need all cells, so each is first laid out at the origin
        // with its baseline at 0 and moved to its place further down.
        for (size_t i = 0; i < k.size(); i++) ext[i] = place(k[i], 0, 0, size);
        std::vector<double> cw(n.cols, 0), rh(n.rows, 0), ra(n.rows, 0);
        for (int r = 0; r < n.rows; r++)
          for (int c = 0; c < n.cols; c++) {
            const Ext& e = ext[r * n.cols + c];
            cw[c] = std::max(cw[c], e.x2 - e.x1);
            // With the baseline at 0, -top is how far the cell rises above it. The largest value
            // in the row sets the common baseline of its cells.
            ra[r] = std::max(ra[r], -e.top);
            rh[r] = std::max(rh[r], e.bottom - e.top);
          }
        double total = 0;
        for (double h : rh) total += h + 0.35 * size;
        // Centres the rows on the same axis that fraction bars use. Two rows of height 0.7 at size
        // 1 and base 0 give total = 2 * 1.05 = 2.1 and top = -0.25 - 1.05 = -1.3.
        double top = base - 0.25 * size - total / 2;
        double x0 = x;
        Ext all{x, top, x, top + total};
        if (n.sym >= 0) {
          Ext o = put(n.sym, x, top - 0.05 * size, x + 0.25 * size, top + total + 0.05 * size);
          x0 = o.x2 + 0.15 * size;
          all = join(all, o);
        }
        double y = top;
        for (int r = 0; r < n.rows; r++) {
          double cx = x0;
          for (int c = 0; c < n.cols; c++) {
            const Ext& e = ext[r * n.cols + c];
            double dx = cx - e.x1 + jitter * size * rng.normal();
            double dy = y + ra[r] + jitter * size * rng.normal();
            shift(k[r * n.cols + c], dx, dy);
            all = join(all, Ext{e.x1 + dx, e.top + dy, e.x2 + dx, e.bottom + dy});
            cx += cw[c] + 0.6 * size;
          }
          y += rh[r] + 0.35 * size;
        }
        if (n.close >= 0) {
          // Measured from the joined extent rather than the column widths, so the closing
          // delimiter stays to the right of cells that jitter has moved.
          double cx = all.x2 + 0.15 * size;
          all = join(all, put(n.close, cx, top - 0.05 * size, cx + 0.25 * size, top + total + 0.05 * size));
        }
        return all;
      }
      case Node::LSub:
      case Node::LSup: {
        // The script is kids[1] although it stands to the left. Its height depends on the top of
        // the base and the base's x on the script's right edge, so both are laid out provisionally
        // and each gets its own shift.
        Ext s = place(k[1], x, 0, size * 0.6);
        Ext b = place(k[0], 0, base, size);
        double sb = n.kind == Node::LSub ? base + 0.25 * size : std::min(base - 0.42 * size, b.top + 0.3 * size);
        shift(k[1], 0, sb);
        shift(k[0], s.x2 + 0.05 * size - b.x1, 0);
        double w = s.x2 + 0.05 * size - b.x1;
        return join(Ext{s.x1, s.top + sb, s.x2, s.bottom + sb}, Ext{b.x1 + w, b.top, b.x2 + w, b.bottom});
      }
      case Node::Lines: {
        Ext e = place(k[0], x, base, size);
        for (size_t i = 1; i < k.size(); i++) {
          Ext t = place(k[i], x, 0, size);
          // Subtracting t.x1 cancels the jitter of the line's left edge, which leaves just the
          // random indent.
          double dx = x + 0.3 * size * rng.uniform() - t.x1;
          // e.bottom is the lowest point of all lines so far, so a deep fraction pushes the next
          // line further down.
          double dy = e.bottom + 0.3 * size - t.top;
          shift(k[i], dx, dy);
          e = join(e, Ext{t.x1 + dx, t.top + dy, t.x2 + dx, t.bottom + dy});
        }
        return e;
      }
    }
    // Reached only for a kind without a case above; gives an empty extent on the baseline.
    return Ext{x, base, x, base};
  }
};

// ---- expression generator ----

struct Gen {
  Layout* l;
  Rng& r;
  const std::vector<std::string>& classes;

  // Appends a symbol and returns a leaf with its index. Indexes follow the order of creation, not
  // of reading: term() makes the content of a bracket before the bracket itself. A symbol that
  // never gets into the tree would keep its zeroed entry in typeset() and still count in the
  // minimum there.
  Node s(const std::string& c) {
    Symbol y;
    y.clase = c;
    l->symbols.push_back(y);
    return sym_node((int)l->symbols.size() - 1);
  }
  // Repeated entries act as weights: in op(), "+" fills two of the nine places. Callers pass
  // string literals, so the returned pointer stays usable after the list is gone.
  const char* pick(std::initializer_list<const char*> v) {
    return *(v.begin() + r.below((int)v.size()));
  }
  // Splices nested rows into one flat row, so their parts share a baseline and the same gaps, and
  // returns a single node unwrapped. v must not be empty, because place() reads kids[0] of a Row.
  static Node row(std::vector<Node> v) {
    if (v.size() == 1) return v[0];
    Node n;
    n.kind = Node::Row;
    for (Node& x : v) {
      if (x.kind == Node::Row)
        for (Node& y : x.kids) n.kids.push_back(y);
      else
        n.kids.push_back(x);
    }
    return n;
  }
  // sym is the index of the node's own sign, such as a fraction bar; -1 means none, and shift()
  // skips it.
  static Node make(Node::Kind k, std::vector<Node> kids, int sym = -1) {
    Node n;
    n.kind = k;
    n.kids = std::move(kids);
    n.sym = sym;
    return n;
  }
  Node digit() { return s(std::string(1, (char)('0' + r.below(10)))); }
  // One to three digits, with chances 0.7, 0.21 and 0.09. The draw comes before the length test,
  // so a number of three digits still uses up one more draw.
  Node number() {
    std::vector<Node> v{digit()};
    while (r.uniform() < 0.3 && v.size() < 3) v.push_back(digit());
    return row(v);
  }
  Node letter() {
    double u = r.uniform();
    if (u < 0.55) return s(std::string(1, (char)('a' + r.below(26))));
    if (u < 0.8) return s(std::string(1, (char)('A' + r.below(26))));
    return s(pick({"\\alpha", "\\beta", "\\gamma", "\\delta", "\\epsilon", "\\zeta", "\\eta",
                   "\\theta", "\\kappa", "\\lambda", "\\mu", "\\nu", "\\xi", "\\pi", "\\rho",
                   "\\sigma", "\\tau", "\\phi", "\\chi", "\\psi", "\\omega", "\\Gamma",
                   "\\Delta", "\\Theta", "\\Lambda", "\\Pi", "\\Sigma", "\\Phi", "\\Psi",
                   "\\Omega"}));
  }
  Node atom() { return r.uniform() < 0.4 ? number() : letter(); }
  Node op() { return s(pick({"+", "-", "+", "-", "\\pm", "\\times", "\\div", "\\cdot", "dbar"})); }
  Node rel() {
    return s(pick({"equal", "equal", "equal", "\\lt", "\\gt", "\\leq", "\\geq", "\\neq",
                   "\\approx", "\\equiv"}));
  }
  // Recursion ends here: structures pass depth + 1 to small(), and beyond depth 1 an atom is
  // returned. Starting from 0, a fraction can hold a fraction whose parts are plain atoms and
  // operators.
  Node term(int depth) {
    double u = r.uniform();
    if (depth > 1 || u < 0.45) return atom();
    if (u < 0.6) return make(Node::Sup, {atom(), r.uniform() < 0.6 ? number() : small(depth + 1)});
    if (u < 0.7) return make(Node::Sub, {letter(), r.uniform() < 0.5 ? number() : letter()});
    if (u < 0.75) return make(Node::SubSup, {letter(), atom(), number()});
    if (u < 0.85) {
      Node bar = s("\\frac");
      return make(Node::Frac, {small(depth + 1), small(depth + 1)}, bar.sym);
    }
    if (u < 0.92) {
      Node sign = s("\\sqrt");
      return make(Node::Sqrt, {small(depth + 1)}, sign.sym);
    }
    const char* o = pick({"lpar", "lbracket", "lbrace", "|"});
    // Comparing with std::string compares the text; two const char pointers would be compared by
    // address. A bar closes with another bar.
    std::string c = o == std::string("lpar") ? "rpar" : o == std::string("lbracket") ? "rbracket"
                    : o == std::string("lbrace") ? "rbrace" : "|";
    Node in = small(depth + 1);
    Node open = s(o);
    Node body = row({open, in, s(c)});
    if (r.uniform() < 0.3) return make(Node::Sup, {body, number()});
    return body;
  }
  // One to three terms joined by operators, all at the given depth.
  Node small(int depth) {
    std::vector<Node> v{term(depth)};
    int n = r.below(3);
    for (int i = 0; i < n; i++) {
      v.push_back(op());
      v.push_back(term(depth));
    }
    return row(v);
  }
  Node equation() { return row({small(0), rel(), small(0)}); }

  Node calculus() {
    switch (r.below(5)) {
      case 0: {
        Node i = s("\\int");
        Node body = r.uniform() < 0.5 ? make(Node::SubSup, {i, atom(), atom()}) : i;
        Node d = s("d");
        return row({body, small(1), d, letter()});
      }
      case 1: {
        Node lim = s("\\lim");
        Node low = row({letter(), s(pick({"\\rightarrow", "\\rightarrow", "\\leftarrow"})),
                        r.uniform() < 0.5 ? s("\\infty") : atom()});
        return row({make(Node::Under, {lim, low}), small(1)});
      }
      case 2: {
        Node op = s(pick({"\\sum", "\\prod"}));
        Node low = row({letter(), s("equal"), digit()});
        // The lower limit comes first in the list because place() puts kids[1] of an UnderOver
        // below the operator.
        Node e = r.uniform() < 0.7 ? make(Node::UnderOver, {op, low, atom()}) : make(Node::Under, {op, low});
        return row({e, term(1)});
      }
      case 3: {
        Node bar = s("\\frac");
        // Picked once and used in both parts, so numerator and denominator show the same
        // differential sign.
        const char* d = pick({"d", "\\partial"});
        Node num = row({s(d), letter()});
        Node den = row({s(d), letter()});
        return row({make(Node::Frac, {num, den}, bar.sym), s("equal"), small(1)});
      }
      default: {
        Node f = s(pick({"f", "g", "h"}));
        Node p = s(pick({"\\prime", "\\prime", "degree"}));
        return row({make(Node::Sup, {f, p}), s("lpar"), letter(), s("rpar"), rel(), small(1)});
      }
    }
  }

  Node sets() {
    switch (r.below(4)) {
      case 0:
        return row({s(pick({"A", "B", "C"})), s(pick({"\\cup", "\\cap", "\\subset", "\\subseteq",
                                                      "\\supset", "\\supseteq", "\\wedge", "\\vee"})),
                    s(pick({"B", "C", "D", "\\emptyset"}))});
      case 1:
        return row({s(pick({"\\forall", "\\exists"})), letter(), s("\\in"),
                    s(pick({"mathsetC", "mathsetI", "mathsetN", "mathsetP", "mathsetQ", "mathsetR",
                            "mathsetZ"})),
                    s(pick({"colon", "comma"})), equation()});
      case 2: {
        std::vector<Node> v{s("lbrace"), atom()};
        // One to three further elements, so the set lists two to four before any dots.
        int n = 1 + r.below(3);
        for (int i = 0; i < n; i++) {
          v.push_back(s(pick({"comma", "comma", "semicolon"})));
          v.push_back(atom());
        }
        if (r.uniform() < 0.3) {
          v.push_back(s("comma"));
          v.push_back(s(pick({"\\ldots", "dots", "\\cdots"})));
        }
        v.push_back(s("rbrace"));
        return row(v);
      }
      default:
        return row({letter(), s(pick({"\\Rightarrow", "\\in"})), letter()});
    }
  }

  Node matrix() {
    Node m;
    m.kind = Node::Matrix;
    bool piecewise = r.uniform() < 0.3;
    m.rows = 2 + r.below(2);
    m.cols = piecewise ? 2 : 1 + r.below(3);
    if (piecewise) {
      // A piecewise definition has an opening brace but no closing delimiter, so close is not set
      // in this branch.
      m.sym = s("lbrace").sym;
    } else {
      const char* o = pick({"lpar", "lbracket", "|"});
      m.sym = s(o).sym;
    }
    // Cells go in row by row, as place() reads kids[r * cols + c]. Depth 2 is past the limit in
    // term(), so a cell holds at most atoms and operators.
    for (int i = 0; i < m.rows * m.cols; i++) m.kids.push_back(r.uniform() < 0.7 ? atom() : small(2));
    if (!piecewise) {
      std::string oc = l->symbols[m.sym].clase;
      m.close = s(oc == "lpar" ? "rpar" : oc == "lbracket" ? "rbracket" : "|").sym;
      return row({letter(), s("equal"), m});
    }
    return row({s(pick({"f", "g"})), s("lpar"), s("x"), s("rpar"), s("equal"), m});
  }

  Node scripts_roots() {
    switch (r.below(3)) {
      case 0: {
        Node base = s(std::string(1, (char)('A' + r.below(26))));
        Node inner = make(Node::LSup, {base, number()});
        return r.uniform() < 0.6 ? make(Node::LSub, {inner, number()}) : inner;
      }
      case 1: return make(Node::LSub, {s(std::string(1, (char)('A' + r.below(26)))), digit()});
      default: {
        Node sign = s("\\sqrt");
        return make(Node::Root, {small(1), digit()}, sign.sym);
      }
    }
  }

  Node lines() {
    Node n;
    n.kind = Node::Lines;
    int k = 2 + r.below(2);
    for (int i = 0; i < k; i++) n.kids.push_back(equation());
    return n;
  }

  Node molecule() {
    std::vector<Node> v;
    if (r.uniform() < 0.3) v.push_back(digit());
    int n = 1 + r.below(3);
    for (int i = 0; i < n; i++) {
      Node el = s(std::string(1, (char)('A' + r.below(26))));
      if (r.uniform() < 0.3) el = row({el, s(std::string(1, (char)('a' + r.below(26))))});
      // Counts run from 2 to 4.
      if (r.uniform() < 0.5) el = make(Node::Sub, {el, s(std::string(1, (char)('2' + r.below(3))))});
      v.push_back(el);
    }
    if (r.uniform() < 0.15) {
      // The charge wraps the last piece together with its subscript, so it is placed to the right
      // of that subscript. There is a last piece because n is at least 1.
      Node last = v.back();
      v.back() = make(Node::Sup, {last, s(pick({"+", "-"}))});
    }
    return row(v);
  }

  Node chemistry() {
    std::vector<Node> v{molecule()};
    if (r.uniform() < 0.5) {
      v.push_back(s("+"));
      v.push_back(molecule());
    }
    Node arrow = s(pick({"\\rightarrow", "\\rightarrow", "\\rightleftharpoons", "\\rightleftarrows"}));
    if (r.uniform() < 0.2) arrow = make(Node::Over, {arrow, molecule()});
    v.push_back(arrow);
    v.push_back(molecule());
    if (r.uniform() < 0.2) v.push_back(row({number(), s(pick({"mol", "cm", "dm"}))}));
    return row(v);
  }

  // Any terminal class in a plain context, so that every class is counted.
  Node coverage() { return coverage(classes[r.below((int)classes.size())]); }
  // Puts c where its class normally occurs: signs with a structure of their own, limits, accents
  // and function names are handled first, and the rest get an atom before, after or on both sides.
  Node coverage(const std::string& c) {
    // Made once, before the choice. The fraction and root branches reuse its index as the node's
    // sign, so the class is not added twice.
    Node x = s(c);
    if (c == "\\frac") return make(Node::Frac, {atom(), atom()}, x.sym);
    if (c == "\\sqrt") return make(Node::Sqrt, {atom()}, x.sym);
    if (c == "\\sum" || c == "\\prod") return row({make(Node::Under, {x, atom()}), atom()});
    if (c == "\\prime") return make(Node::Sup, {letter(), x});
    if (c == "hat" || c == "tilde" || c == "toppar")
      return row({make(Node::Over, {row({letter(), letter()}), x})});
    if (c == "\\sin" || c == "\\cos" || c == "\\tan" || c == "\\log") {
      if (r.uniform() < 0.3) return row({make(Node::Sup, {x, digit()}), letter()});
      return row({x, letter()});
    }
    switch (r.below(3)) {
      case 0: return row({atom(), x, atom()});
      case 1: return row({x, atom()});
      default: return row({atom(), x});
    }
  }

  Node theme() {
    switch (r.below(9)) {
      case 0: return equation();
      case 1: return calculus();
      case 2: return sets();
      case 3: return matrix();
      case 4: return scripts_roots();
      case 5: return lines();
      case 6: return chemistry();
      case 7: return small(0);
      default: return coverage();
    }
  }
};

}  // namespace

// Fills in the integer boxes of all symbols, shifted so that the smallest left edge and top become
// 0. It needs a finished tree whose indexes all lie within l->symbols.
void typeset(Layout* l, Rng& rng, double jitter) {
  Setter st{l, rng, jitter, std::vector<std::array<double, 4>>(l->symbols.size(), {0, 0, 0, 0})};
  st.place(l->root, 0, 0, 1.0);
  double minx = 1e9, miny = 1e9;
  for (const auto& b : st.boxes) {
    minx = std::min(minx, b[0]);
    miny = std::min(miny, b[1]);
  }
  const double unit = 100;
  for (size_t i = 0; i < l->symbols.size(); i++) {
    const auto& b = st.boxes[i];
    Box& o = l->symbols[i].box;
    // One root size becomes 100 units. With minx = -0.02, a left edge of 0.503 gives floor(52.3) =
    // 52.
    o[0] = (int)std::floor((b[0] - minx) * unit);
    o[1] = (int)std::floor((b[1] - miny) * unit);
    o[2] = std::max(o[0], (int)std::floor((b[2] - minx) * unit));
    o[3] = std::max(o[1], (int)std::floor((b[3] - miny) * unit));
  }
}

// The expression must be complete before typeset() runs, since that sizes its boxes from the
// number of symbols.
Layout synth_with_class(Rng& rng, const std::vector<std::string>& classes,
                        const std::string& clase) {
  Layout l;
  Gen g{&l, rng, classes};
  l.root = g.coverage(clase);
  typeset(&l, rng, 0.04);
  return l;
}

// classes matters only when theme() chooses coverage(), one of its nine cases.
Layout synth_expression(Rng& rng, const std::vector<std::string>& classes) {
  Layout l;
  Gen g{&l, rng, classes};
  l.root = g.theme();
  typeset(&l, rng, 0.04);
  return l;
}

}  // namespace modlayout
