/*
 * Checks the printed-symbol classifier on a drawn page, from reading the class map to the ranked
 * answer. A Page draws three ink shapes, turns them into a sample and sets the reference size and
 * distances before anything is classified. Constant networks make the ranking predictable, while a
 * random softmax network is run a second time directly on the same region as a reference. The
 * class map ties network output i to its i-th name, so the two must agree in length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "math/sample/sample_offline.h"
#include "math/service/handconfig_off_printed.h"
#include "math/symrec/symrec_off.h"
#include "tests/sample/png_util.h"
#include "tests/symrec/symrec_fixture.h"

namespace {

// "none" names two outputs, as in the shipped printed class map.
const std::vector<std::string> kMap = {"none", "a", "b", "c", "none", "d"};

// A page with three separate ink shapes: an L, a frame and a cross.
struct Page {
  SampleOffline *s;
  explicit Page(const char *allowed = nullptr) {
    // White rectangles cut into black ones: the frame is a black 100..200 x 40..70 box with its
    // inside painted white, so the drawing order matters.
    Grey g(300, 300);
    g.rect(20, 20, 30, 120, 0);
    g.rect(20, 110, 60, 120, 0);
    g.rect(100, 40, 200, 70, 0);
    g.rect(110, 45, 190, 65, 255);
    g.rect(120, 160, 160, 166, 0);
    g.rect(137, 150, 143, 190, 0);
    s = new SampleOffline(pngBase64(g).c_str(), statistics(128, 64).c_str());
    if (allowed)
      s->set_symbols_info(allowed);
    s->detRefSymbol();
    s->compute_primitives_distances(s->ref_width, s->ref_height);
  }
  // The page owns the sample, so primitives and pointers taken from it are valid only while the
  // page lives.
  ~Page() { delete s; }
};

struct Answer {
  std::vector<int> classes;
  std::vector<float> probs;
  // Probabilities are compared bit for bit, which suits answers that should come from identical
  // runs of one network.
  bool operator==(const Answer &o) const { return classes == o.classes && probs == o.probs; }
};

Answer classify(SymRec *rec, Sample *s, std::vector<int> prims, int nbest = 10) {
  // The -7 filler is neither a class nor a probability used here, so a slot that clasificar leaves
  // unwritten shows up in the comparison.
  Answer a{std::vector<int>(nbest, -7), std::vector<float>(nbest, -7)};
  rec->clasificar(s, &prims, nbest, a.classes.data(), a.probs.data());
  return a;
}

TEST(PrintedClassifier, ClassMapReading) {
  HandConfigOffPrinted config;
  // Spaces, tabs and blank lines all separate names. Order and repeats are kept, so the two "none"
  // entries remain two outputs and the five names fit five outputs.
  SymRecOffPrinted rec(" none a\tb\n\n\\alpha  none\n", &config,
                       constantNet(225, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f}).c_str());
  std::vector<int> expect;
  for (const char *n : {"none", "a", "b", "\\alpha", "none"})
    expect.push_back(config.keyClase(n));
  EXPECT_EQ(rec.nOutputs, 5);
  EXPECT_EQ(rec.clasmap, expect);
  EXPECT_EQ(rec.config, &config);
}

TEST(PrintedClassifier, BestFirstWithTiesAndRestriction) {
  HandConfigOffPrinted config;
  SymRecOffPrinted rec(joinLines(kMap).c_str(), &config,
                       constantNet(225, {0.1f, 0.3f, 0.3f, 0.0f, 0.2f, -0.1f}).c_str());
  EXPECT_TRUE(rec.morphMap.empty());
  int none = config.keyClase("none"), a = config.keyClase("a"), b = config.keyClase("b");
  // The expected tie order rests on the table giving "b" the larger index; stop here if the symbol
  // table ever changes that.
  ASSERT_GT(b, a);
  struct Case {
    const char *allowed;
    int nbest;
    std::vector<int> classes;
    std::vector<float> probs;
  } cases[] = {
      // Equal probabilities: the larger class index first; "none" twice; the
      // first probability that is not positive ends the answer.
      {nullptr, 10, {b, a, none, none, 0, 0, 0, 0, 0, 0},
       {0.3f, 0.3f, 0.2f, 0.1f, 0, 0, 0, 0, 0, 0}},
      {nullptr, 2, {b, a}, {0.3f, 0.3f}},
      {"a", 6, {a, none, none, b, 0, 0}, {0.3f, 0.2f, 0.1f, 0.015f, 0, 0}},
  };
  Page page;
  // The candidate {0, 2} below needs primitive 2 to exist, which holds only if the page splits
  // into three components.
  ASSERT_EQ(page.s->nPrimitives(), 3);
  for (const Case &c : cases) {
    Page p(c.allowed);
    Answer got = classify(&rec, p.s, {0, 2}, c.nbest);
    EXPECT_EQ(got.classes, c.classes) << (c.allowed ? c.allowed : "-") << c.nbest;
    for (int i = 0; i < c.nbest; i++)
      EXPECT_FLOAT_EQ(got.probs[i], c.probs[i]) << i;
  }
}

// A trained-size shape with random weights: the answer follows the network
// on the candidate's region, whatever the components' order.
TEST(PrintedClassifier, CandidatesOfAnImage) {
  HandConfigOffPrinted config;
  std::string net = softmaxNet(225, 20, (unsigned)kMap.size(), FANN_SIGMOID_SYMMETRIC, 0.5f);
  SymRecOffPrinted rec(joinLines(kMap).c_str(), &config, net.c_str());
  // The reader is handed the network text itself, not a path, so the reference has exactly the
  // classifier's weights.
  fann *ref = fann_create_from_file(net.c_str());
  Page page;
  std::vector<std::vector<int>> candidates = {{0}, {1}, {2}, {0, 1}, {1, 0}, {2, 0, 1}};
  std::vector<Answer> answers;
  for (const std::vector<int> &c : candidates) {
    Answer got = classify(&rec, page.s, c);
    // The network's best output on the same region.
    SegmentHyp seg;
    SymRec::buildSegment(page.s, &c, &seg);
    float in[225];
    page.s->getRegion(in, &seg);
    // The output array belongs to the network: it must not be freed, and the next run overwrites
    // it.
    float *out = fann_run(ref, in);
    int best = (int)(std::max_element(out, out + kMap.size()) - out);
    EXPECT_EQ(got.classes[0], config.keyClase(kMap[best]));
    EXPECT_FLOAT_EQ(got.probs[0], out[best]);
    // The softmax also counts the layer's bias neuron.
    EXPECT_LE(std::accumulate(got.probs.begin(), got.probs.begin() + 6, 0.0), 1.0 + 1e-6);
    // Softmax outputs are positive, so the six outputs fill slots 0 to 5 and slot 6 is the first
    // filler.
    EXPECT_GT(got.probs[5], 0.0f);
    EXPECT_EQ(got.probs[6], 0.0f);
    for (int i = 1; i < 10; i++)
      EXPECT_LE(got.probs[i], got.probs[i - 1]);
    answers.push_back(got);
  }
  EXPECT_EQ(answers[3], answers[4]); // same components, other order
  EXPECT_FALSE(answers[0] == answers[1]);
  Answer one{std::vector<int>(10), std::vector<float>(10)};
  // The form taking a single primitive index must give the same answer as the list {2}.
  rec.clasificar(page.s, 2, 10, one.classes.data(), one.probs.data());
  EXPECT_EQ(one, answers[2]);
  fann_destroy(ref);
}

TEST(PrintedClassifierDeath, RefusedModels) {
  HandConfigOffPrinted config;
  std::string map = joinLines(kMap);
  std::vector<float> six(6, 0.1f), five(5, 0.1f);
  struct Case {
    const char *what;
    std::string map, net;
    const char *message;
  } cases[] = {
      {"network text", map, "FANN_FLO_2.1\nnum_layers=",
       "Error loading offline printed symbol classifier\n$"},
      {"inputs", map, constantNet(224, six),
       "^Error: #input of ANN and #features don't match\\(224 != 225\\)\n$"},
      {"outputs", map, constantNet(225, five),
       "^Error: #symbols of ANN and Clasmap don't match\n6 and 5\n$"},
      {"class map name", map + "\nnosuch", constantNet(225, six),
       "^Error: class 'nosuch' of the ANN class map is not in the symbol table\n$"},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(SymRecOffPrinted(c.map.c_str(), &config, c.net.c_str()),
                testing::ExitedWithCode(255), c.message)
        << c.what;
}

} // namespace
