// One online symbol classification (hand-font check, features, two networks,
// morph step) on networks of the trained sizes with random weights
// (236-150-145 and 172-150-145 ReLU/softmax classifiers, 652 hand-font
// templates), and one segmentation call on the shipped segmentation networks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec_on.h"
#include "math/table/cellcyk.h"
#include "platform/resource.h"
#include "tests/symrec/symrec_fixture.h"

ZORVI_RESOURCE(morph_semantic);

namespace {

// 163 symbols with 4 templates each, 1 to 4 strokes of 2 to 18 points.
std::string handFont(HandConfig &config) {
  std::string font;
  int symbols = 0;
  for (const auto &e : config.symEncodings) {
    if (symbols == 163)
      break;
    if (e.first.find_first_of(" \n") != std::string::npos || config.keyClaseNoWarn(e.second) < 0)
      continue;
    symbols++;
    for (int t = 0; t < 4; t++) {
      std::string list = "[";
      int strokes = 1 + rand() % 4;
      for (int s = 0; s < strokes; s++) {
        list += s ? ",[" : "[";
        int points = 2 + rand() % 17;
        for (int p = 0; p < points; p++)
          list += (p ? ",[" : "[") + std::to_string(178 + rand() % 190) + "," +
                  std::to_string(rand() % 225) + "]";
        list += "]";
      }
      font += (font.empty() ? "" : "\n") + e.first + " " + list + "]";
    }
  }
  return font;
}

// Six strokes of handwriting size: a two-stroke "x", a "2", a "+" and a dot.
const char *kInk =
    "[[[10,10],[14,15],[18,20],[22,25],[26,30],[30,35],[34,40]],"
    "[[34,10],[30,15],[26,20],[22,25],[18,30],[14,35],[10,40]],"
    "[[50,15],[55,10],[62,10],[67,15],[66,22],[58,30],[50,40],[60,40],[70,40]],"
    "[[80,25],[88,25],[96,25],[104,25]],"
    "[[92,15],[92,22],[92,29],[92,36]],"
    "[[120,38],[121,39]]]";

struct Fixture {
  HandConfigOnline config;
  SymRecOnlineHandwritten *rec;
  SegmentationModel *seg;
  SampleOnline sample;
  Fixture() : sample(kInk) {
    srand(1);
    std::string map;
    for (int i = 0; i < 145; i++)
      map += config.claseNames[i] + "\n";
    std::string stats;
    for (int i = 0; i < 600; i++)
      stats += i < 300 ? "0.1 " : "1.5 ";
    std::string angle = softmaxNet(236, 150, 145, FANN_RELU, 0.1f),
                orien = softmaxNet(172, 150, 145, FANN_RELU, 0.1f);
    rec = new SymRecOnlineHandwritten(map.c_str(), &config, angle.c_str(), orien.c_str(),
                                      stats.c_str(), res_morph_semantic,
                                      handFont(config).c_str());
    // The shipped networks, built as the worker's configuration builds them.
    seg = new SegmentationModel(&config);
    sample.detRefSymbol();
    sample.compute_primitives_distances(sample.ref_width, sample.ref_height);
  }
};

Fixture &fixture() {
  static Fixture *f = new Fixture();
  return *f;
}

void BM_OnlineClassification(benchmark::State &state) {
  Fixture &f = fixture();
  std::vector<int> prims = {0, 1};
  int classes[10];
  float probs[10];
  for (auto _ : state) {
    f.rec->clasificar(&f.sample, &prims, 10, classes, probs);
    benchmark::DoNotOptimize(probs[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnlineClassification);

// One call: features of a three-stroke cell and one network.
void BM_SegmentationProb(benchmark::State &state) {
  Fixture &f = fixture();
  CellCYK cell(1, f.sample.nPrimitives());
  for (int i : {3, 4, 5})
    cell.members[i] = true;
  int clase = f.config.keyClase("+");
  for (auto _ : state) {
    float p = f.seg->prob(&cell, &f.sample, &f.config, clase);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentationProb);

// A candidate with its ten classifier classes: features per class call, or
// once per candidate.
void BM_SegmentationTenClasses(benchmark::State &state) {
  Fixture &f = fixture();
  CellCYK cell(1, f.sample.nPrimitives());
  for (int i : {3, 4, 5})
    cell.members[i] = true;
  bool once = state.range(0) != 0;
  for (auto _ : state) {
    float sum = 0, feat[SegmentationModel::kNFeatures];
    if (once)
      SegmentationModel::getFeatures(&cell, &f.sample, feat);
    for (int c = 0; c < 10; c++)
      sum += once ? f.seg->prob(feat, &f.config, c * 9)
                  : f.seg->prob(&cell, &f.sample, &f.config, c * 9);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegmentationTenClasses)->Arg(0)->Arg(1);

} // namespace
