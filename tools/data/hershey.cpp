/*
 * Turns the text of a stroke font into glyphs and then into ink strokes. read_hershey_font() loads
 * a file and hands its text to parse_hershey_font(), which joins wrapped lines into whole records
 * and passes each to parse_hershey_glyph(). glyph_strokes() converts a parsed glyph's integer
 * vertices to ink points. Parsing a text skips a bad record and goes on, while reading a file
 * reports failure as soon as one record was bad.
 */
#include "tools/data/hershey.h"

#include <cstdlib>
#include <sstream>

namespace tooldata {

namespace {

// Integer of a fixed-width field, blanks allowed around it; false when the
// field holds anything else.
bool field_int(const std::string& s, size_t pos, size_t len, int* out) {
  if (s.size() < pos + len) return false;
  int v = 0;
  bool digits = false;
  for (size_t i = pos; i < pos + len; ++i) {
    char c = s[i];
    if (c == ' ') {
      // Once digits have begun, a blank may be followed by blanks alone up to the field's end: "
      // 12  " reads as 12, "1 2  " fails.
      if (digits && i + 1 < pos + len && s[i + 1] != ' ') return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    digits = true;
  }
  if (!digits) return false;
  *out = v;
  return true;
}

std::string strip_cr(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

bool parse_hershey_glyph(const std::string& record, HersheyGlyph* out,
                         std::string* error) {
  *out = HersheyGlyph();
  int count = 0;
  if (!field_int(record, 0, 5, &out->number)) {
    *error = "bad glyph number";
    return false;
  }
  if (!field_int(record, 5, 3, &count) || count < 1) {
    *error = "bad vertex count";
    return false;
  }
  // The count includes the extent pair, so a count of 9 needs 8 + 18 = 26 characters, and a count
  // of 1 is a glyph without strokes.
  size_t need = 8 + 2 * static_cast<size_t>(count);
  if (record.size() < need) {
    *error = "record shorter than its vertex count";
    return false;
  }
  for (size_t i = 8; i < need; ++i) {
    if (record[i] < ' ' || record[i] > '~') {
      *error = "character outside the coordinate range";
      return false;
    }
  }
  // 'R' stands for zero, so 'M' gives -5 and 'W' gives 5.
  out->left = record[8] - 'R';
  out->right = record[9] - 'R';
  std::vector<std::pair<int, int>> run;
  for (size_t i = 10; i < need; i += 2) {
    if (record[i] == ' ' && record[i + 1] == 'R') {
      // Empty runs are not stored, so a pen lift at the start or two in a row leave no empty
      // stroke behind.
      if (!run.empty()) out->strokes.push_back(run);
      run.clear();
      continue;
    }
    run.emplace_back(record[i] - 'R', record[i + 1] - 'R');
  }
  if (!run.empty()) out->strokes.push_back(run);
  return true;
}

std::vector<HersheyGlyph> parse_hershey_font(const std::string& text,
                                             std::vector<std::string>* errors) {
  std::vector<HersheyGlyph> glyphs;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::string record = strip_cr(line);
    if (record.find_first_not_of(' ') == std::string::npos) continue;
    int start = line_no;
    int count = 0;
    if (field_int(record, 5, 3, &count)) {
      size_t need = 8 + 2 * static_cast<size_t>(count);
      std::string more;
      // The size is tested before getline, otherwise a complete record would swallow the first
      // line of the next one.
      while (record.size() < need && std::getline(in, more)) {
        ++line_no;
        record += strip_cr(more);
      }
    }
    HersheyGlyph g;
    std::string err;
    if (parse_hershey_glyph(record, &g, &err)) {
      glyphs.push_back(std::move(g));
    } else if (errors) {
      errors->push_back("line " + std::to_string(start) + ": " + err);
    }
  }
  return glyphs;
}

bool read_hershey_font(const std::string& path, std::vector<HersheyGlyph>* out,
                       std::string* error) {
  std::string text;
  if (!read_text_file(path, &text, error)) return false;
  std::vector<std::string> errors;
  *out = parse_hershey_font(text, &errors);
  // *out has been filled by now, so on failure it still holds the glyphs that did parse.
  if (!errors.empty()) {
    *error = path + ": " + errors.front();
    return false;
  }
  return true;
}

std::string hershey_font_dir() {
  const char* env = std::getenv("ZORVI_HERSHEY");
  if (env && *env) return env;
  return "/usr/share/hershey-fonts";
}

std::vector<InkStroke> glyph_strokes(const HersheyGlyph& g) {
  std::vector<InkStroke> strokes;
  for (const auto& run : g.strokes) {
    InkStroke s;
    for (const auto& p : run) s.push_back(InkPoint{double(p.first), double(p.second)});
    strokes.push_back(std::move(s));
  }
  return strokes;
}

}  // namespace tooldata
