#include "tools/evaluate/canonical.h"

#include <cstring>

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

// Appends the symbol and its text.
void emit(Canonical *out, const std::string &cls) {
  if (!out->text.empty() && out->text.back() != '{')
    out->text += ' ';
  out->text += cls;
  out->symbols.push_back(cls);
}

// Class names of one answer leaf: the whole text when a fragment carries
// it, else each character (joined numbers and letters), else the text.
void answer_leaf(const std::string &text, const std::map<std::string, std::string> &classes,
                 Canonical *out) {
  auto it = classes.find(text);
  if (it != classes.end()) {
    emit(out, it->second);
    return;
  }
  bool split = text.size() > 1;
  for (char c : text)
    if (!classes.count(std::string(1, c)))
      split = false;
  if (split) {
    for (char c : text)
      emit(out, classes.at(std::string(1, c)));
    return;
  }
  emit(out, text);
}

struct Node {
  std::string tag;
  std::string text;
  std::string cls;  // truth: the class of the symbol group naming the leaf
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> children;
};

template <typename Leaf> void walk(const Node &n, Leaf leaf, Canonical *out) {
  if (is_leaf(n.tag)) {
    leaf(n, out);
    return;
  }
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
      leaf(o, out);
    for (const Node &ch : n.children)
      walk(ch, leaf, out);
    if (!close.empty())
      leaf(c, out);
    return;
  }
  const char *name = layout_name(n.tag);
  if (!name || is_row(n.tag)) {
    for (const Node &ch : n.children)
      walk(ch, leaf, out);
    return;
  }
  if (!out->text.empty() && out->text.back() != '{')
    out->text += ' ';
  out->text += name;
  // These take their children as one row.
  bool oneRow = n.tag == "msqrt" || n.tag == "mtd";
  if (oneRow)
    out->text += '{';
  for (const Node &ch : n.children) {
    if (!oneRow)
      out->text += '{';
    walk(ch, leaf, out);
    if (!oneRow)
      out->text += '}';
  }
  if (oneRow)
    out->text += '}';
}

Node from_truth(const tooldata::MathNode &m, const tooldata::Expression &e) {
  Node n{m.tag, m.text, "", {}, {}};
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
      size_t open = frag.find('>'), close = frag.rfind("</");
      std::string text = open != std::string::npos && close != std::string::npos && close > open
                             ? frag.substr(open + 1, close - open - 1)
                             : frag;
      classes.emplace(text, names[c]);
    }
  return classes;
}

Canonical canonical_truth(const tooldata::Expression &e) {
  Canonical out;
  auto leaf = [&](const Node &n, Canonical *o) {
    std::string cls = n.cls;
    if (cls.empty())
      cls = tooldata::map_label(n.text, false);
    if (cls.empty())
      cls = tooldata::map_label("\\" + n.text, false);
    emit(o, cls.empty() ? n.text : cls);
  };
  if (e.has_math)
    walk(from_truth(e.math, e), leaf, &out);
  return out;
}

bool canonical_answer(const std::string &mathml,
                      const std::map<std::string, std::string> &classes, Canonical *out) {
  std::vector<char> buf(mathml.begin(), mathml.end());
  buf.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    doc.parse<rapidxml::parse_no_entity_translation>(buf.data());
  } catch (const rapidxml::parse_error &) {
    return false;
  }
  rapidxml::xml_node<char> *root = doc.first_node();
  if (!root)
    return false;
  Node n;
  from_xml(root, &n);
  *out = Canonical();
  walk(n, [&](const Node &leaf, Canonical *o) { answer_leaf(leaf.text, classes, o); }, out);
  return true;
}

int matched_symbols(const Canonical &truth, const Canonical &answer) {
  std::map<std::string, int> left;
  for (const std::string &s : answer.symbols)
    left[s]++;
  int matched = 0;
  for (const std::string &s : truth.symbols)
    if (left[s] > 0) {
      left[s]--;
      matched++;
    }
  return matched;
}

} // namespace evaluate
