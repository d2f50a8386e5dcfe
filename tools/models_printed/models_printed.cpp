// Builds the printed-symbol classifier (network, class map, pixel
// statistics) from lines of symbols rendered with three math fonts, and
// measures it on a fourth font kept out of training.
//   usage: models_printed --out DIR [--report FILE] [--epochs N] [--rounds N]
//                         [--hidden relu|sigmoid]
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "math/fann/fann.h"
#include "math/fann/fann_io.h"
#include "math/fann/fann_train_data.h"
#include "math/service/handconfig_off_printed.h"
#include "tools/data/synth.h"
#include "tools/models_online/train.h"
#include "tools/models_printed/printed.h"

using namespace modelsprinted;

namespace {

// Training fonts; the held-out one is a different design of the same
// packages.
const char* kFontDir[] = {"/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf",
                          "/usr/share/fonts/opentype/stix-word/STIXMath-Regular.otf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf",
                          "/usr/share/texmf/fonts/opentype/public/tex-gyre-math/texgyretermes-math.otf",
                          "/usr/share/texmf/fonts/opentype/public/tex-gyre-math/texgyrebonum-math.otf",
                          "/usr/share/texmf/fonts/opentype/public/tex-gyre-math/texgyreschola-math.otf",
                          // Text fonts: letters, digits and some operators.
                          "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-regular.otf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
const char* kHeldOut = "/usr/share/texmf/fonts/opentype/public/tex-gyre-math/texgyrepagella-math.otf";
// Output of the second "none": candidates that are a strict part of one symbol.
const int kSecondNone = 69;
// Smallest deviation written: a pixel that hardly varies in training (the
// corners are nearly always background) still gives a small input, which
// keeps the training from diverging.
const float kMinDev = 48.0f;

// Classes that have one shape once resized to 15 x 15.
const std::vector<std::vector<std::string>> kSameShape = {
    {"o", "O", "0"}, {"c", "C"},  {"s", "S"}, {"v", "V"},           {"w", "W"},
    {"x", "X", "\\times"}, {"z", "Z"}, {"u", "U"}, {"-", "|", "l", "I"}, {"p", "P"}};

struct Example {
  std::vector<float> region;
  int output;   // network output
  int cls;      // printed class index, -1 for none
};

// Lines of one to four symbols cycling through the classes `rounds` times.
void make_lines(const Font& font, int rounds, tooldata::SynthRandom& rnd, HandConfig* cfg,
                std::vector<Example>* out, int* nPositive) {
  const std::vector<PrintedClass>& classes = printed_classes();
  std::vector<int> order;
  for (int r = 0; r < rounds; r++)
    for (int c = 0; c < (int)classes.size(); c++) order.push_back(c);
  for (size_t i = order.size(); i > 1; i--) std::swap(order[i - 1], order[rnd.next() % i]);
  size_t k = 0;
  while (k < order.size()) {
    int len = 1 + (int)(rnd.next() % 4);
    std::vector<Placed> line;
    std::vector<int> cls;
    int base = 16 + (int)(rnd.next() % 49);
    for (int i = 0; i < len && k < order.size(); i++, k++) {
      const PrintedClass& pc = classes[order[k]];
      unsigned code = pc.upright;
      if (pc.italic && font.has(pc.italic) && rnd.uniform() < 0.5) code = pc.italic;
      Placed p{code, base, (int)std::lround(rnd.uniform(-0.03, 0.4) * base), 0};
      if (i > 0 && rnd.uniform() < 0.15) {
        p.size = std::max(10, (int)(base * 0.7));
        p.shift = (int)std::lround((rnd.uniform() < 0.5 ? -0.45 : 0.2) * base);
      }
      line.push_back(p);
      cls.push_back(order[k]);
    }
    Rendering r;
    if (!font.render(line, &r)) {
      // Draw the symbols one by one so a glyph the font lacks only skips itself.
      for (size_t i = 0; i < line.size(); i++) {
        Rendering one;
        line[i].gap = 0;
        line[i].shift = 0;
        if (!font.render({line[i]}, &one)) continue;
        for (Candidate& c : label_candidates(one, cfg)) {
          int pcls = c.label >= 0 ? cls[i] : -1;
          out->push_back({std::move(c.region), 0, pcls});
          if (c.label == kNonePart) out->back().output = kSecondNone;
          if (pcls >= 0) ++*nPositive;
        }
      }
      continue;
    }
    for (Candidate& c : label_candidates(r, cfg)) {
      int pcls = c.label >= 0 ? cls[c.label] : -1;
      out->push_back({std::move(c.region), 0, pcls});
      if (c.label == kNonePart) out->back().output = kSecondNone;
      if (pcls >= 0) ++*nPositive;
    }
  }
}

int output_of(int cls) { return cls < 68 ? cls + 1 : cls + 2; }

// A picture almost all ink: a bar or dot resized to 15 x 15, the same
// shape as "-" or "|". A part of a symbol with that shape (a bar of "=",
// the dot of "i") is not taught as "none", since a lone bar is a symbol.
bool solid(const std::vector<float>& region) {
  int ink = 0;
  for (float v : region) ink += v < 128;
  return ink * 100 >= 85 * 225;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, report;
  int epochs = 80, rounds = 80;
  bool sigmoid = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--out") outDir = argv[i + 1];
    else if (a == "--report") report = argv[i + 1];
    else if (a == "--epochs") epochs = atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = atoi(argv[i + 1]);
    else if (a == "--hidden") sigmoid = std::string(argv[i + 1]) == "sigmoid";
    else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (outDir.empty()) {
    fprintf(stderr, "usage: models_printed --out DIR [--report FILE] [--epochs N] [--rounds N]"
                    " [--hidden relu|sigmoid]\n");
    return 2;
  }
  HandConfigOffPrinted cfg;
  const std::vector<PrintedClass>& classes = printed_classes();
  std::vector<std::string> clasmap;
  clasmap.push_back("none");
  for (int c = 0; c < (int)classes.size(); c++) {
    if ((int)clasmap.size() == kSecondNone) clasmap.push_back("none");
    clasmap.push_back(classes[c].name);
    if (cfg.keyClaseNoWarn(classes[c].name) < 0) {
      fprintf(stderr, "class %s is not in the class table\n", classes[c].name.c_str());
      return 1;
    }
  }

  tooldata::SynthRandom rnd(9);
  std::vector<Example> train;
  int nPos = 0;
  for (const char* path : kFontDir) {
    Font font(path);
    if (!font.ok()) {
      fprintf(stderr, "cannot open font %s (run tools/models_printed/install-fonts.sh)\n", path);
      return 1;
    }
    make_lines(font, rounds, rnd, &cfg, &train, &nPos);
    printf("%s: %zu candidates so far, %d symbols\n", path, train.size(), nPos);
    fflush(stdout);
  }
  for (Example& e : train)
    if (e.cls >= 0) e.output = output_of(e.cls);
  // Non-symbols at most half as many as symbols, drawn at random.
  {
    std::vector<Example> kept;
    int nNone = (int)train.size() - nPos;
    for (Example& e : train) {
      if (e.output == kSecondNone && solid(e.region)) continue;
      if (e.cls >= 0 || rnd.uniform() * nNone < 0.5 * nPos) kept.push_back(std::move(e));
    }
    train.swap(kept);
  }

  // Per-pixel statistics.
  std::vector<double> mean(225, 0), var(225, 0);
  for (const Example& e : train)
    for (int i = 0; i < 225; i++) mean[i] += e.region[i];
  for (int i = 0; i < 225; i++) mean[i] /= (double)train.size();
  for (const Example& e : train)
    for (int i = 0; i < 225; i++) var[i] += (e.region[i] - mean[i]) * (e.region[i] - mean[i]);
  std::ostringstream mav;
  mav.precision(7);
  for (int i = 0; i < 225; i++) mav << (float)mean[i] << ' ';
  mav << "\n";  // resources are LF-only; the reader skips any white space
  std::vector<float> meanF(225), devF(225);
  for (int i = 0; i < 225; i++) {
    meanF[i] = (float)mean[i];
    devF[i] = std::max(kMinDev, (float)std::sqrt(var[i] / (double)train.size()));
    mav << devF[i] << ' ';
  }
  // Read back as the sample reads it, so training sees the written values.
  {
    std::istringstream in(mav.str());
    for (int i = 0; i < 225; i++) in >> meanF[i];
    for (int i = 0; i < 225; i++) in >> devF[i];
  }

  fann_train_data* data = fann_create_train((unsigned)train.size(), 225, (unsigned)clasmap.size());
  for (size_t n = 0; n < train.size(); n++) {
    for (int i = 0; i < 225; i++)
      data->input[n][i] = (train[n].region[i] - meanF[i]) / devF[i];
    for (size_t o = 0; o < clasmap.size(); o++) data->output[n][o] = 0;
    data->output[n][train[n].output] = 1;
  }
  modelsonline::TrainSettings st;
  st.epochs = epochs;
  st.hidden = 100;
  st.seed = 9;
  st.name = "printed";
  st.segmentation = sigmoid;  // symmetric sigmoid hidden layer, RPROP
  std::string err;
  std::string net = modelsonline::train_softmax_net(data, st, &err);
  fann_destroy_train(data);
  if (net.empty()) {
    fprintf(stderr, "training failed: %s\n", err.c_str());
    return 1;
  }

  // Held-out font, through the reloaded network.
  fann* ann = fann_create_from_file(net.c_str());
  Font held(kHeldOut);
  if (!ann || !held.ok()) {
    fprintf(stderr, "cannot reload the network or open the held-out font\n");
    return 1;
  }
  std::vector<Example> test;
  int nTestPos = 0;
  tooldata::SynthRandom trnd(77);
  make_lines(held, 10, trnd, &cfg, &test, &nTestPos);
  std::map<std::string, int> shape;
  for (size_t s = 0; s < kSameShape.size(); s++)
    for (const std::string& n : kSameShape[s]) shape[n] = (int)s;
  auto same = [&](const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto ia = shape.find(a), ib = shape.find(b);
    return ia != shape.end() && ib != shape.end() && ia->second == ib->second;
  };
  int exact = 0, equiv = 0, noneOk = 0, nNone = 0;
  std::map<std::string, int> confusions;
  std::vector<float> in(225);
  for (Example& e : test) {
    for (int i = 0; i < 225; i++) in[i] = (e.region[i] - meanF[i]) / devF[i];
    float* o = fann_run(ann, in.data());
    int best = 0;
    for (int k = 1; k < (int)clasmap.size(); k++)
      if (o[k] > o[best]) best = k;
    const std::string& got = clasmap[best];
    if (e.cls < 0) {
      nNone++;
      if (got == "none") noneOk++;
      continue;
    }
    const std::string& want = classes[e.cls].name;
    if (got == want) exact++;
    if (same(got, want)) equiv++;
    else confusions[want + " -> " + got]++;
  }
  fann_destroy(ann);

  auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
  std::ostringstream fig;
  fig.setf(std::ios::fixed);
  fig.precision(2);
  fig << "training: " << train.size() << " candidates (" << nPos << " symbols) from "
      << sizeof(kFontDir) / sizeof(kFontDir[0]) << " fonts\n";
  fig << "held-out font: " << nTestPos << " symbols, " << nNone << " non-symbols\n";
  fig << "held-out top-1 (same shape at 15x15 counts): " << pct(equiv, nTestPos) << " %\n";
  fig << "held-out top-1 (exact class): " << pct(exact, nTestPos) << " %\n";
  fig << "held-out non-symbols answered none: " << pct(noneOk, nNone) << " %\n";
  fig << "most frequent confusions:";
  std::vector<std::pair<int, std::string>> conf;
  for (const auto& c : confusions) conf.push_back({-c.second, c.first});
  std::sort(conf.begin(), conf.end());
  for (size_t i = 0; i < conf.size() && i < 12; i++)
    fig << (i ? ", " : " ") << conf[i].second << " (" << -conf[i].first << ")";
  fig << "\n";
  printf("%s", fig.str().c_str());

  std::ofstream(outDir + "/ann_off_printed.txt", std::ios::binary) << net;
  std::ofstream cm(outDir + "/ann_off_printed_clasmap.txt", std::ios::binary);
  for (const std::string& n : clasmap) cm << n << '\n';
  std::ofstream(outDir + "/ann_off_printed_mav.txt", std::ios::binary) << mav.str();
  if (!report.empty()) std::ofstream(report, std::ios::binary) << fig.str();
  return 0;
}
