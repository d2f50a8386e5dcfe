/*
 * Checks the handwriting classifier, which averages two networks, spreads the result over
 * look-alike classes and ranks what is left. Constant networks fix the averages, so the tests can
 * work out shares, penalties and ties by hand. When hand-font templates are loaded they are tried
 * first, and a match replaces the networks' answer. An Ink must set its allowed symbols, reference
 * size and distances before classification, and an Online keeps the configuration alive for the
 * classifier that points to it. The remaining tests cover template parsing and refused models.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "math/sample/sample_online.h"
#include "math/sample/stroke.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/symrec_on.h"
#include "platform/resource.h"
#include "tests/symrec/symrec_fixture.h"

ZORVI_RESOURCE(morph_semantic);

namespace {

// The position of a name is the index of its network output. "2orz" and "9orq" are network classes
// only: the morph step splits them into real symbols.
const std::vector<std::string> kMap = {"2orz", "2", "z",  "9orq", "x", "X", "c",
                                       "-",    "hat", "n", "dots", "a", "b", "none"};

std::string clasmap() { return joinLines(kMap); }

// Network outputs by class name, in class-map order.
std::vector<float> outputs(const std::map<std::string, float> &p) {
  std::vector<float> v;
  // Only names in kMap are looked up, so a misspelt key in a test's table is dropped and its
  // output stays 0.
  for (const std::string &n : kMap)
    v.push_back(p.count(n) ? p.at(n) : 0.0f);
  return v;
}

struct Online {
  // Declared before rec because the classifier's constructor takes its address; the destructor
  // deletes rec before this member goes.
  HandConfigOnline config;
  SymRecOnlineHandwritten *rec;
  // The two networks differ in input count, 236 and 172, but share one class map, so both get one
  // output per kMap entry. An empty font loads no templates and leaves the answer to the networks.
  Online(const std::map<std::string, float> &angle, const std::map<std::string, float> &orien,
         const std::string &font = "")
      : rec(new SymRecOnlineHandwritten(
            clasmap().c_str(), &config, constantNet(236, outputs(angle)).c_str(),
            constantNet(172, outputs(orien)).c_str(), statsText(300, 0, 1).c_str(),
            res_morph_semantic, font.c_str())) {}
  ~Online() { delete rec; }
  int k(const char *name) { return config.keyClase(name); }
};

struct Ink {
  SampleOnline s;
  explicit Ink(const char *text, const char *allowed = nullptr) : s(text) {
    if (allowed)
      s.set_symbols_info(allowed);
    s.detRefSymbol();
    s.compute_primitives_distances(s.ref_width, s.ref_height);
  }
};

struct Answer {
  std::vector<int> classes;
  std::vector<float> probs;
};

Answer classify(SymRec *rec, Sample *s, std::vector<int> prims, int nbest = 10) {
  // The -7 filler exposes any slot that clasificar does not write, including those after the last
  // positive class.
  Answer a{std::vector<int>(nbest, -7), std::vector<float>(nbest, -7)};
  rec->clasificar(s, &prims, nbest, a.classes.data(), a.probs.data());
  return a;
}

const char *kOneStroke = "[[[0,0],[10,12],[20,5],[30,30]]]";
const char *kThreeStrokes = "[[[0,0],[1,10]],[[10,0],[11,10]],[[20,0],[21,10]]]";

// Pairs of the class map after the morph step, as a class -> probability map.
std::map<int, float> morphed(Online &o, const std::map<std::string, float> &in,
                             bool reversed = false) {
  std::vector<ClassProb> pairs;
  for (size_t i = 0; i < kMap.size(); i++)
    pairs.push_back({outputs(in)[i], o.rec->clasmap[i]});
  // The morph step should not depend on the order of its input, so the same pairs are also given
  // back to front.
  if (reversed)
    std::reverse(pairs.begin(), pairs.end());
  // Works in place and keeps the array length: the merged, sorted classes replace the network's
  // pairs.
  o.rec->morph2semantic(pairs.data(), (int)pairs.size());
  std::map<int, float> m;
  for (size_t i = 0; i < pairs.size(); i++) {
    EXPECT_EQ(m.count(pairs[i].second), 0u) << "class twice: " << pairs[i].second;
    if (i > 0) {
      // Strict order: higher probability first, then the larger class index, so an equal pair next
      // to itself fails too.
      bool ordered = pairs[i - 1].first > pairs[i].first ||
                     (pairs[i - 1].first == pairs[i].first &&
                      pairs[i - 1].second > pairs[i].second);
      EXPECT_TRUE(ordered) << i;
    }
    m[pairs[i].second] = pairs[i].first;
  }
  return m;
}

TEST(OnlineClassifier, MorphStep) {
  Online o({}, {});
  struct Case {
    const char *what;
    std::map<std::string, float> in;
    std::map<std::string, float> out;
    std::vector<std::string> absent;
  } cases[] = {
      // "2orz" splits into "2" (added to the network's own "2") and "z"; the
      // split share of "z" is not morphed again into "Z".
      {"2orz split", {{"2orz", 0.6f}, {"2", 0.3f}},
       {{"2", 0.9f}, {"z", 0.54f}, {"Z", 0.0f}}, {"2orz", "9orq"}},
      {"9orq split", {{"9orq", 0.5f}}, {{"9", 0.5f}, {"q", 0.45f}}, {"2orz", "9orq"}},
      // "toppar" sums the shares of "-", "hat" and "n".
      {"summing target", {{"-", 0.4f}, {"hat", 0.5f}, {"n", 0.2f}},
       {{"toppar", 0.815f}, {"\\frac", 0.4f}, {"\\wedge", 0.475f}, {"-", 0.4f}}, {}},
      // Other targets take the larger value.
      {"largest for others", {{"x", 0.4f}, {"X", 0.3f}},
       {{"X", 0.4f}, {"\\times", 0.4f}, {"\\chi", 0.38f}}, {}},
      {"network class above its share", {{"x", 0.2f}, {"X", 0.3f}}, {{"X", 0.3f}}, {}},
      {"ellipsis targets", {{"dots", 0.5f}}, {{"\\cdots", 0.5f}, {"\\ldots", 0.5f}}, {}},
      {"look-alike", {{"c", 0.5f}}, {{"C", 0.475f}, {"\\subset", 0.45f}}, {}},
  };
  for (const Case &c : cases)
    for (bool reversed : {false, true}) {
      std::map<int, float> m = morphed(o, c.in, reversed);
      // As many classes come out as outputs went in, even though the split classes vanish and new
      // targets appear.
      EXPECT_EQ(m.size(), kMap.size()) << c.what;
      for (const auto &e : c.out) {
        // The array keeps its length, so a class at 0 may be cut off the end; being absent
        // therefore counts as 0, but a class with a positive share must be there.
        ASSERT_TRUE(m.count(o.k(e.first.c_str())) || e.second == 0)
            << c.what << ": " << e.first;
        float got = m.count(o.k(e.first.c_str())) ? m[o.k(e.first.c_str())] : 0.0f;
        EXPECT_FLOAT_EQ(got, e.second) << c.what << ": " << e.first;
      }
      for (const std::string &n : c.absent)
        EXPECT_EQ(m.count(o.k(n.c_str())), 0u) << c.what << ": " << n;
    }
}

// A class map of only split classes leaves fewer semantic classes than
// outputs: the rest of the pairs become class 0 with probability 0.
TEST(OnlineClassifier, MorphStepShorterThanOutputs) {
  HandConfigOnline config;
  // Three outputs name each split class, so their shares add up: "2" and "9" get 3 * 0.1 = 0.3,
  // "z" and "q" 3 * 0.09 = 0.27. That makes four classes for six slots.
  std::vector<std::string> map = {"2orz", "2orz", "9orq", "9orq", "9orq", "2orz"};
  std::vector<float> out = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  SymRecOnlineHandwritten rec(joinLines(map).c_str(), &config,
                              constantNet(236, out).c_str(), constantNet(172, out).c_str(),
                              statsText(300, 0, 1).c_str(), res_morph_semantic, "");
  ASSERT_EQ(rec.nOutputs, 6);
  std::vector<ClassProb> pairs;
  for (int i = 0; i < 6; i++)
    pairs.push_back({0.1f, rec.clasmap[i]});
  rec.morph2semantic(pairs.data(), 6);
  auto k = [&](const char *n) { return config.keyClase(n); };
  std::vector<std::pair<int, float>> expect = {{k("9"), 0.3f}, {k("2"), 0.3f}, {k("q"), 0.27f},
                                               {k("z"), 0.27f}, {0, 0.0f},      {0, 0.0f}};
  // Each of the two ties is settled by the larger class index, which depends on the symbol table,
  // so the expected order is derived from it.
  if (k("2") > k("9"))
    std::swap(expect[0], expect[1]);
  if (k("z") > k("q"))
    std::swap(expect[2], expect[3]);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(pairs[i].second, expect[i].first) << i;
    EXPECT_FLOAT_EQ(pairs[i].first, expect[i].second) << i;
  }
}

TEST(OnlineClassifier, NetworksAveragedBestFirst) {
  // "a" 0.4 and "b" 0.4 tie ("b", the larger index, first), then "x" and its
  // look-alikes; classes at 0 end the answer.
  Online o({{"a", 0.6f}, {"b", 0.2f}, {"x", 0.1f}}, {{"a", 0.2f}, {"b", 0.6f}, {"x", 0.3f}});
  Ink ink(kOneStroke);
  ASSERT_GT(o.k("b"), o.k("a"));
  ASSERT_GT(o.k("\\chi"), o.k("x"));
  Answer a = classify(o.rec, &ink.s, {0});
  // x: 0.2, X and \times: 0.2 (ties by index), \chi: 0.19.
  std::vector<std::pair<std::string, float>> expect = {
      {"b", 0.4f}, {"a", 0.4f}, {"\\times", 0.2f}, {"x", 0.2f}, {"X", 0.2f}, {"\\chi", 0.19f}};
  // Only the three entries at 0.2 are sorted; their order depends on the symbol table, while "b",
  // "a" and "\\chi" have fixed places.
  std::sort(expect.begin() + 2, expect.begin() + 5,
            [&](const std::pair<std::string, float> &l, const std::pair<std::string, float> &r) {
              return o.k(l.first.c_str()) > o.k(r.first.c_str());
            });
  for (size_t i = 0; i < 10; i++) {
    if (i < expect.size()) {
      EXPECT_EQ(a.classes[i], o.k(expect[i].first.c_str())) << i;
      EXPECT_FLOAT_EQ(a.probs[i], expect[i].second) << i;
    } else {
      // Six classes are positive, so slots 6 to 9 must be overwritten with class 0 and probability
      // 0.
      EXPECT_EQ(a.classes[i], 0) << i;
      EXPECT_EQ(a.probs[i], 0.0f) << i;
    }
  }
  // One-primitive and list forms agree; a short nbest keeps the head.
  Answer one{std::vector<int>(10), std::vector<float>(10)};
  o.rec->clasificar(&ink.s, 0, 10, one.classes.data(), one.probs.data());
  EXPECT_EQ(one.classes, a.classes);
  EXPECT_EQ(one.probs, a.probs);
  // The arrays hold just two entries here, so nbest is also the limit on what may be written.
  Answer two = classify(o.rec, &ink.s, {0}, 2);
  EXPECT_EQ(two.classes, std::vector<int>(a.classes.begin(), a.classes.begin() + 2));
}

TEST(OnlineClassifier, NoPositiveClassIsAllFiller) {
  // "a" averages to -0.25 and the other classes to 0; neither counts as positive, so the answer is
  // empty rather than a best guess.
  Online o({{"a", -0.5f}}, {});
  Ink ink(kOneStroke);
  Answer a = classify(o.rec, &ink.s, {0});
  EXPECT_EQ(a.classes, std::vector<int>(10, 0));
  EXPECT_EQ(a.probs, std::vector<float>(10, 0.0f));
}

TEST(OnlineClassifier, RestrictionFactor) {
  Online o({{"a", 0.6f}, {"b", 0.5f}, {"none", 0.1f}}, {{"a", 0.6f}, {"b", 0.5f}, {"none", 0.1f}});
  struct Case {
    const char *allowed;
    std::vector<std::pair<const char *, float>> answer;
  } cases[] = {
      {nullptr, {{"a", 0.6f}, {"b", 0.5f}, {"none", 0.1f}}},
      {"b", {{"b", 0.5f}, {"none", 0.1f}, {"a", 0.03f}}},
      // Every class outside: still answered, "none" always allowed.
      {"\\alpha", {{"none", 0.1f}, {"a", 0.03f}, {"b", 0.025f}}},
  };
  for (const Case &c : cases) {
    Ink ink(kOneStroke, c.allowed);
    Answer a = classify(o.rec, &ink.s, {0});
    for (size_t i = 0; i < c.answer.size(); i++) {
      EXPECT_EQ(a.classes[i], o.k(c.answer[i].first)) << (c.allowed ? c.allowed : "-") << i;
      EXPECT_FLOAT_EQ(a.probs[i], c.answer[i].second) << (c.allowed ? c.allowed : "-") << i;
    }
    // The slot after the last expected class is filler, so no further class slipped in with a
    // positive value.
    EXPECT_EQ(a.probs[c.answer.size()], 0.0f);
  }
}

TEST(OnlineClassifier, EllipsisNeedsThreeStrokes) {
  Online o({{"dots", 0.8f}, {"a", 0.1f}}, {{"dots", 0.8f}, {"a", 0.1f}});
  struct Case {
    const char *ink;
    std::vector<int> prims;
    float factor;
  } cases[] = {
      {kOneStroke, {0}, 0.05f},
      {kThreeStrokes, {0, 1}, 0.05f},
      {kThreeStrokes, {0, 1, 2}, 1.0f},
      {kThreeStrokes, {2, 0, 1}, 1.0f},
  };
  for (const Case &c : cases) {
    Ink ink(c.ink);
    Answer a = classify(o.rec, &ink.s, c.prims);
    std::map<int, float> got;
    for (int i = 0; i < 10; i++)
      got[a.classes[i]] = a.probs[i];
    // The penalty must reach the classes derived from "dots" as well as "dots" itself.
    for (const char *n : {"dots", "\\cdots", "\\ldots"})
      EXPECT_FLOAT_EQ(got[o.k(n)], 0.8f * c.factor) << n << " " << c.prims.size();
    EXPECT_FLOAT_EQ(got[o.k("a")], 0.1f);
  }
}

// Template ink: "-" a right angle, "x" two crossing strokes, "0" two close
// variants of one loop; one symbol without an encoding is skipped.
const char *kFont = "- [[[0,0],[100,0],[100,100]]]\n"
                    "x [[[0,0],[10,10]],[[10,0],[0,10]]]\n"
                    "0 [[[10,10],[20,10],[20,30],[10,30],[10,10]]]\n"
                    "0 [[[10,10],[20,11],[20,30],[10,30],[10,10]]]\n"
                    "nosuchsymbol [[[0,0],[1,1]]]";

TEST(OnlineClassifier, HandFontTemplates) {
  // Keeps whatever the constructor writes to stderr while loading the font out of the test log;
  // the capture must be ended before another one can start.
  testing::internal::CaptureStderr();
  Online o({{"a", 0.5f}}, {{"a", 0.5f}}, kFont);
  testing::internal::GetCapturedStderr();
  // Five lines minus the unknown symbol leave four templates, in file order.
  ASSERT_EQ(o.rec->handFont.size(), 4u);
  EXPECT_EQ(o.rec->handFont[0]->x2, 100);
  EXPECT_EQ(o.rec->handFont[1]->strokes.size(), 2u);
  // The probability of a template match. It lies just above 1, so it cannot be mistaken for the
  // networks' 0.5 for "a".
  const float T = 1.0001f;
  struct Case {
    const char *what;
    const char *ink;
    std::vector<int> prims;
    int nbest;
    std::vector<std::pair<const char *, float>> answer;
  } cases[] = {
      {"moved and scaled", "[[[50,50],[250,50],[250,250]]]", {0}, 10, {{"-", T}}},
      {"scaled apart in x and y", "[[[5,7],[35,7],[35,17]]]", {0}, 10, {{"-", T}}},
      {"one point more", "[[[0,0],[50,0],[100,0],[100,100]]]", {0}, 10, {{"a", 0.5f}}},
      {"0.17 of the box off", "[[[0,0],[100,17],[100,100]]]", {0}, 10, {{"-", T}}},
      {"0.18 of the box off", "[[[0,0],[100,18],[100,100]]]", {0}, 10, {{"a", 0.5f}}},
      {"two strokes in order", "[[[0,0],[10,10]],[[10,0],[0,10]]]", {0, 1}, 10, {{"x", T}}},
      {"two strokes swapped", "[[[0,0],[10,10]],[[10,0],[0,10]]]", {1, 0}, 10, {{"a", 0.5f}}},
      {"two templates of one symbol", "[[[10,10],[20,10],[20,30],[10,30],[10,10]]]", {0}, 10,
       {{"0", T}, {"0", T}}},
      {"more matches than nbest", "[[[10,10],[20,10],[20,30],[10,30],[10,10]]]", {0}, 1,
       {{"0", T}}},
  };
  for (const Case &c : cases) {
    Ink ink(c.ink);
    Answer a = classify(o.rec, &ink.s, c.prims, c.nbest);
    for (int i = 0; i < c.nbest; i++) {
      bool answered = i < (int)c.answer.size();
      // After a template match the remaining slots are filler: the networks' "a" at 0.5 is not
      // appended.
      EXPECT_EQ(a.classes[i], answered ? o.k(c.answer[i].first) : 0) << c.what << " " << i;
      EXPECT_EQ(a.probs[i], answered ? c.answer[i].second : 0.0f) << c.what << " " << i;
    }
    // The template step alone.
    std::vector<int> cls(4);
    std::vector<float> pr(4);
    SegmentHyp seg;
    SymRec::buildSegment(&ink.s, &c.prims, &seg);
    bool matched = o.rec->preClassification(&ink.s, &seg, cls.data(), pr.data());
    EXPECT_EQ(matched, c.answer[0].second == T) << c.what;
  }
}

TEST(HandFont, StrokeListParse) {
  struct Case {
    const char *text;
    std::vector<int> points; // raw points per stroke
    int x1, y1, x2, y2;
  } cases[] = {
      {"[[[225,70],[255,70]]]", {2}, 225, 70, 255, 70},
      {"[[[1,2]],[[3,4],[5,-6]]]", {1, 2}, 1, -6, 5, 4},
      {"[[[1,2]]junk,[[3,4]]]", {1, 1}, 1, 2, 3, 4}, // text after a stroke up to ','
      {"[[[-5,3]]]", {1}, -5, 3, -5, 3},
      {"", {}, 2147483647, 2147483647, -2147483647, -2147483647},
      {"[]", {}, 2147483647, 2147483647, -2147483647, -2147483647},
  };
  for (const Case &c : cases) {
    fontSymbol f(3, c.text);
    std::vector<int> points;
    // The strokes belong to the template; the pointers are only borrowed here.
    for (Stroke *s : f.strokes)
      points.push_back(s->getNpuntosOriginal());
    EXPECT_EQ(points, c.points) << c.text;
    EXPECT_EQ(f.x1, c.x1) << c.text;
    EXPECT_EQ(f.y1, c.y1) << c.text;
    EXPECT_EQ(f.x2, c.x2) << c.text;
    EXPECT_EQ(f.y2, c.y2) << c.text;
    EXPECT_EQ(f.clase, 3);
  }
  // A one-point template (box 1 x 1) matches any one-point stroke; a
  // template without strokes matches nothing.
  fontSymbol dot(3, "[[[7,7]]]"), empty(3, "");
  for (const char *ink : {"[[[100,40]]]", "[[[3,3],[3,3]]]"}) {
    SampleOnline s(ink);
    SegmentHyp seg;
    std::vector<int> prims = {0};
    SymRec::buildSegment(&s, &prims, &seg);
    // The expected result is taken from the stroke's raw point count, so only ink with one point
    // may match, wherever it lies.
    EXPECT_EQ(dot.checkSymbol(&s, &seg), s.getStroke(0)->getNpuntosOriginal() == 1) << ink;
    EXPECT_FALSE(empty.checkSymbol(&s, &seg)) << ink;
  }
}

TEST(OnlineClassifierDeath, RefusedModels) {
  HandConfigOnline config;
  std::string stats = statsText(300, 0, 1), map = clasmap();
  std::string angle = constantNet(236, outputs({})), orien = constantNet(172, outputs({}));
  std::vector<float> shortOut(kMap.size() - 1, 0.0f);
  struct Case {
    const char *what;
    // Each row breaks one argument and leaves the others usable, so the message can be traced to
    // that one.
    std::string map, angle, orien, morph;
    const char *message;
  } cases[] = {
      {"class map name", map + "\nnosuch", angle, orien, res_morph_semantic,
       "class 'nosuch' of the ANN class map is not in the symbol table"},
      {"morph name", map, angle, orien, "c C 0.95\nc nosuch 0.5",
       "class 'nosuch' of the morph table is not in the symbol table"},
      {"angle inputs", map, constantNet(235, outputs({})), orien, res_morph_semantic,
       "^Error: #input of ANN and #features don't match\\(235 != 236\\)\n$"},
      {"orien inputs", map, angle, constantNet(236, outputs({})), res_morph_semantic,
       "^Error: #input of ANN and #features don't match\\(236 != 172\\)\n$"},
      {"network outputs", map, angle, constantNet(172, shortOut), res_morph_semantic,
       "^Error: #symbols of ANNs don't match\n$"},
      {"class map length", map + "\na", angle, orien, res_morph_semantic,
       "^Error: #symbols of ANN and Clasmap don't match\n15 and 14\n$"},
      {"network text", map, "not a network", orien, res_morph_semantic,
       "Error loading symbol classifier\n$"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(SymRecOnlineHandwritten(c.map.c_str(), &config, c.angle.c_str(),
                                        c.orien.c_str(), stats.c_str(), c.morph.c_str(), ""),
                testing::ExitedWithCode(255), c.message)
        << c.what;
}

} // namespace
