// Builds the printed-symbol classifier (network, class map, pixel
// statistics) from lines of symbols rendered with math and text fonts, and
// measures it on a font of another design kept out of training.
//   usage: models_printed --out DIR [--report FILE] [--epochs N] [--rounds N]
//                         [--threads N] [--augment P] [--thin W] [--subpixel 0|1]
//                         [--none R] [--tune I] [--hidden N] [--rate R]
// --rate R > 0 trains with per-sample updates starting at rate R instead of
// RPROP.
// --tune I leaves training font I out and measures on it instead of the
// held-out font, for choosing settings without looking at that font.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/data/parallel.h"
#include "math/fann/fann.h"
#include "math/fann/fann_io.h"
#include "math/fann/fann_train.h"
#include "math/fann/fann_train_data.h"
#include "math/service/handconfig_off_printed.h"
#include "tools/data/synth.h"
#include "tools/models_online/train.h"
#include "tools/models_printed/printed.h"

using namespace modelsprinted;

namespace {

// Training fonts (upright face, italic face of a text font or null); none
// is of the held-out font's design.
struct FontSpec {
  const char* path;
  const char* italic;
};
#define GYRE "/usr/share/texmf/fonts/opentype/public/"
const FontSpec kFonts[] = {
    {GYRE "lm-math/latinmodern-math.otf", nullptr},
    {"/usr/share/fonts/opentype/stix-word/STIXMath-Regular.otf", nullptr},
    {"/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", nullptr},
    {GYRE "tex-gyre-math/texgyretermes-math.otf", nullptr},
    {GYRE "tex-gyre-math/texgyrebonum-math.otf", nullptr},
    {GYRE "tex-gyre-math/texgyreschola-math.otf", nullptr},
    {"/usr/share/fonts/truetype/noto/NotoSansMath-Regular.ttf", nullptr},
    // Text fonts: letters, digits, Greek and the operators each has.
    {GYRE "lm/lmsans10-regular.otf", GYRE "lm/lmsans10-oblique.otf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Italic.ttf"},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"},
    {GYRE "tex-gyre/texgyreadventor-regular.otf", GYRE "tex-gyre/texgyreadventor-italic.otf"},
    {GYRE "tex-gyre/texgyreheros-regular.otf", GYRE "tex-gyre/texgyreheros-italic.otf"},
    {"/usr/share/fonts/opentype/freefont/FreeSerif.otf",
     "/usr/share/fonts/opentype/freefont/FreeSerifItalic.otf"},
    {"/usr/share/fonts/opentype/freefont/FreeSans.otf",
     "/usr/share/fonts/opentype/freefont/FreeSansOblique.otf"},
    {"/usr/share/fonts/opentype/linux-libertine/LinLibertine_R.otf",
     "/usr/share/fonts/opentype/linux-libertine/LinLibertine_RI.otf"},
    {"/usr/share/fonts/opentype/linux-libertine/LinBiolinum_R.otf",
     "/usr/share/fonts/opentype/linux-libertine/LinBiolinum_RI.otf"},
    {"/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
     "/usr/share/fonts/opentype/urw-base35/C059-Italic.otf"},
    {"/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf",
     "/usr/share/fonts/opentype/urw-base35/URWGothic-BookOblique.otf"},
    {"/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSerif-Italic.ttf"},
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
     "/usr/share/fonts/truetype/noto/NotoSans-Italic.ttf"},
    {"/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Regular.otf",
     "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Italic.otf"},
    {"/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf",
     "/usr/share/fonts/truetype/crosextra/Caladea-Italic.ttf"},
};
const int kNumFonts = (int)(sizeof(kFonts) / sizeof(kFonts[0]));
const char* kHeldOut = GYRE "tex-gyre-math/texgyrepagella-math.otf";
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

// How training lines vary; a share of 0 draws the lines plain.
struct Augment {
  double share = 0;     // lines with a random stroke weight, shear and rotation
  double thin = 0.012;  // the thinnest stroke weight change, in ems
  bool subpixel = false;  // every line placed at a random sub-pixel offset
};

// Lines of one to four symbols cycling through the classes `rounds` times.
void make_lines(const Font& font, int rounds, const Augment& aug, tooldata::SynthRandom& rnd,
                HandConfig* cfg, std::vector<Example>* out, int* nPositive) {
  const double augment = aug.share;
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
      // In training, most radicals carry an overbar, the next symbol under it.
      if (augment > 0 && i > 0 && line.back().bar > 0)
        p.gap = -line.back().bar + (int)std::lround(rnd.uniform(0.05, 0.2) * base);
      if (augment > 0 && pc.upright == 0x221A && rnd.uniform() < 0.6)
        p.bar = (int)std::lround(rnd.uniform(0.4, 2.5) * p.size);
      line.push_back(p);
      cls.push_back(order[k]);
    }
    Style style;
    if (augment > 0 && rnd.uniform() < augment) {
      style.bold = rnd.uniform(-aug.thin, 0.03);
      style.shear = rnd.uniform(-0.15, 0.15);
      style.angle = rnd.uniform(-0.05, 0.05);
    }
    if (augment > 0 && aug.subpixel) {
      style.dx = rnd.uniform();
      style.dy = rnd.uniform();
    }
    Rendering r;
    if (!font.render(line, &r, style)) {
      // Draw the symbols one by one so a glyph the font lacks only skips itself.
      for (size_t i = 0; i < line.size(); i++) {
        Rendering one;
        line[i].gap = 0;
        line[i].shift = 0;
        if (!font.render({line[i]}, &one, style)) continue;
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

using tooldata::parallel_for;

// Gradient shards of one RPROP epoch: the sum over the set is the sum of
// fixed shards added in order, so the result does not depend on the
// number of threads.
const int kShards = 16;

// RPROP over the whole set, the gradient computed on shards in parallel.
bool rprop_epochs(fann* ann, fann_train_data* data, int epochs, int threads, std::string* err) {
  fann_set_training_algorithm(ann, FANN_TRAIN_RPROP);
  fann_clear_train_arrays(ann);
  std::vector<fann*> shard(kShards);
  for (fann*& s : shard) {
    s = fann_copy(ann);
    if (!s) {
      *err = "cannot copy the network";
      return false;
    }
    fann_clear_train_arrays(s);
  }
  const unsigned nw = ann->total_connections, nd = data->num_data;
  for (int e = 0; e < epochs; e++) {
    parallel_for(kShards, threads, [&](int k) {
      fann* s = shard[k];
      std::copy(ann->weights, ann->weights + nw, s->weights);
      std::fill(s->train_slopes, s->train_slopes + nw, 0.0f);
      fann_reset_MSE(s);
      for (unsigned i = nd * k / kShards; i < nd * (k + 1) / kShards; i++) {
        fann_run(s, data->input[i]);
        fann_compute_MSE(s, data->output[i]);
        fann_backpropagate_MSE(s);
        fann_update_slopes_batch(s, s->layer_begin + 1, s->layer_end - 1);
      }
    });
    double mse = 0;
    for (fann* s : shard) {
      for (unsigned w = 0; w < nw; w++) ann->train_slopes[w] += s->train_slopes[w];
      mse += fann_get_MSE(s) * (double)(nd / kShards);
    }
    fann_update_weights_irpropm(ann, 0, nw);
    if ((e + 1) % 20 == 0 || e + 1 == epochs) {
      printf("printed: epoch %d of %d, error %.6f\n", e + 1, epochs, mse / nd);
      fflush(stdout);
    }
  }
  for (fann* s : shard) fann_destroy(s);
  return true;
}

// Symmetric-sigmoid hidden layer, softmax outputs. The seeded start network
// is the training library's, trained for no epoch; then per-sample updates
// (rate > 0) or RPROP.
std::string train_net(fann_train_data* data, int hidden, int epochs, double rate, int threads,
                      uint64_t seed, std::string* err) {
  modelsonline::TrainSettings st;
  st.epochs = 0;
  st.hidden = hidden;
  st.seed = seed;
  st.segmentation = true;  // symmetric sigmoid hidden layer
  std::string start = modelsonline::train_softmax_net(data, st, err);
  fann* ann = start.empty() ? nullptr : fann_create_from_file(start.c_str());
  if (!ann) {
    if (err->empty()) *err = "cannot build the start network";
    return "";
  }
  std::string text;
  if (rate > 0) {
    tooldata::SynthRandom rnd(seed);
    modelsonline::sgd_epochs(ann, data, epochs, rate, rnd, "printed");
  } else if (!rprop_epochs(ann, data, epochs, threads, err)) {
    fann_destroy(ann);
    return "";
  }
  text = modelsonline::network_text(ann);
  if (text.empty()) *err = "cannot write the network text";
  else if (!modelsonline::reloads_same(ann, text, data, 200, err)) text.clear();
  fann_destroy(ann);
  return text;
}

struct Measure {
  int symbols = 0, exact = 0, equiv = 0, nones = 0, noneOk = 0;
  std::map<std::string, int> confusions;
};

// Top-1 of the network on the examples: exact, same shape at 15 x 15, and
// non-symbols answered "none".
Measure measure(fann* ann, const std::vector<Example>& test, const std::vector<float>& meanF,
                const std::vector<float>& devF, const std::vector<std::string>& clasmap) {
  const std::vector<PrintedClass>& classes = printed_classes();
  std::map<std::string, int> shape;
  for (size_t s = 0; s < kSameShape.size(); s++)
    for (const std::string& n : kSameShape[s]) shape[n] = (int)s;
  auto same = [&](const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto ia = shape.find(a), ib = shape.find(b);
    return ia != shape.end() && ib != shape.end() && ia->second == ib->second;
  };
  Measure m;
  std::vector<float> in(225);
  for (const Example& e : test) {
    for (int i = 0; i < 225; i++) in[i] = (e.region[i] - meanF[i]) / devF[i];
    float* o = fann_run(ann, in.data());
    int best = 0;
    for (int k = 1; k < (int)clasmap.size(); k++)
      if (o[k] > o[best]) best = k;
    const std::string& got = clasmap[best];
    if (e.cls < 0) {
      m.nones++;
      if (got == "none") m.noneOk++;
      continue;
    }
    m.symbols++;
    const std::string& want = classes[e.cls].name;
    if (got == want) m.exact++;
    if (same(got, want)) m.equiv++;
    else m.confusions[want + " -> " + got]++;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, report;
  int epochs = 250, rounds = 90, threads = 4, tune = -1, hidden = 100;
  double noneRatio = 0.3, rate = 0;
  Augment aug;
  aug.share = 0.7;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--out") outDir = argv[i + 1];
    else if (a == "--report") report = argv[i + 1];
    else if (a == "--epochs") epochs = atoi(argv[i + 1]);
    else if (a == "--rounds") rounds = atoi(argv[i + 1]);
    else if (a == "--threads") threads = std::max(1, atoi(argv[i + 1]));
    else if (a == "--augment") aug.share = atof(argv[i + 1]);
    else if (a == "--thin") aug.thin = atof(argv[i + 1]);
    else if (a == "--subpixel") aug.subpixel = atoi(argv[i + 1]) != 0;
    else if (a == "--none") noneRatio = atof(argv[i + 1]);
    else if (a == "--tune") tune = atoi(argv[i + 1]);
    else if (a == "--hidden") hidden = atoi(argv[i + 1]);
    else if (a == "--rate") rate = atof(argv[i + 1]);
    else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (outDir.empty() || tune >= kNumFonts || hidden < 1) {
    fprintf(stderr, "usage: models_printed --out DIR [--report FILE] [--epochs N] [--rounds N]"
                    " [--threads N] [--augment P] [--thin W] [--subpixel 0|1] [--none R] [--tune I]"
                    " [--hidden N] [--rate R]\n");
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

  // Renderings of each font with its own seed, so the set does not depend
  // on the number of threads.
  std::vector<std::vector<Example>> perFont(kNumFonts);
  std::vector<int> perFontPos(kNumFonts, 0);
  std::vector<std::string> missing(kNumFonts);
  parallel_for(kNumFonts, threads, [&](int f) {
    if (f == tune) return;
    Font font(kFonts[f].path, kFonts[f].italic ? kFonts[f].italic : "");
    if (!font.ok()) {
      missing[f] = kFonts[f].path;
      return;
    }
    tooldata::SynthRandom frnd(9 + 1000 * (uint64_t)f);
    make_lines(font, rounds, aug, frnd, &cfg, &perFont[f], &perFontPos[f]);
  });
  for (const std::string& m : missing)
    if (!m.empty()) {
      fprintf(stderr, "cannot open font %s (run tools/models_printed/install-fonts.sh)\n",
              m.c_str());
      return 1;
    }
  std::vector<Example> train;
  int nPos = 0;
  for (int f = 0; f < kNumFonts; f++) {
    for (Example& e : perFont[f]) train.push_back(std::move(e));
    nPos += perFontPos[f];
    std::vector<Example>().swap(perFont[f]);
  }
  printf("%zu candidates, %d symbols\n", train.size(), nPos);
  fflush(stdout);
  for (Example& e : train)
    if (e.cls >= 0) e.output = output_of(e.cls);
  // Non-symbols at most noneRatio times as many as symbols, drawn at random.
  tooldata::SynthRandom rnd(9);
  {
    std::vector<Example> kept;
    int nNone = (int)train.size() - nPos;
    for (Example& e : train) {
      if (e.output == kSecondNone && solid(e.region)) continue;
      if (e.cls >= 0 || rnd.uniform() * nNone < noneRatio * nPos) kept.push_back(std::move(e));
    }
    train.swap(kept);
  }
  // One order mixing the fonts, so every gradient shard sees all of them.
  for (size_t i = train.size(); i > 1; i--) std::swap(train[i - 1], train[rnd.next() % i]);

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
  std::string err;
  std::string net = train_net(data, hidden, epochs, rate, threads, 9, &err);
  fann_destroy_train(data);
  if (net.empty()) {
    fprintf(stderr, "training failed: %s\n", err.c_str());
    return 1;
  }

  // The measured font (held out, or the tuning font), unaugmented, through
  // the reloaded network.
  fann* ann = fann_create_from_file(net.c_str());
  std::string testPath = tune >= 0 ? kFonts[tune].path : kHeldOut;
  Font held(testPath, tune >= 0 && kFonts[tune].italic ? kFonts[tune].italic : "");
  if (!ann || !held.ok()) {
    fprintf(stderr, "cannot reload the network or open %s\n", testPath.c_str());
    return 1;
  }
  std::vector<Example> test;
  int nTestPos = 0;
  tooldata::SynthRandom trnd(77);
  make_lines(held, 10, Augment(), trnd, &cfg, &test, &nTestPos);
  Measure m = measure(ann, test, meanF, devF, clasmap);
  fann_destroy(ann);

  auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
  std::string which = tune >= 0 ? "tuning" : "held-out";
  std::ostringstream fig;
  fig.setf(std::ios::fixed);
  fig.precision(2);
  fig << "training: " << train.size() << " candidates (" << nPos << " symbols) from "
      << kNumFonts - (tune >= 0) << " fonts, " << rounds << " rounds, " << aug.share
      << " augmented (thinnest " << std::setprecision(3) << aug.thin << std::setprecision(2) << (aug.subpixel ? ", sub-pixel offsets" : "")
      << "), none ratio " << noneRatio << ", " << hidden << " hidden, " << epochs << " epochs "
      << (rate > 0 ? "per-sample, rate " + std::to_string(rate) : std::string("RPROP")) << "\n";
  fig << which << " font: " << testPath << ": " << m.symbols << " symbols, " << m.nones
      << " non-symbols\n";
  fig << which << " top-1 (same shape at 15x15 counts): " << pct(m.equiv, m.symbols) << " %\n";
  fig << which << " top-1 (exact class): " << pct(m.exact, m.symbols) << " %\n";
  fig << which << " non-symbols answered none: " << pct(m.noneOk, m.nones) << " %\n";
  fig << "most frequent confusions:";
  std::vector<std::pair<int, std::string>> conf;
  for (const auto& c : m.confusions) conf.push_back({-c.second, c.first});
  std::sort(conf.begin(), conf.end());
  for (size_t i = 0; i < conf.size() && i < 12; i++)
    fig << (i ? ", " : " ") << conf[i].second << " (" << -conf[i].first << ")";
  fig << "\n";
  printf("%s", fig.str().c_str());

  if (tune >= 0) return 0;  // a tuning run writes no resources
  std::ofstream(outDir + "/ann_off_printed.txt", std::ios::binary) << net;
  std::ofstream cm(outDir + "/ann_off_printed_clasmap.txt", std::ios::binary);
  for (const std::string& n : clasmap) cm << n << '\n';
  std::ofstream(outDir + "/ann_off_printed_mav.txt", std::ios::binary) << mav.str();
  if (!report.empty()) std::ofstream(report, std::ios::binary) << fig.str();
  return 0;
}
