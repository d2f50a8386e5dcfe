/*
 * Turns a symbol class name into pen strokes. A table built on first use maps class names to
 * alternative recipes, each a list of parts drawn together from Hershey fonts or inline records.
 * synthesize_class picks a recipe by seed and hands it to GlyphLibrary::strokes, which loads and
 * caches the fonts, reduces glyphs to pen movements with pen_strokes, sets them side by side, then
 * scales and shifts them. The result goes through synthesize_symbol to become one sample. Failures
 * come back as false with a message.
 */
#include "tools/data/glyphs.h"

#include <cmath>
#include <utility>

namespace tooldata {

namespace {

// A part drawn from text, one glyph per character. With the font name "record" the text is itself
// one Hershey record, which strokes() parses instead of opening a font.
GlyphPart T(const char* font, const char* text) {
  GlyphPart p;
  p.font = font;
  p.text = text;
  return p;
}

// A part that is one glyph, addressed by its position in the font counted from 0, for signs with
// no natural character.
GlyphPart G(const char* font, int index) {
  GlyphPart p;
  p.font = font;
  p.index = index;
  return p;
}

// A drawing written out as one Hershey record.
GlyphPart R(const char* record) { return T("record", record); }

// Sets the shift, which strokes() applies after scaling and so never scales itself. Since at() and
// scaled() fill separate fields, they can be nested in either order.
GlyphPart at(GlyphPart p, double dx, double dy) {
  p.dx = dx;
  p.dy = dy;
  return p;
}

// Factors about the part's origin, where strokes() has centred it horizontally. A negative sx
// mirrors left to right, a negative sy turns the drawing upside down.
GlyphPart scaled(GlyphPart p, double sx, double sy) {
  p.sx = sx;
  p.sy = sy;
  return p;
}

// Asks strokes() to repeat the part's longest stroke a little to the right, as in double-struck
// capitals.
GlyphPart doubled(GlyphPart p) {
  p.doubled = true;
  return p;
}

// Roman simplex and script simplex: the same drawing in two hands.
std::vector<GlyphRecipe> both(const char* text) {
  return {{T("rowmans", text)}, {T("scripts", text)}};
}

// mathlow holds the mathematical signs at these glyph indices.
enum MathLow {
  kPm = 1, kTimes = 3, kCdot = 4, kLeq = 6, kGeq = 7, kPlus = 11, kMinus = 13,
  kLt = 28, kEqual = 29, kGt = 30, kNeq = 31, kEquiv = 32, kInfty = 63,
  kDegree = 64, kSqrt = 66, kSubset = 68, kCup = 69, kSupset = 70, kCap = 71,
  kIn = 72, kRightArrow = 73, kLeftArrow = 75, kPartial = 77,
  kExists = 86, kDiv = 88,
};

// symbolic: an open triangle and an arc.
enum Symbolic { kTriangle = 42, kArc = 22 };

// Drawings the fonts lack, written as Hershey records.
const char* kRightLeftHarpoons = "    0  8I[IO[OWK R[UIUMY";
const char* kRightDoubleArrow = "    0 10I\\IOXO RIUXU RUJ\\RUZ";
const char* kPound = "    0 15JYWJVHTFQFOHNKNPNVMYK[X[ RJPTP";
const char* kEuroBars = "    0  6GTGPTP RGTTT";
const char* kUnderBar = "    0  3F^J\\Z\\";
const char* kIntegral = "    0 11LXXDWBUBSDRHR\\Q`ObMbL`";
const char* kRadical = "    0  6JbJQMOR[[BbB";
const char* kLeftBrace = "    0 12NVVBSCREROQQNRQSRUR_SaVb";
const char* kLeftBracket = "    0  5NVVBOBObVb";
// Letters in one pen movement, as a hand writes them: "m" down its stem and
// back up into each arch, "d" round its bowl, up the stem and down again.
const char* kHandM = "    0 17CaGMG[GQJNLMOMQNRQR[RQUNWMZM\\N]Q][";
const char* kHandD = "    0 17I\\XPVNTMQMONMPLSLUMXOZQ[T[VZXXXFX[";

using Table = std::vector<std::pair<std::string, std::vector<GlyphRecipe>>>;

// Built once, by the lambda, on the first call. In a row the outer braces list alternative
// drawings and the inner ones the parts of a single drawing. Row order is the order
// drawable_classes() returns.
const Table& table() {
  static const Table t = [] {
    Table t;
    auto add = [&t](const std::string& name, std::vector<GlyphRecipe> r) {
      t.emplace_back(name, std::move(r));
    };
    auto mathlow = [](int i) { return std::vector<GlyphRecipe>{{G("mathlow", i)}}; };
    for (char c = '0'; c <= '9'; ++c) add(std::string(1, c), both(std::string(1, c).c_str()));
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(1, c), both(std::string(1, c).c_str()));
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string(1, c), both(std::string(1, c).c_str()));

    // words
    for (const char* w : {"cos", "sin", "tan", "log", "lim"}) {
      // The class name carries a backslash, the drawn text does not: "\cos" is written with the
      // letters c, o, s.
      add(std::string("\\") + w, both(w));
    }
    add("cm", both("cm"));
    // The fonts draw "m" in three strokes, so their "dm" and "mol" have five;
    // written by hand they have two or three.
    add("dm", {{T("rowmans", "dm")},
               {T("scripts", "dm")},
               {at(R(kHandD), -15, 0), at(R(kHandM), 9.5, 0)},
               {at(T("rowmans", "d"), -15, 0), at(R(kHandM), 9.5, 0)}});
    add("mol", {{T("rowmans", "mol")},
                {T("scripts", "mol")},
                {at(R(kHandM), -13.5, 0), at(T("rowmans", "ol"), 15, 0)}});

    // punctuation and fences
    add("|", both("|"));
    add("!", both("!"));
    add("comma", both(","));
    add("dot", both("."));
    add("colon", both(":"));
    add("semicolon", both(";"));
    add("dots", both("..."));
    add("\\ldots", both("..."));
    // Text characters map to glyph index code - 32, so "$" (36) selects index 4, which is kCdot.
    add("\\cdots", {{T("mathlow", "$$$")}});  // three centred dots
    add("cdots", {{T("mathlow", "$$$")}});
    add("lpar", both("("));
    add("rpar", both(")"));
    add("lbracket", {{R(kLeftBracket)}, {T("rowmans", "[")}});
    // The mirrored left bracket serves as the right one, so the hand-drawn pair stays symmetric.
    add("rbracket", {{scaled(R(kLeftBracket), -1, 1)}, {T("rowmans", "]")}});
    add("lbrace", {{R(kLeftBrace)}, {T("rowmans", "{")}});
    add("rbrace", {{scaled(R(kLeftBrace), -1, 1)}, {T("rowmans", "}")}});
    add("dbar", both("/"));
    add("\\prime", both("'"));
    add("hash", both("#"));
    add("percent", both("%"));
    add("dollar", both("$"));
    add("tilde", both("~"));
    add("hat", {{T("rowmans", "^")}, {G("greek", 62)}});
    // Two parts of one drawing: the percent sign and a small "o" at 0.6 size, moved by 10 and 5
    // font units to stand beside it.
    add("permille", {{T("rowmans", "%"), at(scaled(T("rowmans", "o"), 0.6, 0.6), 10, 5)}});
    add("pound", {{R(kPound)}});
    add("euro", {{T("rowmans", "C"), R(kEuroBars)}});
    add("degree", mathlow(kDegree));

    // operators and relations
    add("+", mathlow(kPlus));
    add("-", mathlow(kMinus));
    // The minus sign stretched to three times its width; it is centred first, so it grows equally
    // to both sides.
    add("\\frac", {{scaled(G("mathlow", kMinus), 3, 1)}});
    add("equal", mathlow(kEqual));
    add("\\pm", mathlow(kPm));
    add("\\times", mathlow(kTimes));
    add("\\cdot", mathlow(kCdot));
    add("\\div", mathlow(kDiv));
    add("\\lt", mathlow(kLt));
    add("\\gt", mathlow(kGt));
    add("\\leq", mathlow(kLeq));
    add("\\geq", mathlow(kGeq));
    add("\\neq", mathlow(kNeq));
    add("\\equiv", mathlow(kEquiv));
    add("\\approx", {{at(T("rowmans", "~"), 0, -3), at(T("rowmans", "~"), 0, 3)}});
    add("\\in", mathlow(kIn));
    add("\\subset", mathlow(kSubset));
    add("\\supset", mathlow(kSupset));
    add("\\subseteq",
        {{at(scaled(G("mathlow", kSubset), 1, 0.8), 0, -3), R(kUnderBar)}});
    add("\\supseteq",
        {{at(scaled(G("mathlow", kSupset), 1, 0.8), 0, -3), R(kUnderBar)}});
    add("\\cup", mathlow(kCup));
    add("\\cap", mathlow(kCap));
    add("\\wedge", {{G("greek", 62)}});
    add("\\vee", {{scaled(G("greek", 62), 1, -1)}});
    add("\\rightarrow", mathlow(kRightArrow));
    add("\\leftarrow", mathlow(kLeftArrow));
    add("\\Rightarrow", {{R(kRightDoubleArrow)}});
    add("\\rightleftarrows", {{at(G("mathlow", kRightArrow), 0, -4),
                               at(G("mathlow", kLeftArrow), 0, 4)}});
    add("\\rightleftharpoons", {{R(kRightLeftHarpoons)}});
    add("\\forall", {{scaled(T("rowmans", "A"), 1, -1)}});
    add("\\exists", mathlow(kExists));
    add("\\emptyset", {{T("rowmans", "0"), T("rowmans", "/")}});
    add("\\infty", mathlow(kInfty));
    add("\\partial", mathlow(kPartial));
    add("\\nabla", {{scaled(T("greek", "D"), 1, -1)}});
    add("\\sqrt", {{R(kRadical)}, {G("mathlow", kSqrt)}});
    add("\\int", {{R(kIntegral)}});
    add("\\sum", {{T("greek", "S")}});
    add("\\prod", {{T("greek", "P")}});
    add("\\triangle", {{G("symbolic", kTriangle)}});
    add("toppar", {{G("symbolic", kArc)}});

    // double-struck capitals
    for (char c : std::string("CINPQRZ")) {
      add(std::string("mathset") + c, {{doubled(T("rowmans", std::string(1, c).c_str()))}});
    }

    // Greek, in the Greek simplex font's Latin positions
    const std::vector<std::pair<const char*, const char*>> greek = {
        {"\\alpha", "a"}, {"\\beta", "b"},  {"\\chi", "c"},    {"\\delta", "d"},
        {"\\epsilon", "e"}, {"\\phi", "f"}, {"\\gamma", "g"},  {"\\eta", "h"},
        {"\\kappa", "k"}, {"\\lambda", "l"}, {"\\mu", "m"},    {"\\nu", "n"},
        {"\\pi", "p"},    {"\\theta", "q"}, {"\\rho", "r"},    {"\\sigma", "s"},
        {"\\tau", "t"},   {"\\omega", "w"}, {"\\xi", "x"},     {"\\psi", "y"},
        {"\\zeta", "z"},  {"\\Gamma", "G"}, {"\\Delta", "D"},  {"\\Theta", "Q"},
        {"\\Lambda", "L"}, {"\\Pi", "P"},   {"\\Sigma", "S"},  {"\\Phi", "F"},
        {"\\Psi", "Y"},   {"\\Omega", "W"},
    };
    for (const auto& g : greek) add(g.first, {{T("greek", g.second)}});
    return t;
  }();
  return t;
}

// Distance from p to the segment a-b. Clamping t to 0..1 measures to the nearer end when p
// projects beyond it: for p (5,4), a (0,0), b (2,0), t = 2.5 becomes 1 and the distance is 5. A
// segment of zero length uses t = 0, avoiding a division by zero.
double segment_distance(const InkPoint& p, const InkPoint& a, const InkPoint& b) {
  double vx = b.x - a.x, vy = b.y - a.y;
  double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0;
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(p.x - a.x - t * vx, p.y - a.y - t * vy);
}

double polyline_distance(const InkPoint& p, const InkStroke& s) {
  // A single point has no segments, so the loop below would leave the distance at 1e300.
  if (s.size() == 1) return std::hypot(p.x - s[0].x, p.y - s[0].y);
  double best = 1e300;
  for (size_t i = 1; i < s.size(); ++i) best = std::min(best, segment_distance(p, s[i - 1], s[i]));
  return best;
}

// Declared ahead because pen_strokes, outside the unnamed namespace, needs it before its
// definition further down.
double stroke_length(const InkStroke& s);

// Whether every point along `s` lies within `tol` of stroke `other`.
bool shadows(const InkStroke& s, const InkStroke& other, double tol) {
  // Samples each segment at 0, 1/4, 1/2 and 3/4; its end is the next segment's start. The last
  // point is paired with itself, so it is tested too. Checking corners alone would miss a long
  // segment that bows away from the other stroke.
  for (size_t i = 0; i < s.size(); ++i) {
    const InkPoint& a = s[i];
    const InkPoint& b = s[i + 1 < s.size() ? i + 1 : i];
    for (int k = 0; k < 4; ++k) {
      InkPoint p{a.x + (b.x - a.x) * k / 4, a.y + (b.y - a.y) * k / 4};
      if (polyline_distance(p, other) > tol) return false;
    }
  }
  return true;
}

}  // namespace

// Reduces a font drawing to the strokes a pen would make. Dropping comes before joining, because
// removing a thickening stroke can make two others neighbours that then connect.
std::vector<InkStroke> pen_strokes(const std::vector<InkStroke>& strokes) {
  // Strokes that only thicken a longer one (bold and duplex fonts) go.
  std::vector<InkStroke> kept;
  for (size_t i = 0; i < strokes.size(); ++i) {
    bool thickening = false;
    for (size_t j = 0; j < strokes.size() && !thickening; ++j) {
      if (j == i || strokes[j].size() < 2) continue;
      double li = stroke_length(strokes[i]), lj = stroke_length(strokes[j]);
      // Only a longer stroke can absorb this one. Of two equally long strokes the earlier stays,
      // since a tie with a later stroke is skipped; without that rule both could vanish.
      if (lj < li || (lj == li && j > i)) continue;
      thickening = shadows(strokes[i], strokes[j], 2.0);
    }
    if (!thickening) kept.push_back(strokes[i]);
  }
  // A stroke that starts where the previous one ended is one pen movement.
  std::vector<InkStroke> joined;
  for (InkStroke& s : kept) {
    if (!joined.empty() && !s.empty() && !joined.back().empty() &&
        std::hypot(s[0].x - joined.back().back().x, s[0].y - joined.back().back().y) < 0.5) {
      // The first point is left out because it repeats the end already stored: two touching
      // strokes of 3 points join into one of 5.
      joined.back().insert(joined.back().end(), s.begin() + 1, s.end());
    } else {
      joined.push_back(std::move(s));
    }
  }
  return joined;
}

namespace {

double stroke_length(const InkStroke& s) {
  double len = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    len += std::hypot(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
  }
  return len;
}

}  // namespace

// Returns a copy of the alternatives, or an empty list for an unknown name, which synthesize_class
// reports as an error.
std::vector<GlyphRecipe> glyph_recipes(const std::string& class_name) {
  for (const auto& row : table()) {
    if (row.first == class_name) return row.second;
  }
  return {};
}

std::vector<std::string> drawable_classes() {
  std::vector<std::string> names;
  for (const auto& row : table()) names.push_back(row.first);
  return names;
}

GlyphLibrary::GlyphLibrary(std::string dir) : dir_(std::move(dir)) {}

// Reads a font on first request and keeps it in fonts_, so later recipes reuse it. A failed read
// stores nothing and returns null, with the reason left to read_hershey_font.
const std::vector<HersheyGlyph>* GlyphLibrary::font(const std::string& name,
                                                    std::string* error) {
  auto it = fonts_.find(name);
  if (it != fonts_.end()) return &it->second;
  std::vector<HersheyGlyph> glyphs;
  if (!read_hershey_font(dir_ + "/" + name + ".jhf", &glyphs, error)) return nullptr;
  return &fonts_.emplace(name, std::move(glyphs)).first->second;
}

// Draws the recipe's parts in order into out, which is cleared first. On failure out may already
// hold earlier parts, so its content counts only when the result is true.
bool GlyphLibrary::strokes(const GlyphRecipe& recipe, std::vector<InkStroke>* out,
                           std::string* error) {
  out->clear();
  for (const GlyphPart& part : recipe) {
    std::vector<HersheyGlyph> glyphs;
    if (part.font == "record") {
      HersheyGlyph g;
      if (!parse_hershey_glyph(part.text, &g, error)) return false;
      glyphs.push_back(g);
    } else {
      const std::vector<HersheyGlyph>* f = font(part.font, error);
      if (!f) return false;
      std::vector<int> indices;
      if (part.index >= 0) indices.push_back(part.index);
      // The unsigned type keeps bytes above 127 positive; those, and control characters that give
      // a negative index, are caught by the range check below.
      for (unsigned char c : part.text) indices.push_back(static_cast<int>(c) - 32);
      for (int i : indices) {
        if (i < 0 || i >= static_cast<int>(f->size())) {
          *error = part.font + ": no glyph " + std::to_string(i);
          return false;
        }
        glyphs.push_back((*f)[i]);
      }
    }
    // glyphs side by side, each advancing by its own width
    std::vector<InkStroke> piece;
    double cursor = 0;
    for (const HersheyGlyph& g : glyphs) {
      // Reduction runs per glyph, so strokes of neighbouring letters are never merged or dropped
      // against each other.
      for (InkStroke s : pen_strokes(glyph_strokes(g))) {
        // Puts the glyph's left edge at the cursor. With edges -8..8 and then -5..5 the shifts are
        // 8 and 21 and the cursor ends at 26; centring then takes off 13, leaving the origins at
        // -5 and 8.
        for (InkPoint& p : s) p.x += cursor - g.left;
        piece.push_back(std::move(s));
      }
      cursor += g.right - g.left;
    }
    // centred on its extent, a word like a single glyph
    for (InkStroke& s : piece)
      for (InkPoint& p : s) p.x -= cursor / 2;
    // The copy is added after pen_strokes has run, so it cannot be removed as thickening, and
    // before scaling, so its 2.5 units scale with the part.
    if (part.doubled && !piece.empty()) {
      size_t longest = 0;
      for (size_t i = 1; i < piece.size(); ++i) {
        if (stroke_length(piece[i]) > stroke_length(piece[longest])) longest = i;
      }
      InkStroke copy = piece[longest];
      for (InkPoint& p : copy) p.x += 2.5;
      piece.push_back(std::move(copy));
    }
    for (InkStroke& s : piece) {
      for (InkPoint& p : s) {
        p.x = p.x * part.sx + part.dx;
        p.y = p.y * part.sy + part.dy;
      }
      out->push_back(std::move(s));
    }
  }
  // Reached by an empty recipe or by glyphs that have no strokes, such as a space.
  if (out->empty()) {
    *error = "drawing without strokes";
    return false;
  }
  return true;
}

bool synthesize_class(GlyphLibrary& library, const std::string& class_name,
                      uint64_t seed, const SynthOptions& options,
                      std::vector<InkStroke>* out, std::string* error) {
  std::vector<GlyphRecipe> recipes = glyph_recipes(class_name);
  if (recipes.empty()) {
    *error = "no drawing of class '" + class_name + "'";
    return false;
  }
  // The seed is altered so that the recipe choice does not start from the same value that
  // synthesize_symbol receives.
  SynthRandom pick(seed ^ 0x5bd1e995u);
  // The remainder picks among the alternatives: for the four drawings of "dm", a draw of 7 takes
  // index 3. The empty list was refused above, so the divisor is never zero.
  const GlyphRecipe& r = recipes[pick.next() % recipes.size()];
  std::vector<InkStroke> glyph;
  if (!library.strokes(r, &glyph, error)) return false;
  *out = synthesize_symbol(glyph, seed, options);
  return true;
}

}  // namespace tooldata
