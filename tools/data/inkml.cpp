/*
 * Reads InkML text into an Expression and writes strokes back out as ink text. parse_inkml() works
 * in phases. Walker goes over the XML once, storing the traces and remembering the trace groups
 * and the math element. The groups are then resolved to symbols through the trace index, the
 * MathML tree is copied and linked to those symbols, and last the labels are mapped to classes,
 * which needs the fraction-bar flags. Dangling or repeated ids are noted in problems and reading
 * goes on; malformed XML or a text without traces fails.
 */
#include "tools/data/inkml.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <rapidxml/rapidxml.hpp>

#include "tools/data/labels.h"

namespace tooldata {

namespace {

using XmlNode = rapidxml::xml_node<char>;

// Element name without a namespace prefix.
std::string local_name(const XmlNode* n) {
  std::string name(n->name(), n->name_size());
  // "ink:trace" gives "trace", so files with and without a prefix are read alike.
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string attribute(const XmlNode* n, const char* name) {
  for (auto* a = n->first_attribute(); a; a = a->next_attribute()) {
    // The name is compared with its prefix, so callers spell out "xml:id". A missing attribute and
    // an empty one both come back as "".
    if (std::string(a->name(), a->name_size()) == name) {
      return std::string(a->value(), a->value_size());
    }
  }
  return "";
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Concatenated text of the data children of an element.
std::string element_text(const XmlNode* n) {
  std::string text;
  for (auto* c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata) {
      text.append(c->value(), c->value_size());
    }
  }
  return trim(text);
}

bool has_child_element(const XmlNode* n, const std::string& name) {
  for (auto* c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() == rapidxml::node_element && local_name(c) == name) return true;
  }
  return false;
}

bool parent_is(const XmlNode* n, const std::string& name) {
  const XmlNode* p = n->parent();
  return p && p->type() == rapidxml::node_element && local_name(p) == name;
}

// Points of a trace: comma-separated points of blank-separated numbers.
void parse_trace_points(const std::string& text, InkStroke* out,
                        std::vector<std::string>* problems,
                        const std::string& id) {
  size_t start = 0;
  // A last point without a comma after it sets start to size + 1, which ends the loop. A trailing
  // comma leaves one empty piece, which is skipped.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string point = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (point.empty()) continue;
    const char* p = point.c_str();
    double v[2];
    int n = 0;
    // Two numbers are taken and the rest of the point is ignored: "10 20 0.5" gives (10, 20).
    // strtod leaves end at p when it finds no number.
    while (n < 2) {
      char* end = nullptr;
      double d = std::strtod(p, &end);
      if (end == p) break;
      v[n++] = d;
      p = end;
    }
    // strtod also accepts "nan" and "inf", hence the check for finite values.
    if (n < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) {
      problems->push_back("trace " + id + ": unreadable point '" + point + "'");
      continue;
    }
    out->push_back(InkPoint{v[0], v[1]});
  }
}

void read_math(const XmlNode* n, MathNode* out) {
  out->tag = local_name(n);
  out->id = attribute(n, "xml:id");
  bool leaf = true;
  for (auto* c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() != rapidxml::node_element) continue;
    leaf = false;
    out->children.emplace_back();
    // The pointer to the new child stays valid during the recursion, because this level adds its
    // next child after the call returns.
    read_math(c, &out->children.back());
  }
  if (leaf) out->text = element_text(n);
}

void collect_ids(const MathNode& n, std::map<std::string, const MathNode*>* ids) {
  // The first element in document order wins when an id repeats. The map points into the tree, so
  // the tree must not be changed while the map is in use.
  if (!n.id.empty() && !ids->count(n.id)) (*ids)[n.id] = &n;
  for (const MathNode& c : n.children) collect_ids(c, ids);
}

void link_symbols(MathNode* n, const std::map<std::string, int>& by_id) {
  if (!n->id.empty()) {
    auto it = by_id.find(n->id);
    if (it != by_id.end()) n->symbol = it->second;
  }
  for (MathNode& c : n->children) link_symbols(&c, by_id);
}

// State of the single pass over the XML. The group and math pointers refer to nodes of the parsed
// document, so they are usable only while that document and its buffer live.
struct Walker {
  Expression* e;
  std::map<std::string, int> trace_index;
  std::vector<const XmlNode*> groups;
  const XmlNode* math = nullptr;
  bool have_latex = false;

  void visit(const XmlNode* n) {
    if (n->type() != rapidxml::node_element) return;
    std::string name = local_name(n);
    if (name == "trace") {
      Trace t;
      t.id = attribute(n, "id");
      if (t.id.empty()) t.id = attribute(n, "xml:id");
      parse_trace_points(element_text(n), &t.points, &e->problems, t.id);
      if (t.points.empty()) {
        // An empty stroke cannot be written as ink text; drop it so that
        // stroke indices stay those of the ink text.
        e->problems.push_back("trace " + t.id + " has no points, dropped");
        return;
      }
      // The first trace keeps the id for lookups, but the repeated one is still stored as a
      // stroke. Traces without an id share "", so the second such trace is noted here too.
      if (trace_index.count(t.id)) {
        e->problems.push_back("trace id " + t.id + " repeated");
      } else {
        trace_index[t.id] = static_cast<int>(e->traces.size());
      }
      e->traces.push_back(std::move(t));
      return;
    }
    if (name == "traceGroup") {
      // A group that holds other groups is a wrapper and not a symbol. Its children are still
      // visited below, which is how the inner groups are reached.
      if (!has_child_element(n, "traceGroup")) groups.push_back(n);
    } else if (name == "annotation" && !parent_is(n, "traceGroup")) {
      std::string type = attribute(n, "type");
      if (type == "truth" && !have_latex) {
        e->latex = element_text(n);
        have_latex = true;
      } else if (type == "writer" && e->writer.empty()) {
        e->writer = element_text(n);
      }
    } else if (name == "math" && !math) {
      math = n;
      // Not descending keeps annotations inside the MathML from being read as the expression's
      // truth or writer.
      return;
    }
    for (auto* c = n->first_node(); c; c = c->next_sibling()) visit(c);
  }
};

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string writer_from_file_name(const std::string& file_name) {
  std::string stem = base_name(file_name);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem = stem.substr(0, dot);
  size_t dash = stem.rfind('-');
  // A dash in first position is not cut at, since that would leave an empty writer id.
  if (dash != std::string::npos && dash > 0) stem = stem.substr(0, dash);
  return stem;
}

bool parse_inkml(const std::string& text, const std::string& file_name,
                 Expression* out, std::string* error) {
  *out = Expression();
  out->file = base_name(file_name);
  // RapidXML parses in place: it needs a writable, zero-terminated buffer, and the nodes' names
  // and values point into it. The buffer must therefore outlive every use of doc and of the
  // Walker's nodes.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    // Without this flag RapidXML does not compare a closing tag's name with its opening tag.
    doc.parse<rapidxml::parse_validate_closing_tags>(buffer.data());
  } catch (const rapidxml::parse_error& ex) {
    long at = static_cast<long>(ex.where<char>() - buffer.data());
    *error = std::string("malformed XML: ") + ex.what() + " at byte " +
             std::to_string(at);
    return false;
  }
  Walker w;
  w.e = out;
  for (auto* c = doc.first_node(); c; c = c->next_sibling()) w.visit(c);
  if (out->traces.empty()) {
    *error = "no traces";
    return false;
  }
  if (out->writer.empty()) out->writer = writer_from_file_name(out->file);

  std::map<std::string, int> symbol_by_id;
  for (const XmlNode* g : w.groups) {
    SymbolGroup s;
    for (auto* c = g->first_node(); c; c = c->next_sibling()) {
      if (c->type() != rapidxml::node_element) continue;
      std::string name = local_name(c);
      if (name == "annotation" && attribute(c, "type") == "truth") {
        s.label = element_text(c);
      } else if (name == "traceView") {
        std::string ref = attribute(c, "traceDataRef");
        auto it = w.trace_index.find(ref);
        // A trace dropped for having no points was never indexed, so a reference to it ends up
        // here as well. The symbol is kept with its remaining strokes.
        if (it == w.trace_index.end()) {
          out->problems.push_back("symbol '" + s.label +
                                  "' refers to a missing trace " + ref);
        } else {
          s.strokes.push_back(it->second);
        }
      } else if (name == "annotationXML") {
        s.mathml_id = attribute(c, "href");
      }
    }
    // The position this symbol takes when it is pushed below; the MathML nodes refer to it by this
    // index.
    int index = static_cast<int>(out->symbols.size());
    if (!s.mathml_id.empty()) {
      // The first symbol keeps the link from the tree. The later one still keeps its own
      // mathml_id, so it can be marked as a fraction bar below.
      if (symbol_by_id.count(s.mathml_id)) {
        out->problems.push_back("two symbols link the MathML id " + s.mathml_id);
      } else {
        symbol_by_id[s.mathml_id] = index;
      }
    }
    out->symbols.push_back(std::move(s));
  }

  if (w.math) {
    out->has_math = true;
    read_math(w.math, &out->math);
    link_symbols(&out->math, symbol_by_id);
    std::map<std::string, const MathNode*> ids;
    collect_ids(out->math, &ids);
    for (SymbolGroup& s : out->symbols) {
      if (s.mathml_id.empty()) continue;
      auto it = ids.find(s.mathml_id);
      if (it == ids.end()) {
        out->problems.push_back("symbol '" + s.label + "' links the unknown MathML id " +
                                s.mathml_id);
      } else if (it->second->tag == "mfrac") {
        s.fraction_bar = true;
      }
    }
  }
  // Runs after the MathML step because a "-" becomes "\frac" only once fraction_bar is set.
  // Without a math element it stays "-".
  for (SymbolGroup& s : out->symbols) {
    s.class_name = map_label(s.label, s.fraction_bar);
  }
  return true;
}

bool read_text_file(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool read_inkml_file(const std::string& path, Expression* out,
                     std::string* error) {
  std::string text;
  if (!read_text_file(path, &text, error)) return false;
  return parse_inkml(text, path, out, error);
}

std::string format_number(double v) {
  if (!std::isfinite(v)) return "0";
  // Catches negative zero too, which to_chars would write as "-0".
  if (v == 0) return "0";
  // Fixed notation can be long: the largest doubles have 309 digits before the point and the
  // tiniest need over 320 places after it. Both fit in 512.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string ink_text(const std::vector<InkStroke>& strokes) {
  std::string s = "[";
  bool first = true;
  for (size_t i = 0; i < strokes.size(); ++i) {
    if (strokes[i].empty()) continue;  // "[]" would swallow the next stroke
    // The comma depends on what was written and not on i: an empty stroke followed by one with the
    // point (1, 2) gives [[[1,2]]], without a leading comma.
    if (!first) s += ',';
    first = false;
    s += '[';
    for (size_t j = 0; j < strokes[i].size(); ++j) {
      if (j) s += ',';
      s += '[';
      s += format_number(strokes[i][j].x);
      s += ',';
      s += format_number(strokes[i][j].y);
      s += ']';
    }
    s += ']';
  }
  s += ']';
  return s;
}

std::string expression_ink_text(const Expression& e) {
  std::vector<InkStroke> strokes;
  strokes.reserve(e.traces.size());
  for (const Trace& t : e.traces) strokes.push_back(t.points);
  return ink_text(strokes);
}

std::vector<InkStroke> symbol_strokes(const Expression& e, int symbol) {
  std::vector<InkStroke> strokes;
  // at() throws std::out_of_range for a symbol index outside the list, -1 included.
  for (int t : e.symbols.at(symbol).strokes) strokes.push_back(e.traces.at(t).points);
  return strokes;
}

std::string data_dir() {
  const char* env = std::getenv("ZORVI_DATA");
  if (env && *env) return env;
  return "/work/data";
}

std::vector<std::string> list_inkml_files(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be opened gives the same empty list as one without matching files.
  if (!d) return files;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".inkml") == 0) {
      files.push_back(dir + "/" + name);
    }
  }
  closedir(d);
  // readdir gives no fixed order, so sorting makes the list repeatable. The comparison is by
  // character, which puts "10.inkml" before "2.inkml".
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tooldata
