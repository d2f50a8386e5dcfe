/*
 * Rewrites MathML by parsing a text into a tree, printing a changed text from it, and parsing that
 * text again for the next pass. normalize_mathml drives this loop; the passes are recursive walks
 * that share no state beyond the flags handed to children and the string they append to. An
 * element's text is printed from the element's own value, and the unnamed text nodes below it
 * print nothing, so no text appears twice. Pass order matters: some passes rely on the shape an
 * earlier one leaves, and the last one prints text that can no longer be parsed.
 */
#include "math/parser/mathml_normalize.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "math/sample/sample.h"

namespace {

typedef rapidxml::xml_attribute<char> xml_attr;

// False for null, for the document node and for text nodes, which rapidxml leaves without a name.
bool has_name(xml_node *n) { return n && n->name_size() > 0; }

// Compares by length, so data needs no terminating zero and "mi" does not match "min".
bool text_is(const char *data, size_t size, const char *text) {
  size_t len = std::strlen(text);
  return size == len && std::memcmp(data, text, len) == 0;
}

// Accepts null, so callers can pass a missing sibling or child directly; value_is below does not.
bool named(xml_node *n, const char *name) { return n && text_is(n->name(), n->name_size(), name); }

bool value_is(xml_node *n, const char *text) { return text_is(n->value(), n->value_size(), text); }

bool is_row(xml_node *n) { return named(n, "mrow") || named(n, "math"); }

// Text nodes count too: an element holding only text has one child, an empty one has none.
int child_count(xml_node *n) {
  int count = 0;
  for (xml_node *c = n->first_node(); c; c = c->next_sibling()) ++count;
  return count;
}

// The attributes of a start tag; quote is written around every value.
void attributes(xml_node *n, std::string *out, const char *quote = "\"") {
  for (xml_attr *a = n->first_attribute(); a; a = a->next_attribute()) {
    *out += ' ';
    out->append(a->name(), a->name_size());
    *out += '=';
    *out += quote;
    out->append(a->value(), a->value_size());
    *out += quote;
  }
}

void start_tag(xml_node *n, std::string *out, const char *quote = "\"") {
  *out += '<';
  out->append(n->name(), n->name_size());
  attributes(n, out, quote);
  *out += '>';
}

void value(xml_node *n, std::string *out) { out->append(n->value(), n->value_size()); }

void end_tag(xml_node *n, std::string *out) {
  *out += "</";
  out->append(n->name(), n->name_size());
  *out += '>';
}

// Start tag of an mi: a single-byte letter that no letter follows in a row
// gets the upright variant; any other mi loses an explicit one.
void mathnormal_start_tag(xml_node *node, std::string *out) {
  bool inRow = is_row(node->parent());
  xml_node *next = node->next_sibling();
  while (next && !has_name(next)) next = next->next_sibling();
  // The size is in bytes of the unexpanded text: "x" has one, but "&#x3B1;" has seven and counts
  // as a long name. An mi followed by another in a row is stripped as well, because its start tag
  // will head the merged text of both.
  bool strip = (inRow && named(next, "mi")) || node->value_size() >= 2;

  *out += '<';
  out->append(node->name(), node->name_size());
  bool upright = false;
  for (xml_attr *a = node->first_attribute(); a; a = a->next_attribute()) {
    bool normal = text_is(a->name(), a->name_size(), "mathvariant") &&
                  text_is(a->value(), a->value_size(), "normal");
    if (normal) {
      upright = true;
      if (strip) continue;
    }
    *out += ' ';
    out->append(a->name(), a->name_size());
    *out += "=\"";
    out->append(a->value(), a->value_size());
    *out += '"';
  }
  // Skipped when the loop has already printed the same attribute, since a repeated attribute is
  // not well-formed.
  if (!strip && !upright) *out += " mathvariant=\"normal\"";
  *out += '>';
}

// Runs of adjacent elements of one name in a row become one element with the
// first one's start tag and all their texts. With mathnormal, the printed mi
// start tags also get or lose an upright variant.
void merge_runs(xml_node *node, bool previousIs, bool nextIs, std::string *out,
                const char *merged, bool mathnormal) {
  bool named_node = has_name(node);
  // Merging is limited to rows because elsewhere the position of a child carries meaning: the two
  // mn of an mfrac are numerator and denominator and must stay apart. In a row,
  // <mn>1</mn><mn>2</mn> prints the first start tag, both texts and the last end tag, giving
  // <mn>12</mn>.
  bool merging = named(node, merged) && is_row(node->parent());
  if (named_node && !(merging && previousIs)) {
    if (mathnormal && named(node, "mi"))
      mathnormal_start_tag(node, out);
    else
      start_tag(node, out);
  }
  if (named_node) value(node, out);
  // The neighbour flags come from the direct siblings, so text between two elements ends a run.
  for (xml_node *c = node->first_node(); c; c = c->next_sibling())
    merge_runs(c, named(c->previous_sibling(), merged), named(c->next_sibling(), merged), out,
               merged, mathnormal);
  if (named_node && !(merging && nextIs)) end_tag(node, out);
}

// Matches the character references as spelled in the text, which works because parse_copy leaves
// them unexpanded.
bool is_big_operator(xml_node *n) {
  return named(n, "mo") && (value_is(n, "&#x2211;") || value_is(n, "&#x220F;") ||
                            value_is(n, "&#x2229;") || value_is(n, "&#x222A;"));
}

bool is_opening_fence(xml_node *n) {
  return value_is(n, "(") || value_is(n, "[") || value_is(n, "{") || value_is(n, "|") ||
         value_is(n, "||");
}

// Closing partner of an opening fence, null for the bars.
const char *closing_partner(xml_node *n) {
  if (value_is(n, "(")) return ")";
  if (value_is(n, "[")) return "]";
  if (value_is(n, "{")) return "}";
  return nullptr;
}

// Opens two elements that match_fences closes at the partner. Round brackets need no attributes,
// being the defaults of mfenced.
const char *fenced_start(xml_node *n) {
  if (value_is(n, "[")) return "<mfenced open=\"[\" close=\"]\"><mrow>";
  if (value_is(n, "{")) return "<mfenced open=\"{\" close=\"}\"><mrow>";
  return "<mfenced><mrow>";
}

// Drops the tags of a parent's single mrow child. The parent qualifies when
// it has the given names and exactly one child, an mrow; with
// singleGrandchild the mrow must itself have exactly one child.
void implicit_mrow(xml_node *node, std::string *out, bool printTags, const char *parentA,
                   const char *parentB, bool singleGrandchild, const char *quote) {
  // A dropped mrow arrives with printTags false: it prints only its children, and these get their
  // tags again, so the drop reaches one level.
  if (!has_name(node) || !printTags) {
    for (xml_node *c = node->first_node(); c; c = c->next_sibling())
      implicit_mrow(c, out, true, parentA, parentB, singleGrandchild, quote);
    return;
  }
  xml_node *only = node->first_node();
  // The test for the name mrow comes before child_count(only), which cannot take null.
  bool drop = (named(node, parentA) || (parentB && named(node, parentB))) &&
              child_count(node) == 1 && named(only, "mrow") &&
              (!singleGrandchild || child_count(only) == 1);
  start_tag(node, out, quote);
  value(node, out);
  for (xml_node *c = node->first_node(); c; c = c->next_sibling())
    implicit_mrow(c, out, !drop, parentA, parentB, singleGrandchild, quote);
  end_tag(node, out);
}

// Parses a copy of text in the document's pool; the root element.
xml_node *parse_copy(rapidxml::xml_document<char> *doc, const std::string &text) {
  // rapidxml parses in place and its nodes point into this buffer, so it must live as long as the
  // tree; the pool keeps it until the document is destroyed.
  char *copy = doc->allocate_string(nullptr, text.size() + 1);
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  // Entities stay as written because the passes print text without escaping it: an expanded &lt;
  // would come out as a bare < and break the next parse.
  doc->parse<rapidxml::parse_no_entity_translation>(copy);
  return doc->first_node();
}

}  // namespace

void remove_redundant_mrow(xml_node *node, bool insideRow, std::string *out) {
  bool named_node = has_name(node);
  bool row = is_row(node);
  // A row directly inside a row loses its tags but still counts as a row for its children, so a
  // chain of nested mrow collapses into the outermost one.
  bool tags = named_node && !(row && insideRow);
  if (tags) start_tag(node, out);
  if (named_node) value(node, out);
  for (xml_node *c = node->first_node(); c; c = c->next_sibling())
    remove_redundant_mrow(c, named_node ? row : insideRow, out);
  if (tags) end_tag(node, out);
}

void remove_redundant_mn(xml_node *node, bool previousIsMn, bool nextIsMn, std::string *out) {
  merge_runs(node, previousIsMn, nextIsMn, out, "mn", false);
}

void join_consecutive_letters(xml_node *node, bool previousIsMi, bool nextIsMi,
                              std::string *out) {
  merge_runs(node, previousIsMi, nextIsMi, out, "mi", false);
}

void make_mathnormal_mi(xml_node *node, bool previousIsMi, bool nextIsMi, std::string *out) {
  merge_runs(node, previousIsMi, nextIsMi, out, "mi", true);
}

// Moves a letter into the base of the script after it: <mi>C</mi><msub><mi>H</mi><mn>3</mn></msub>
// becomes <msub><mi>CH</mi><mn>3</mn></msub>. In a row, the earlier letter pass has already joined
// a run of mi into one, so looking at a single preceding sibling is enough.
void join_consecutive_letters_with_scripts(xml_node *node, std::string *out) {
  if (!has_name(node)) {
    for (xml_node *c = node->first_node(); c; c = c->next_sibling())
      join_consecutive_letters_with_scripts(c, out);
    return;
  }
  bool container = named(node, "mrow") || named(node, "math") || named(node, "mfenced") ||
                   named(node, "mfrac") || named(node, "msqrt") || named(node, "mtd");
  start_tag(node, out);
  value(node, out);
  for (xml_node *c = node->first_node(); c;) {
    xml_node *s = c->next_sibling();
    if (container && named(c, "mi") &&
        (named(s, "msub") || named(s, "msup") || named(s, "msubsup")) &&
        named(s->first_node(), "mi")) {
      // The joined element gets fresh tags, so attributes of the letter, the script element and
      // its base are not carried over.
      xml_node *base = s->first_node();
      *out += '<';
      out->append(s->name(), s->name_size());
      *out += "><mi>";
      value(c, out);
      value(base, out);
      *out += "</mi>";
      xml_node *script = base->next_sibling();
      if (script) {
        join_consecutive_letters_with_scripts(script, out);
        if (named(s, "msubsup") && script->next_sibling())
          join_consecutive_letters_with_scripts(script->next_sibling(), out);
      }
      end_tag(s, out);
      // Both siblings have been printed, so the walk resumes after the script element.
      c = s->next_sibling();
      continue;
    }
    join_consecutive_letters_with_scripts(c, out);
    c = s;
  }
  end_tag(node, out);
}

// display tracks the display style in force at the node. Limits of these operators move beside the
// operator when that style is off, so the pass sets the style explicitly where needed to keep the
// limits where the input put them.
void handle_movable_limits(xml_node *node, std::string *out, bool display) {
  if (!has_name(node)) {
    for (xml_node *c = node->first_node(); c; c = c->next_sibling())
      handle_movable_limits(c, out, display);
    return;
  }
  bool childDisplay = display;
  bool wrapTrue = false;
  if (named(node, "mfrac") || named(node, "mroot")) {
    childDisplay = false;
  } else if (named(node, "msubsup") && is_big_operator(node->first_node())) {
    // Side limits stay at the side only with the style off; when it is off already, no wrapper is
    // needed.
    if (display) *out += "<mstyle displaystyle=\"false\">";
    *out += "<munderover";
    attributes(node, out);
    *out += '>';
    value(node, out);
    for (xml_node *c = node->first_node(); c; c = c->next_sibling())
      handle_movable_limits(c, out, false);
    *out += "</munderover>";
    if (display) *out += "</mstyle>";
    return;
  } else if ((named(node, "munderover") || named(node, "munder") || named(node, "mover")) &&
             !display) {
    wrapTrue = true;
    // The children sit inside the wrapper, so a nested munder is not wrapped again.
    childDisplay = true;
  }
  if (wrapTrue) *out += "<mstyle displaystyle=\"true\">";
  start_tag(node, out);
  value(node, out);
  for (xml_node *c = node->first_node(); c; c = c->next_sibling())
    handle_movable_limits(c, out, childDisplay);
  end_tag(node, out);
  if (wrapTrue) *out += "</mstyle>";
}

void remove_unitary_mrow(xml_node *node, std::string *out) {
  // An empty mrow has no child and keeps its tags, so it still fills its place, for example as a
  // numerator.
  bool tags = has_name(node) && !(named(node, "mrow") && child_count(node) == 1);
  if (tags) start_tag(node, out);
  if (has_name(node)) value(node, out);
  for (xml_node *c = node->first_node(); c; c = c->next_sibling()) remove_unitary_mrow(c, out);
  if (tags) end_tag(node, out);
}

void match_fences(xml_node *node, std::string *out) {
  bool named_node = has_name(node);
  if (named_node) {
    start_tag(node, out);
    value(node, out);
  }
  // Partner of the fence now open in this child list. It is local to the call, so a pair must
  // consist of siblings.
  xml_node *pending = nullptr;
  for (xml_node *c = node->first_node(); c; c = c->next_sibling()) {
    if (c == pending) {
      *out += "</mrow></mfenced>";
      pending = nullptr;
      continue;
    }
    // While a fence is open, further brackets at this level print as plain mo: in ((x)) only the
    // outer pair becomes an mfenced.
    if (!pending && named(c, "mo") && is_opening_fence(c)) {
      const char *partner = closing_partner(c);
      int depth = 1;
      // The bars have no partner, so the scan does not run and they print unchanged. For ((x)) the
      // depth goes 1, 2, back to 1 at the first closing bracket, and the second one is taken as
      // the partner.
      for (xml_node *s = c->next_sibling(); s && partner; s = s->next_sibling()) {
        if (!named(s, "mo")) continue;
        if (is_opening_fence(s)) {
          ++depth;
        } else if (value_is(s, partner)) {
          if (depth == 1) {
            pending = s;
            break;
          }
          --depth;
        }
      }
      if (pending) {
        *out += fenced_start(c);
        continue;
      }
    }
    match_fences(c, out);
  }
  if (named_node) end_tag(node, out);
}

void remove_implicit_mrow(xml_node *node, std::string *out, bool printTags) {
  // msqrt and mtd treat several children as one row by themselves, so the mrow may hold any number
  // of children.
  implicit_mrow(node, out, printTags, "msqrt", "mtd", false, "\"");
}

void remove_implicit_mrow_mfenced(xml_node *node, std::string *out, bool printTags) {
  // mfenced separates its children, so an mrow of several must stay and only one around a single
  // child goes. The quotes are printed with a backslash to fit a JSON string; the XML parser
  // rejects that form, so this pass has to be the last.
  implicit_mrow(node, out, printTags, "mfenced", nullptr, true, "\\\"");
}

bool is_movablelimits(xml_node *node) { return is_big_operator(node); }

bool replace(std::string *text, const std::string &from, const std::string &to) {
  size_t at = text->find(from);
  if (at == std::string::npos) return false;
  text->replace(at, from.size(), to);
  return true;
}

bool normalize_mathml(Sample *sample, const std::string &mathml, std::string *out) {
  bool chemistry = sample->hasStructureInfo() && sample->checkConstrainedStruct("Chemistry");
  return normalize_mathml(mathml, chemistry, out);
}

bool normalize_mathml(const std::string &mathml, bool chemistry, std::string *out) {
  // Captureless lambdas convert to this pointer type and fix the flags each pass starts with at
  // the root.
  typedef void (*Step)(xml_node *, std::string *);
  static const Step before[] = {
      [](xml_node *n, std::string *o) { remove_redundant_mrow(n, false, o); },
      [](xml_node *n, std::string *o) { remove_redundant_mn(n, false, false, o); },
  };
  static const Step chemical[] = {
      [](xml_node *n, std::string *o) { join_consecutive_letters(n, false, false, o); },
      [](xml_node *n, std::string *o) { join_consecutive_letters_with_scripts(n, o); },
      [](xml_node *n, std::string *o) { make_mathnormal_mi(n, false, false, o); },
  };
  static const Step after[] = {
      [](xml_node *n, std::string *o) { handle_movable_limits(n, o, true); },
      [](xml_node *n, std::string *o) { remove_unitary_mrow(n, o); },
      [](xml_node *n, std::string *o) { match_fences(n, o); },
      [](xml_node *n, std::string *o) { remove_implicit_mrow(n, o, true); },
      [](xml_node *n, std::string *o) { remove_implicit_mrow_mfenced(n, o, true); },
  };
  std::vector<Step> steps(std::begin(before), std::end(before));
  if (chemistry) steps.insert(steps.end(), std::begin(chemical), std::end(chemical));
  // match_fences comes after the removal of single-child mrow elements and adds such elements
  // itself; the final pass takes those out again.
  steps.insert(steps.end(), std::begin(after), std::end(after));

  // out must not be the string passed as mathml, because it is emptied before the input is copied.
  out->clear();
  // The document holds a sizeable static pool: keep it off the thread's stack.
  std::unique_ptr<rapidxml::xml_document<char>> doc(new rapidxml::xml_document<char>());
  std::string text = mathml;
  try {
    for (Step step : steps) {
      // Parsing again discards the previous tree, so root is valid for this round only; next owns
      // its characters and does not depend on the pool.
      xml_node *root = parse_copy(doc.get(), text);
      // A text without any element parses without an error but has no root.
      if (!root) return false;
      std::string next;
      step(root, &next);
      text.swap(next);
    }
  } catch (const rapidxml::parse_error &) {
    return false;
  }
  out->swap(text);

  static const char *const selfClosing[][2] = {
      {"<mspace linebreak=\\\"newline\\\"></mspace>", "<mspace linebreak=\\\"newline\\\"/>"},
      {"<mrow></mrow>", "<mrow/>"},
      {"<msqrt></msqrt>", "<msqrt/>"},
      {"<mprescripts></mprescripts>", "<mprescripts/>"},
      {"<none></none>", "<none/>"},
  };
  // Runs on the final text, hence the escaped quotes in the mspace pattern. Replacements are
  // shorter than their patterns and do not contain them, so the loop ends. An msqrt around an
  // empty mrow has already become <msqrt></msqrt> and ends as <msqrt/>.
  for (const auto &pair : selfClosing)
    while (replace(out, pair[0], pair[1])) {
    }
  return true;
}
