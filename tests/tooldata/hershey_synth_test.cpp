/*
 * Checks the path from a Hershey font record to varied handwriting ink, stage by stage and then
 * joined up. Records are parsed into integer pen runs, turned into strokes of doubles, composed
 * into symbols by a glyph library, and varied by a synthesizer driven by a seed and options.
 * Expected values follow by hand from the records, so a change to decoding, scaling or centring
 * shows up as a different number. The two tests of installed fonts skip themselves when the font
 * folder cannot be opened.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/data/glyphs.h"
#include "tools/data/hershey.h"
#include "tools/data/labels.h"
#include "tools/data/synth.h"

using namespace tooldata;

namespace {

using PenRun = std::vector<std::pair<int, int>>;

// Glyph 42: extent -5..5; a bar from (0,-12) down to (0,2), pen up, a tick
// from (0,7) to (1,8).
const char* kLine = "   42  6MWRFRT RRYSZ";

// Vertical extent over all strokes together. The bounds start inverted, so the first point sets
// both; ink without points gives a negative height, which fails the lower bound in
// SeededVariation.
double box_height(const std::vector<InkStroke>& s) {
  double lo = 1e300, hi = -1e300;
  for (const auto& st : s)
    for (const auto& p : st) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
  return hi - lo;
}

}  // namespace

// Each coordinate is a letter's distance from 'R': 'M' is 77 - 82 = -5 and 'F' is 70 - 82 = -12.
// The count of 6 in the record includes the extent pair MW and the pen-up pair " R", leaving four
// drawn points.
TEST(HersheyGlyph, ParsesStrokesInPenOrder) {
  HersheyGlyph g;
  std::string err;
  ASSERT_TRUE(parse_hershey_glyph(kLine, &g, &err)) << err;
  EXPECT_EQ(g.number, 42);
  EXPECT_EQ(g.left, -5);
  EXPECT_EQ(g.right, 5);
  ASSERT_EQ(g.strokes.size(), 2u);
  EXPECT_EQ(g.strokes[0], (PenRun{{0, -12}, {0, 2}}));
  EXPECT_EQ(g.strokes[1], (PenRun{{0, 7}, {1, 8}}));

  // The conversion changes only the representation; font units and the origin stay, and scaling is
  // left to synthesis.
  std::vector<InkStroke> ink = glyph_strokes(g);
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[0][0].y, -12);
  EXPECT_EQ(ink[1][1].x, 1);
}

TEST(HersheyGlyph, PenUpsAndEmptyGlyphs) {
  HersheyGlyph g;
  std::string err;
  // a space glyph: extent only
  ASSERT_TRUE(parse_hershey_glyph("  699  1JZ", &g, &err)) << err;
  EXPECT_TRUE(g.strokes.empty());
  EXPECT_EQ(g.left, -8);
  // leading, doubled and trailing pen-ups make no empty strokes
  ASSERT_TRUE(parse_hershey_glyph("    7  7JZ RRR R RSS R", &g, &err)) << err;
  // The seven pairs are JZ, pen-up, RR, pen-up, pen-up, SS, pen-up. Only RR and SS carry points,
  // so two one-point strokes remain.
  ASSERT_EQ(g.strokes.size(), 2u);
  EXPECT_EQ(g.strokes[0], (PenRun{{0, 0}}));
  EXPECT_EQ(g.strokes[1], (PenRun{{1, 1}}));
}

// The number takes five columns and the count three, so a blank or letter in the wrong column
// matters. Each refusal must also fill err, which the font reader's callers need to tell what went
// wrong.
TEST(HersheyGlyph, RejectsBadRecords) {
  const std::vector<std::string> bad = {
      "",                     // nothing
      "   42",                // no count
      "   42  6MWRFRT",       // shorter than its count
      "   4x  2MWRF",         // number field
      "   42  0MW",           // no extent pair
      "   42 -2MWRF",         // negative count
      "   42  2MW\x01R",      // control character as a coordinate
  };
  for (const std::string& r : bad) {
    HersheyGlyph g;
    std::string err;
    EXPECT_FALSE(parse_hershey_glyph(r, &g, &err)) << "'" << r << "'";
    EXPECT_FALSE(err.empty());
  }
}

TEST(HersheyFont, JoinsContinuedRecordsAndReportsBadOnes) {
  std::string text = std::string(kLine) + "\n" +
                     "   43  4MWRF\r\nRTSS\n" +  // one record over two lines
                     "junk\n\n" + "   44  1JZ";
  std::vector<std::string> errors;
  std::vector<HersheyGlyph> glyphs = parse_hershey_font(text, &errors);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[1].number, 43);
  EXPECT_EQ(glyphs[1].strokes.at(0), (PenRun{{0, -12}, {0, 2}, {1, 1}}));
  EXPECT_EQ(glyphs[2].number, 44);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("line 4"), std::string::npos);
}

TEST(HersheyFont, InstalledFontsRead) {
  DIR* d = opendir(hershey_font_dir().c_str());
  if (!d) GTEST_SKIP() << "fonts not installed (tools/data/install-fonts.sh)";
  int fonts = 0;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    // The length test comes first because size() - 4 would wrap around for names such as "." and
    // "..".
    if (name.size() < 4 || name.substr(name.size() - 4) != ".jhf") continue;
    std::vector<HersheyGlyph> glyphs;
    std::string err;
    // A non-fatal check lets the loop go on to the other fonts and reach closedir.
    EXPECT_TRUE(read_hershey_font(hershey_font_dir() + "/" + name, &glyphs, &err)) << err;
    EXPECT_FALSE(glyphs.empty()) << name;
    ++fonts;
  }
  closedir(d);
  // A folder that opens but holds no font is a failure, not a skip.
  EXPECT_GT(fonts, 0);
}

TEST(Synth, PlainOptionsKeepTheGlyph) {
  HersheyGlyph g;
  std::string err;
  ASSERT_TRUE(parse_hershey_glyph(kLine, &g, &err));
  SynthOptions o = plain_synth_options();
  std::vector<InkStroke> ink = synthesize_symbol(glyph_strokes(g), 1, o);
  ASSERT_EQ(ink.size(), 2u);
  // the bar: 14 units resampled every 0.5, scaled by 5, moved to the origin
  ASSERT_EQ(ink[0].size(), 29u);
  for (size_t i = 0; i < ink[0].size(); ++i) {
    EXPECT_DOUBLE_EQ(ink[0][i].x, 0);
    EXPECT_DOUBLE_EQ(ink[0][i].y, 2.5 * i);
  }
  // The tick ends at (1,8) and the ink's top left is (0,-12), so the end lands at (1 * 5, (8 + 12)
  // * 5) = (5,100). Both strokes share one shift, which keeps the gap between them.
  EXPECT_DOUBLE_EQ(ink[1].back().x, 5);
  EXPECT_DOUBLE_EQ(ink[1].back().y, 100);
  // a one-point stroke stays one point
  std::vector<InkStroke> dot = synthesize_symbol({{{3, 4}}}, 1, o);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].size(), 1u);
  EXPECT_TRUE(synthesize_symbol({{}, {}}, 1, o).empty());
}

// The seed alone decides the variation: the same seed must give identical ink, so generated data
// can be reproduced, and other seeds must give other ink.
TEST(Synth, SeededVariation) {
  std::vector<InkStroke> glyph = {{{0, -12}, {0, 9}}, {{-6, 0}, {6, 0}},
                                  {{-6, 9}, {0, 12}, {6, 9}}};
  SynthOptions o;
  std::vector<InkStroke> a = synthesize_symbol(glyph, 11, o);
  EXPECT_EQ(ink_text(a), ink_text(synthesize_symbol(glyph, 11, o)));
  int differing = 0;
  for (uint64_t seed = 12; seed < 40; ++seed) {
    std::vector<InkStroke> b = synthesize_symbol(glyph, seed, o);
    if (ink_text(b) != ink_text(a)) ++differing;
    // the defaults split a stroke now and then, never drop one
    EXPECT_GE(b.size(), glyph.size());
    EXPECT_LE(b.size(), 2 * glyph.size());
    for (const auto& s : b)
      for (const auto& p : s) {
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
      }
    // height stays that of the glyph within the distortion bounds
    double h = box_height(b);
    // The glyph runs from -12 to 12, so undistorted it is 24 * 5 = 120 high; the bounds allow 72
    // to 180.
    EXPECT_GT(h, 24 * 5 * 0.6);
    EXPECT_LT(h, 24 * 5 * 1.5);
  }
  // Seeds 12 to 39 are 28 in number, and none may repeat the ink of seed 11.
  EXPECT_EQ(differing, 28);
}

// Setting a chance to 1 on top of the plain options forces that one variation, so the result is
// exact whatever the seed.
TEST(Synth, SplitsReversalsAndReorders) {
  std::vector<InkStroke> glyph = {{{0, 0}, {0, 20}}, {{10, 0}, {10, 20}}};
  SynthOptions o = plain_synth_options();
  o.split = 1;
  std::vector<InkStroke> split = synthesize_symbol(glyph, 3, o);
  ASSERT_EQ(split.size(), 4u);
  // the second part starts where the first ends
  EXPECT_DOUBLE_EQ(split[0].back().y, split[1].front().y);
  // A line of 20 units resampled every 0.5 has 41 points; the point at the cut belongs to both
  // parts, hence one more.
  EXPECT_EQ(split[0].size() + split[1].size(), 41u + 1u);

  o = plain_synth_options();
  o.reverse = 1;
  o.reorder = 1;
  std::vector<InkStroke> turned = synthesize_symbol(glyph, 3, o);
  ASSERT_EQ(turned.size(), 2u);
  EXPECT_DOUBLE_EQ(turned[0].front().x, 50);  // right stroke first
  EXPECT_DOUBLE_EQ(turned[0].front().y, 100);  // drawn bottom-up
  EXPECT_DOUBLE_EQ(turned[1].back().y, 0);
}

// The two loops together make the drawable classes exactly the class list less three placeholders:
// the first rules out unknown and repeated names, the second finds gaps.
TEST(Glyphs, EveryClassButThePlaceholdersIsDrawable) {
  std::set<std::string> drawable;
  for (const std::string& c : drawable_classes()) {
    EXPECT_GE(class_index(c), 0) << "not a class: " << c;
    EXPECT_TRUE(drawable.insert(c).second) << "listed twice: " << c;
    EXPECT_FALSE(glyph_recipes(c).empty()) << c;
  }
  for (const std::string& c : class_names()) {
    bool placeholder = c == "2orz" || c == "9orq" || c == "none";
    EXPECT_EQ(drawable.count(c) == 0, placeholder) << c;
  }
  EXPECT_TRUE(glyph_recipes("none").empty());
}

TEST(Glyphs, PenStrokes) {
  struct Case {
    const char* name;
    std::vector<InkStroke> in;
    std::vector<InkStroke> want;
  };
  const std::vector<Case> cases = {
      {"a thickening line goes",
       {{{0, 0}, {0, 20}}, {{1, 1}, {1, 19}}},
       {{{0, 0}, {0, 20}}}},
      {"of two equal lines the first stays",
       {{{1, 0}, {1, 20}}, {{0, 0}, {0, 20}}},
       {{{1, 0}, {1, 20}}}},
      {"parallel lines apart stay",
       {{{0, 0}, {20, 0}}, {{0, 6}, {20, 6}}},
       {{{0, 0}, {20, 0}}, {{0, 6}, {20, 6}}}},
      {"a stroke starting at the last one's end joins it",
       {{{0, 0}, {5, 0}}, {{5, 0}, {5, 9}}, {{0, 9}, {0, 12}}},
       {{{0, 0}, {5, 0}, {5, 9}}, {{0, 9}, {0, 12}}}},
      {"a dot beside a stem stays",
       {{{0, -5}, {0, 9}}, {{0, -12}}},
       {{{0, -5}, {0, 9}}, {{0, -12}}}},
  };
  for (const Case& c : cases) {
    std::vector<InkStroke> got = pen_strokes(c.in);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(ink_text({got[i]}), ink_text({c.want[i]})) << c.name;
    }
  }
}

namespace {

// A font folder with one 96-glyph font whose glyphs are single-point
// placeholders, except 'A' (a vertical bar of width 10) and 'B' (a rising
// diagonal of width 6).
struct FixtureFonts {
  std::string dir;
  FixtureFonts() {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tooldata-fontsXXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream out(dir + "/plain.jhf");
    for (int i = 0; i < 96; ++i) {
      if (i == 'A' - 32) {
        out << "   33  3MWRFR[\n";
      } else if (i == 'B' - 32) {
        out << "   34  3OUO[UF\n";
      } else {
        // One digit keeps the number field five columns wide. Numbers therefore repeat, and it is
        // the place in the file that equals the character code less 32.
        out << "    " << i % 10 << "  2MWRR\n";
      }
    }
  }
  ~FixtureFonts() {
    // rmdir removes only an empty folder, so the font file has to go first.
    std::remove((dir + "/plain.jhf").c_str());
    rmdir(dir.c_str());
  }
};

}  // namespace

TEST(Glyphs, LibraryComposesParts) {
  FixtureFonts fonts;
  GlyphLibrary lib(fonts.dir);
  std::vector<InkStroke> s;
  std::string err;

  GlyphPart word;
  word.font = "plain";
  word.text = "AB";
  // The word starts at -8. A covers -8 to 2 with its middle at -3, where its bar stands; B covers
  // 2 to 8, so its diagonal runs from x 2 to 8.
  ASSERT_TRUE(lib.strokes({word}, &s, &err)) << err;
  ASSERT_EQ(s.size(), 2u);
  // A advances 10 units, B 6: the word of 16 is centred on 0
  EXPECT_EQ(ink_text(s), "[[[-3,-12],[-3,9]],[[2,9],[8,-12]]]");

  GlyphPart mirrored = word;
  mirrored.text = "B";
  mirrored.sx = -1;
  mirrored.dy = 1;
  GlyphPart twice = word;
  twice.text = "A";
  twice.doubled = true;
  // Each part is centred on its own and the output is replaced, not added to. For B, (-3,9) is
  // mirrored to (3,9) and then moved down to (3,10); doubling repeats A's bar 2.5 units to the
  // right.
  ASSERT_TRUE(lib.strokes({mirrored, twice}, &s, &err)) << err;
  EXPECT_EQ(ink_text(s), "[[[3,10],[-3,-11]],[[0,-12],[0,9]],[[2.5,-12],[2.5,9]]]");

  // With the font name "record" the text is itself a Hershey record, here a line from (-4,0) to
  // (4,0), and no font file is involved.
  GlyphPart record;
  record.font = "record";
  record.text = "    0  3NVNRVR";
  ASSERT_TRUE(lib.strokes({record}, &s, &err)) << err;
  EXPECT_EQ(ink_text(s), "[[[-4,0],[4,0]]]");

  GlyphPart missing = word;
  missing.font = "absent";
  EXPECT_FALSE(lib.strokes({missing}, &s, &err));
  GlyphPart beyond = word;
  beyond.text = "";
  // The fixture's glyphs are numbered 0 to 95, so 96 is the first index past the end.
  beyond.index = 96;
  EXPECT_FALSE(lib.strokes({beyond}, &s, &err));
  EXPECT_NE(err.find("no glyph 96"), std::string::npos);
  record.text = "    0  9NV";
  EXPECT_FALSE(lib.strokes({record}, &s, &err));
}

TEST(Glyphs, InstalledFontsDrawEveryClass) {
  DIR* d = opendir(hershey_font_dir().c_str());
  if (d) closedir(d);
  if (!d) {
    GTEST_SKIP() << "fonts not installed (tools/data/install-fonts.sh)";
  }
  GlyphLibrary lib;
  for (const std::string& c : drawable_classes()) {
    // Composing each recipe directly covers them all, whatever synthesize_class makes of the one
    // seed used below.
    for (const GlyphRecipe& r : glyph_recipes(c)) {
      std::vector<InkStroke> s;
      std::string err;
      EXPECT_TRUE(lib.strokes(r, &s, &err)) << c << ": " << err;
    }
    std::vector<InkStroke> a, b;
    std::string err;
    ASSERT_TRUE(synthesize_class(lib, c, 5, SynthOptions(), &a, &err)) << c << ": " << err;
    ASSERT_TRUE(synthesize_class(lib, c, 5, SynthOptions(), &b, &err));
    EXPECT_FALSE(a.empty()) << c;
    EXPECT_EQ(ink_text(a), ink_text(b)) << c;
  }
  std::vector<InkStroke> s;
  std::string err;
  EXPECT_FALSE(synthesize_class(lib, "2orz", 1, SynthOptions(), &s, &err));
}
