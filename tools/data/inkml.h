// Reader of handwritten-expression InkML files: traces, symbol groups with
// their labels, and the MathML truth tree.
#ifndef ZORVI_TOOLDATA_INKML_H
#define ZORVI_TOOLDATA_INKML_H

#include <string>
#include <vector>

namespace tooldata {

struct InkPoint {
  double x = 0;
  double y = 0;
};

using InkStroke = std::vector<InkPoint>;

struct Trace {
  std::string id;
  InkStroke points;  // x, y as given in the file; further channels dropped
};

// One symbol of the expression: a trace group inside the outer wrapper group.
struct SymbolGroup {
  std::string label;        // the file's label, e.g. "(" or "\sqrt"
  std::string class_name;   // recognizer class, "" when the label has none
  std::vector<int> strokes; // indices into Expression::traces, group order
  std::string mathml_id;    // xml:id of its MathML element, "" if not given
  bool fraction_bar = false;  // its MathML element is an mfrac
};

// An element of the MathML truth. Leaves (mi, mo, mn, ...) carry their text;
// symbol is the index of the SymbolGroup whose href names this element's id
// (-1 when no group refers to it).
struct MathNode {
  std::string tag;
  std::string id;
  std::string text;
  int symbol = -1;
  std::vector<MathNode> children;
};

struct Expression {
  std::string file;    // file name without folder
  std::string writer;  // writer annotation, or derived from the file name
  std::string latex;   // truth annotation
  std::vector<Trace> traces;          // file order; traces without points dropped
  std::vector<SymbolGroup> symbols;   // file order
  bool has_math = false;
  MathNode math;                      // the <math> element
  std::vector<std::string> problems;  // oddities met while reading (non-fatal)
};

// Reads one InkML text. Returns false (with *error set) when the text is not
// well-formed enough to give traces; otherwise fills *out.
bool parse_inkml(const std::string& text, const std::string& file_name,
                 Expression* out, std::string* error);
bool read_inkml_file(const std::string& path, Expression* out,
                     std::string* error);

// Writer id taken from a file name when the file names none: the name without
// extension and, when it holds a '-', without its last '-' part
// ("200922-949-30.inkml" -> "200922-949").
std::string writer_from_file_name(const std::string& file_name);

// Ink text as an ink request carries it: [[[x,y],[x,y]],[[x,y]]], numbers in
// plain decimal notation (no exponent), each the shortest form that reads
// back to the same double. Empty strokes are left out (the ink reader would
// take "[]" as the start of the next stroke).
std::string ink_text(const std::vector<InkStroke>& strokes);
// All traces of the expression, in file order.
std::string expression_ink_text(const Expression& e);
// The traces of one symbol, in the group's order.
std::vector<InkStroke> symbol_strokes(const Expression& e, int symbol);

// Plain decimal text of a number, as used in ink texts.
std::string format_number(double v);

// Whole file as text; false (with *error) when it cannot be opened.
bool read_text_file(const std::string& path, std::string* out, std::string* error);

// Data folder: $ZORVI_DATA or /work/data.
std::string data_dir();
// Sorted paths of the *.inkml files directly inside a folder.
std::vector<std::string> list_inkml_files(const std::string& dir);

}  // namespace tooldata

#endif
