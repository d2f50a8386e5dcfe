/*
 * Reduces two MathML trees, the truth of an expression and a recognizer's answer, to one text form
 * and a symbol list. Each source is first copied into Node; walk then flattens it into rows of
 * Item, normalize moves scripts to the symbol they stand beside, and emit writes the result. The
 * sources differ only in how a leaf gets its class name: the truth uses its linked symbol or its
 * label, the answer uses the map built by fragment_classes, which must exist before
 * canonical_answer is called. A rule added to the shared steps therefore applies to both sides.
 */
#include "tools/evaluate/canonical.h"

#include <cstring>
#include <set>

#include <rapidxml.hpp>

#include "math/grammar/grammar.h"
#include "tools/data/labels.h"

namespace evaluate {

namespace {

// Layout element -> canonical name; scripts above and below a base count as
// superscripts and subscripts wherever the renderer would put them.
const char *layout_name(const std::string &tag) {
  static const std::map<std::string, const char *> names = {
      {"msup", "sup"},     {"mover", "sup"},        {"msub", "sub"},
      {"munder", "sub"},   {"msubsup", "subsup"},   {"munderover", "subsup"},
      {"mfrac", "frac"},   {"msqrt", "sqrt"},       {"mroot", "root"},
      {"mtable", "table"}, {"mtr", "row"},          {"mtd", "cell"},
      {"mmultiscripts", "multiscripts"},
  };
  auto it = names.find(tag);
  return it == names.end() ? nullptr : it->second;
}

bool is_row(const std::string &tag) {
  return tag == "math" || tag == "mrow" || tag == "mstyle" || tag == "mpadded" ||
         tag == "mphantom" || tag == "semantics";
}

bool is_leaf(const std::string &tag) {
  return tag == "mi" || tag == "mn" || tag == "mo" || tag == "mtext" || tag == "ms";
}

// One element of a canonical row: a symbol, or a layout element with its
// arguments (each a row).
struct Item {
  // A non-empty sym marks a symbol, and emit then ignores the other fields. Otherwise name and
  // args describe a layout element.
  std::string sym;
  std::string name;
  bool oneRow = false;
  std::vector<std::vector<Item>> args;
};

// The data writes every dot as ".", the centred one included, and an
// ellipsis either as one symbol or as its three dots.
void push_symbol(std::vector<Item> *row, const std::string &cls) {
  // An ellipsis becomes three separate "dot" symbols, so it equals three single dots in the text
  // and also counts as three in matched_symbols.
  static const std::set<std::string> ellipses = {"dots", "\\ldots", "cdots", "\\cdots"};
  int copies = ellipses.count(cls) ? 3 : 1;
  for (int i = 0; i < copies; i++) {
    row->emplace_back();
    row->back().sym = copies == 3 || cls == "\\cdot" ? "dot" : cls;
  }
}

// Class names of one answer leaf: the whole text when a fragment carries
// it, else each character (joined numbers and letters), else the text.
void answer_leaf(const std::string &text, const std::map<std::string, std::string> &classes,
                 std::vector<Item> *row) {
  // The whole text is tried first, so a name that the map holds as one symbol is not cut into
  // letters.
  auto it = classes.find(text);
  if (it != classes.end()) {
    push_symbol(row, it->second);
    return;
  }
  bool split = text.size() > 1;
  // One unknown character stops the split: "125" becomes three symbols if 1, 2 and 5 are all in
  // the map, else it stays one symbol named "125". The test goes byte by byte.
  for (char c : text)
    if (!classes.count(std::string(1, c)))
      split = false;
  if (split) {
    for (char c : text)
      push_symbol(row, classes.at(std::string(1, c)));
    return;
  }
  push_symbol(row, text);
}

// Common form of both sources. Only from_xml fills attrs, and only from_truth fills cls.
struct Node {
  std::string tag;
  std::string text;
  std::string cls;  // truth: the class of the symbol group naming the leaf
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> children;
};

template <typename Leaf> void walk(const Node &n, Leaf leaf, std::vector<Item> *row) {
  if (is_leaf(n.tag)) {
    leaf(n, row);
    return;
  }
  // Fences become ordinary operator leaves in the current row, so a fenced group equals the same
  // content between explicit mo elements. Parentheses are the default, and an attribute set to an
  // empty string leaves that side out.
  if (n.tag == "mfenced") {
    std::string open = "(", close = ")";
    for (auto &a : n.attrs) {
      if (a.first == "open")
        open = a.second;
      if (a.first == "close")
        close = a.second;
    }
    Node o{"mo", open, "", {}, {}}, c{"mo", close, "", {}, {}};
    if (!open.empty())
      leaf(o, row);
    for (const Node &ch : n.children)
      walk(ch, leaf, row);
    if (!close.empty())
      leaf(c, row);
    return;
  }
  const char *name = layout_name(n.tag);
  // Elements without a layout name vanish and their children join the current row, so extra mrow
  // nesting makes no difference.
  if (!name || is_row(n.tag)) {
    for (const Node &ch : n.children)
      walk(ch, leaf, row);
    return;
  }
  Item item;
  item.name = name;
  // These take their children as one row.
  item.oneRow = n.tag == "msqrt" || n.tag == "mtd";
  if (item.oneRow)
    item.args.emplace_back();
  // Outside oneRow elements each child opens its own argument, even if it turns out empty, so that
  // base, script, numerator and the like keep their positions.
  for (const Node &ch : n.children) {
    if (!item.oneRow)
      item.args.emplace_back();
    walk(ch, leaf, &item.args.back());
  }
  row->push_back(std::move(item));
}

bool is_script(const Item &i) {
  return i.name == "sup" || i.name == "sub" || i.name == "subsup";
}

// A script belongs to the symbol it is drawn beside: a script element whose
// base is a row of several elements stands after the row's other elements,
// on its last one; a superscript on a subscripted base is one sub-superscript.
std::vector<Item> normalize(std::vector<Item> row) {
  std::vector<Item> out;
  for (Item &item : row) {
    // Arguments go first, so that the base examined below is already in its final form.
    for (auto &arg : item.args)
      arg = normalize(std::move(arg));
    // For a base row "a b" with superscript 2, a moves out to the row and sup{b}{2} remains. This
    // comes before the merge below, which needs a base of one element: a base of a and sub{b}{1}
    // with superscript 2 ends as a, then subsup{b}{1}{2}.
    if (is_script(item) && item.args.size() >= 2 && item.args[0].size() > 1) {
      std::vector<Item> &base = item.args[0];
      for (size_t k = 0; k + 1 < base.size(); k++)
        out.push_back(std::move(base[k]));
      base.erase(base.begin(), base.end() - 1);
    }
    if (item.name == "sup" && item.args.size() == 2 && item.args[0].size() == 1 &&
        item.args[0][0].name == "sub" && item.args[0][0].args.size() == 2) {
      // Moved out first because sub lives inside item, which is overwritten below.
      Item sub = std::move(item.args[0][0]);
      Item merged;
      merged.name = "subsup";
      merged.args = {std::move(sub.args[0]), std::move(sub.args[1]), std::move(item.args[1])};
      item = std::move(merged);
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Appends to one shared Canonical through the recursion, so symbols come out in the order of the
// text. A space separates elements but is left out at the start and after an opening brace: "a
// sup{b}{2}" gives the symbols a, b, 2.
void emit(const std::vector<Item> &row, Canonical *out) {
  for (const Item &i : row) {
    if (!out->text.empty() && out->text.back() != '{')
      out->text += ' ';
    if (!i.sym.empty()) {
      out->text += i.sym;
      out->symbols.push_back(i.sym);
      continue;
    }
    out->text += i.name;
    for (const auto &arg : i.args) {
      out->text += '{';
      emit(arg, out);
      out->text += '}';
    }
  }
}

// Canonical form of a tree, its leaves read by leaf.
template <typename Leaf> Canonical canonical(const Node &root, Leaf leaf) {
  std::vector<Item> row;
  walk(root, leaf, &row);
  Canonical out;
  emit(normalize(std::move(row)), &out);
  return out;
}

Node from_truth(const tooldata::MathNode &m, const tooldata::Expression &e) {
  Node n{m.tag, m.text, "", {}, {}};
  // A leaf without a valid symbol link keeps an empty class, and canonical_truth then falls back
  // on its text.
  if (m.symbol >= 0 && m.symbol < (int)e.symbols.size())
    n.cls = e.symbols[m.symbol].class_name;
  for (const auto &c : m.children)
    n.children.push_back(from_truth(c, e));
  return n;
}

bool from_xml(rapidxml::xml_node<char> *x, Node *out) {
  out->tag.assign(x->name(), x->name_size());
  for (rapidxml::xml_attribute<char> *a = x->first_attribute(); a; a = a->next_attribute())
    out->attrs.push_back({std::string(a->name(), a->name_size()),
                          std::string(a->value(), a->value_size())});
  for (rapidxml::xml_node<char> *c = x->first_node(); c; c = c->next_sibling()) {
    if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata) {
      out->text.append(c->value(), c->value_size());
    } else if (c->type() == rapidxml::node_element) {
      out->children.emplace_back();
      from_xml(c, &out->children.back());
    }
  }
  size_t b = out->text.find_first_not_of(" \t\r\n");
  size_t e = out->text.find_last_not_of(" \t\r\n");
  out->text = b == std::string::npos ? "" : out->text.substr(b, e - b + 1);
  return true;
}

} // namespace

std::map<std::string, std::string> fragment_classes(Grammar *grammar) {
  std::map<std::string, std::string> classes;
  const std::vector<std::string> &names = tooldata::class_names();
  for (ProductionT *t : grammar->termRules)
    for (int c = 0; c < t->nClases && c < (int)names.size(); c++) {
      if (!t->getClase(c) || !t->getTeX(c))
        continue;
      std::string frag = t->getTeX(c);
      // Takes what lies between the first ">" and the last "</": "<mi>x</mi>" gives "x". A
      // fragment without such tags is used whole.
      size_t open = frag.find('>'), close = frag.rfind("</");
      std::string text = open != std::string::npos && close != std::string::npos && close > open
                             ? frag.substr(open + 1, close - open - 1)
                             : frag;
      // emplace keeps an existing entry, so when two classes share a text the one met first wins.
      classes.emplace(text, names[c]);
    }
  return classes;
}

Canonical canonical_truth(const tooldata::Expression &e) {
  auto leaf = [&](const Node &n, std::vector<Item> *row) {
    std::string cls = n.cls;
    // Without a linked symbol the label is looked up as written, then with a backslash in front,
    // so "alpha" is also tried as "\alpha". If both fail, the text itself serves as the name.
    if (cls.empty())
      cls = tooldata::map_label(n.text, false);
    if (cls.empty())
      cls = tooldata::map_label("\\" + n.text, false);
    push_symbol(row, cls.empty() ? n.text : cls);
  };
  if (!e.has_math)
    return Canonical();
  return canonical(from_truth(e.math, e), leaf);
}

bool canonical_answer(const std::string &mathml,
                      const std::map<std::string, std::string> &classes, Canonical *out) {
  // rapidxml parses in place and its nodes point into the buffer, so it needs a writable,
  // zero-terminated copy that outlives doc.
  std::vector<char> buf(mathml.begin(), mathml.end());
  buf.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    // Entities stay as written, because the keys of classes are cut from the grammar's fragments
    // without decoding either.
    doc.parse<rapidxml::parse_no_entity_translation>(buf.data());
  } catch (const rapidxml::parse_error &) {
    return false;
  }
  rapidxml::xml_node<char> *root = doc.first_node();
  if (!root)
    return false;
  Node n;
  from_xml(root, &n);
  *out = canonical(n, [&](const Node &leaf, std::vector<Item> *row) {
    answer_leaf(leaf.text, classes, row);
  });
  return true;
}

int matched_symbols(const Canonical &truth, const Canonical &answer) {
  std::map<std::string, int> left;
  for (const std::string &s : answer.symbols)
    left[s]++;
  int matched = 0;
  // Each answer symbol can be used once: truth x, x, 2 against answer x, 2, 2 gives 2. Order and
  // layout play no part.
  for (const std::string &s : truth.symbols)
    if (left[s] > 0) {
      left[s]--;
      matched++;
    }
  return matched;
}

} // namespace evaluate
