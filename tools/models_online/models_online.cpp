// Builds the online symbol models from the handwritten expressions and
// synthesised ink: the two classifier networks with their class map and
// feature statistics, the stroke-count prior, the segmentation networks and
// the hand font; then measures them on the validation writers.
//
//   models_online [--out DIR] [--report FILE] [--epochs N] [--threads N]
//                 [--stages classifier,duration,segmentation,handfont]
//                 [--limit N] [--seg-epochs N] [--seg-expressions N]
//                 [--augment N] [--style] [--hidden N] [--seg-augment N] [--junk N]
//                 [--members N] [--seg-members N]
//                 [--hold-out SHARE [--hold-out-list FILE]]
//
// --augment N adds N distorted copies of every real training symbol;
// --style distorts them also in the ways writers differ (writer_style).
// --hidden N: hidden neurons of each classifier network.
// --members N, --seg-members N: each classifier (segmentation) network is N
// networks trained from other seeds, joined into one that answers the
// softmax of their mean output sums.
// --junk N: the classifier also learns from up to N candidate sets of 2 to 4
// strokes per training expression that are no symbol, with an even target
// over every output (so that such a set gets no confident class).
// --seg-augment N adds the candidate sets of N writer-style copies of every
// training expression to the segmentation networks' sets.
// --hold-out SHARE trains on the other training writers and measures on
// that share of them instead of the validation writers (for choosing
// settings); --hold-out-list writes the held-out expressions' file names.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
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
#include "math/parser/meparser.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec.h"
#include "math/symrec/symrec_on.h"
#include "math/symrec/zorvifeat.h"
#include "math/table/cellcyk.h"
#include "tools/data/dataset.h"
#include "tools/data/labels.h"
#include "tools/data/synth.h"
#include "tools/models_online/corpus.h"
#include "tools/models_online/handfont.h"
#include "tools/models_online/netclasses.h"
#include "tools/models_online/train.h"

using namespace modelsonline;
using tooldata::InkStroke;

namespace {

struct Options {
  std::string out = "math/resources";
  std::string report = "tools/models_online/REPORT.md";
  int epochs = 40;
  int segEpochs = 300;
  int segExpressions = 7803;      // training expressions the segmentation sets come from
  double segPositiveShare = 0.13;  // share of symbols among a network's training sets
  int segAugment = 0;        // writer-style copies of each expression for segmentation
  int threads = 4;
  int limit = 0;
  int augment = 0;           // distorted copies of each real training symbol
  bool style = false;        // the copies with writer-style changes
  int hidden = 150;          // hidden neurons of each classifier network
  int members = 1;           // networks joined into each classifier network
  int segMembers = 1;        // networks joined into each segmentation network
  int junk = 0;              // non-symbol candidate sets per expression for the classifier
  double holdOut = 0;        // share of training writers measured instead of validation
  std::string holdOutList;   // where their file names go
  std::set<std::string> stages{"classifier", "duration", "segmentation", "handfont"};
};

const int kMinPerClass = 200;    // training symbols of a class, topped up by synthesis
const int kFontPerClass = 30;    // synthesised symbols of every class, also those with data
const int kSynthTest = 40;       // held-out synthetic symbols per synthesised class
const int kSegSynthPerClass = 10;  // synthesised items per class for segmentation
const int kSegMaxRows = 60000;      // training sets per segmentation network
const int kMaxStrokes = 4;       // the parser's largest symbol
const uint64_t kSeed = 20261217;

void stamp(const char* what) {
  static const time_t start = time(nullptr);
  printf("[%4lds] %s\n", (long)(time(nullptr) - start), what);
  fflush(stdout);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return (bool)f;
}

std::string fmt(const char* f, double v) {
  char b[64];
  snprintf(b, sizeof b, f, v);
  return b;
}

std::string pct(long a, long b) { return b ? fmt("%.2f %%", 100.0 * a / b) : "n/a"; }

// "Target ...: met" or "missed by x points", for a share that should be at
// least (or at most) target per cent.
std::string target_line(const std::string& what, long a, long b, double target, bool atLeast) {
  if (!b) return "- Target " + what + ": no cases\n";
  double v = 100.0 * a / b;
  bool met = atLeast ? v >= target : v <= target;
  std::string t = "- Target " + what + (atLeast ? " ≥ " : " ≤ ") + fmt("%.0f %%", target) +
                  ": " + fmt("%.2f %%", v);
  return t + (met ? ", met\n" : ", missed by " + fmt("%.2f", std::fabs(v - target)) + " points\n");
}

using tooldata::parallel_for;

// Whose expressions the figures are measured on.
std::string measured_writers(const Options& opt) {
  return opt.holdOut > 0 ? "held-out training writers" : "validation writers";
}

// Statistics that leave features as they are (means 0, deviations 1): the
// extractor then serves for raw features.
const std::string& raw_stats() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 300; i++) t += "0 ";
    t += "\n";
    for (int i = 0; i < 300; i++) t += "1 ";
    return t + "\n";
  }();
  return text;
}

// One symbol as the networks see it.
struct SymbolRow {
  int item;                   // index into the item list it came from
  int symbol;                 // index into the item's symbols
  std::string cls;            // recognizer class
  int label;                  // network output; -1: no symbol (even target)
  std::vector<float> raw;     // 300 unstandardised features
};

// r's raw features of the stroke set; false unless all of them are there
// and finite.
bool set_features(ZORVIfeatures& feat, SampleOnline* s, const std::vector<int>& strokes,
                  SymbolRow* r) {
  SegmentHyp seg;
  SymRec::buildSegment(s, &strokes, &seg);
  feat.computeRaw(s, &seg, &r->raw);
  if ((int)r->raw.size() != ZORVIfeatures::kNFeatures) return false;
  for (float v : r->raw)
    if (!std::isfinite(v)) return false;
  return true;
}

// Rows gathered per item, in item order.
std::vector<SymbolRow> flatten(std::vector<std::vector<SymbolRow>>& per) {
  std::vector<SymbolRow> rows;
  for (auto& v : per)
    for (auto& r : v) rows.push_back(std::move(r));
  return rows;
}

// Features of the chosen symbols of items (all symbols, or only synthetic
// ones), symbols of 1..kMaxStrokes strokes whose class teaches an output.
std::vector<SymbolRow> symbol_rows(const std::vector<Item>& items, bool syntheticOnly,
                                   const NetClasses& nc, int threads) {
  std::vector<std::vector<SymbolRow>> per(items.size());
  parallel_for((int)items.size(), threads, [&](int i) {
    const Item& it = items[i];
    SampleOnline* s = make_sample(it);
    if (!s) return;
    ZORVIfeatures feat(raw_stats().c_str());
    for (int k = 0; k < (int)it.symbols.size(); k++) {
      const ItemSymbol& sym = it.symbols[k];
      if (syntheticOnly && !sym.synthetic) continue;
      if (sym.strokes.empty() || (int)sym.strokes.size() > kMaxStrokes) continue;
      std::string lab = net_label(nc, sym.cls);
      if (lab.empty()) continue;
      SymbolRow r;
      r.item = i;
      r.symbol = k;
      r.cls = sym.cls;
      r.label = nc.index.at(lab);
      if (set_features(feat, s, sym.strokes, &r)) per[i].push_back(std::move(r));
    }
    delete s;
  });
  return flatten(per);
}

// Features of up to perItem candidate sets of each item that are no symbol
// (non_symbol_sets), for the classifier's even target.
std::vector<SymbolRow> junk_rows(const std::vector<Item>& items, int perItem, int threads) {
  std::vector<std::vector<SymbolRow>> per(items.size());
  float maxDist = HandConfigOnline().maxNeighbourDist;
  parallel_for((int)items.size(), threads, [&](int i) {
    const Item& it = items[i];
    SampleOnline* s = make_sample(it);
    if (!s) return;
    ZORVIfeatures feat(raw_stats().c_str());
    for (auto& set : non_symbol_sets(it, s, kMaxStrokes, maxDist, perItem, kSeed * 43 + i)) {
      SymbolRow r;
      r.item = i;
      r.symbol = -1;
      r.label = -1;
      if (set_features(feat, s, set, &r)) per[i].push_back(std::move(r));
    }
    delete s;
  });
  return flatten(per);
}

struct Corpus {
  std::vector<Item> train, validation;          // real expressions
  std::vector<Item> synthTrain, synthTest;      // with one synthesised symbol each
  std::vector<Item> fontTrain;  // the same for classes with enough data (classifier only)
  std::set<std::string> synthesisedClasses;     // classes without real training data
};

void build_corpus(const Options& opt, const NetClasses& nc, Corpus* c) {
  tooldata::Dataset data;
  if (!tooldata::load_dataset(tooldata::expression_dir(), &data)) {
    fprintf(stderr, "models_online: no expressions in %s (run make data)\n",
            tooldata::expression_dir().c_str());
    exit(1);
  }
  // With a hold-out the validation writers stay unused; a share of the
  // training writers, drawn by another seed than the validation split, takes
  // their place.
  if (opt.holdOut > 0) tooldata::hold_out_tuning_writers(&data, opt.holdOut);
  for (const auto& e : data.train) c->train.push_back(item_from_expression(e));
  for (const auto& e : data.validation) c->validation.push_back(item_from_expression(e));
  if (opt.holdOut > 0 && !opt.holdOutList.empty()) {
    std::string list;
    for (const auto& it : c->validation) list += it.source + "\n";
    if (!write_file(opt.holdOutList, list)) {
      fprintf(stderr, "models_online: cannot write %s\n", opt.holdOutList.c_str());
      exit(1);
    }
  }
  if (opt.limit > 0) {
    if ((int)c->train.size() > opt.limit) c->train.resize(opt.limit);
    if ((int)c->validation.size() > opt.limit / 5) c->validation.resize(opt.limit / 5);
  }
  printf("expressions: %zu train, %zu validation\n", c->train.size(), c->validation.size());

  // Real training symbols per taught class (the morph-only classes count
  // for themselves, so that e.g. "K" is drawn even though "k" has data).
  std::map<std::string, int> realCount;
  for (const auto& it : c->train)
    for (const auto& s : it.symbols)
      if ((int)s.strokes.size() <= kMaxStrokes) realCount[s.cls]++;
  std::map<std::string, int> labelCount;
  for (const auto& kv : realCount) {
    std::string lab = net_label(nc, kv.first);
    if (!lab.empty()) labelCount[lab] += kv.second;
  }

  tooldata::GlyphLibrary lib;
  std::vector<std::string> drawable = tooldata::drawable_classes();
  uint64_t seed = kSeed;
  for (const auto& cls : drawable) {
    seed += 7919;
    std::string lab = net_label(nc, cls);
    if (lab.empty()) continue;
    int have = realCount.count(cls) ? realCount[cls] : 0;
    int want = 0;
    if (nc.viaMorph.count(cls)) {
      if (have == 0) want = kMinPerClass / 2;  // a style of its source the data lacks
    } else {
      int labHave = labelCount.count(lab) ? labelCount[lab] : 0;
      want = std::max(0, kMinPerClass - labHave);
    }
    std::string err;
    // Symbols drawn as the fonts draw them, even where writers never do.
    int font = nc.viaMorph.count(cls) ? 0 : kFontPerClass - want;
    if (font > 0 &&
        !synthesize_items(lib, cls, c->train, font, seed ^ 0xf047ULL, &c->fontTrain, &err)) {
      fprintf(stderr, "models_online: %s: %s\n", cls.c_str(), err.c_str());
      exit(1);
    }
    if (want == 0) continue;
    if (!synthesize_items(lib, cls, c->train, want, seed, &c->synthTrain, &err)) {
      fprintf(stderr, "models_online: %s: %s\n", cls.c_str(), err.c_str());
      exit(1);
    }
    if (have == 0) {
      c->synthesisedClasses.insert(cls);
      if (!synthesize_items(lib, cls, c->validation, kSynthTest, seed ^ 0xabcdefULL,
                            &c->synthTest, &err)) {
        fprintf(stderr, "models_online: %s: %s\n", cls.c_str(), err.c_str());
        exit(1);
      }
    }
  }
  printf("synthesised: %zu training items, %zu test items, %zu classes without data, "
         "%zu font drawings of classes with data\n",
         c->synthTrain.size(), c->synthTest.size(), c->synthesisedClasses.size(),
         c->fontTrain.size());
}

std::string stats_text(const std::vector<float>& mean, const std::vector<float>& sd) {
  std::string t;
  char b[64];
  for (float v : mean) {
    snprintf(b, sizeof b, "%.9g ", v);
    t += b;
  }
  t += "\n";
  for (float v : sd) {
    snprintf(b, sizeof b, "%.9g ", v);
    t += b;
  }
  t += "\n";
  return t;
}

// ---- classifier --------------------------------------------------------

struct ClassifierFiles {
  std::string clasmap, angle, orien, mav, morph, handfont;
};

bool load_classifier_files(const std::string& dir, ClassifierFiles* f) {
  f->clasmap = read_file(dir + "/ann_clasmap.txt");
  f->angle = read_file(dir + "/ann_angle.txt");
  f->orien = read_file(dir + "/ann_orien.txt");
  f->mav = read_file(dir + "/ann_mav.txt");
  f->morph = read_file(dir + "/morph_semantic.txt");
  f->handfont = read_file(dir + "/handwritten_json.txt");
  return !f->clasmap.empty() && !f->angle.empty() && !f->orien.empty() && !f->mav.empty();
}

struct Tally {
  long n = 0, top1 = 0, top5 = 0, confident = 0;
};

// Top-1/top-5 per class and confusions of (truth, answer) names.
struct Eval {
  Tally all;
  std::map<std::string, Tally> perClass;
  std::map<std::pair<std::string, std::string>, long> confusions;
  void add(const std::string& truth, const std::string& answer, bool t1, bool t5, bool conf) {
    for (Tally* t : {&all, &perClass[truth]}) {
      t->n++;
      t->top1 += t1;
      t->top5 += t5;
      t->confident += conf;
    }
    if (!t1) confusions[{truth, answer}]++;
  }
};

void eval_table(std::string* md, const Eval& e, bool perClass) {
  *md += "| | symbols | top-1 | top-5 |\n|---|---|---|---|\n";
  *md += "| all | " + std::to_string(e.all.n) + " | " + pct(e.all.top1, e.all.n) + " | " +
         pct(e.all.top5, e.all.n) + " |\n";
  if (perClass)
    for (const auto& kv : e.perClass)
      *md += "| " + kv.first + " | " + std::to_string(kv.second.n) + " | " +
             pct(kv.second.top1, kv.second.n) + " | " + pct(kv.second.top5, kv.second.n) + " |\n";
  std::vector<std::pair<long, std::pair<std::string, std::string>>> conf;
  for (const auto& kv : e.confusions) conf.push_back({kv.second, kv.first});
  std::sort(conf.rbegin(), conf.rend());
  *md += "\nWorst confusions (truth → answer: count): ";
  for (size_t i = 0; i < conf.size() && i < 15; i++)
    *md += (i ? ", " : "") + conf[i].second.first + " → " + conf[i].second.second + ": " +
           std::to_string(conf[i].first);
  *md += "\n\n";
}

// Both networks on the rows: the merged output before the morph step, and
// the classifier's answer after it (ties with the best count as correct).
void evaluate_classifier(const std::vector<SymbolRow>& rows, const std::vector<Item>& items,
                         const NetClasses& nc, const ClassifierFiles& f, int threads,
                         Eval* before, Eval* after, long* confidentCorrect, long* correct) {
  HandConfigOnline cfg;
  SymRecOnlineHandwritten rec(f.clasmap.c_str(), &cfg, f.angle.c_str(), f.orien.c_str(),
                              f.mav.c_str(), f.morph.c_str(), f.handfont.c_str());
  ZORVIfeatures feat(f.mav.c_str());
  std::vector<float> all(300), a(300), o(300);
  // Group rows by item so each sample is built once.
  std::map<int, std::vector<const SymbolRow*>> byItem;
  for (const auto& r : rows) byItem[r.item].push_back(&r);
  (void)threads;
  *confidentCorrect = *correct = 0;
  for (const auto& kv : byItem) {
    SampleOnline* s = make_sample(items[kv.first]);
    if (!s) continue;
    for (const SymbolRow* r : kv.second) {
      for (int i = 0; i < 300; i++) all[i] = (r->raw[i] - feat.mean[i]) / feat.sd[i];
      feat.getFeatSubset(all.data(), "angle", a.data());
      feat.getFeatSubset(all.data(), "orien", o.data());
      std::vector<float> merged(nc.outputs.size());
      float* pa = fann_run(rec.annAngle, a.data());
      for (size_t k = 0; k < merged.size(); k++) merged[k] = 0.5f * pa[k];
      float* po = fann_run(rec.annOrien, o.data());
      for (size_t k = 0; k < merged.size(); k++) merged[k] += 0.5f * po[k];
      std::vector<int> order(merged.size());
      for (size_t k = 0; k < order.size(); k++) order[k] = (int)k;
      std::partial_sort(order.begin(), order.begin() + 5, order.end(),
                        [&](int x, int y) { return merged[x] > merged[y]; });
      bool t1 = order[0] == r->label, t5 = false;
      for (int k = 0; k < 5; k++) t5 |= order[k] == r->label;
      before->add(nc.outputs[r->label], nc.outputs[order[0]], t1, t5, false);

      const std::vector<int>& prims = items[kv.first].symbols[r->symbol].strokes;
      int classes[10];
      float probs[10];
      rec.clasificar(s, &prims, 10, classes, probs);
      int truth = cfg.keyClaseNoWarn(r->cls);
      bool a1 = false, a5 = false;
      for (int k = 0; k < 10; k++) {
        if (!(probs[k] > 0)) break;
        if (classes[k] == truth) {
          if (probs[k] == probs[0]) a1 = true;
          if (k < 5) a5 = true;
        }
      }
      std::string ans = probs[0] > 0 ? cfg.strClase(classes[0]) : std::string("(none)");
      after->add(r->cls, ans, a1, a5, a1 && probs[0] >= 0.7f);
      if (a1) {
        (*correct)++;
        if (probs[0] >= 0.7f) (*confidentCorrect)++;
      }
    }
    delete s;
  }
}

void train_classifier(const Options& opt, const NetClasses& nc, const Corpus& c,
                      std::string* md) {
  printf("classifier: features\n");
  fflush(stdout);
  std::vector<SymbolRow> train = symbol_rows(c.train, false, nc, opt.threads);
  std::vector<SymbolRow> synth = symbol_rows(c.synthTrain, true, nc, opt.threads);
  for (auto& r : symbol_rows(c.fontTrain, true, nc, opt.threads)) synth.push_back(std::move(r));
  size_t nReal = train.size();
  for (auto& r : synth) train.push_back(std::move(r));
  size_t nSynth = train.size() - nReal;
  // Distorted copies of the real symbols, each round with its own draws.
  for (int round = 1; round <= opt.augment; round++) {
    std::vector<Item> distorted(c.train.size());
    parallel_for((int)c.train.size(), opt.threads, [&](int i) {
      distorted[i] = distort_symbols(c.train[i], opt.style ? writer_style() : Distortion(),
                                     kSeed * 31 + round * 1000003ULL + i);
    });
    std::vector<SymbolRow> more = symbol_rows(distorted, false, nc, opt.threads);
    for (auto& r : more) train.push_back(std::move(r));
  }
  printf("classifier: %zu real, %zu synthesised and %zu distorted training symbols\n", nReal,
         nSynth, train.size() - nReal - nSynth);

  // Statistics over the training symbols; a constant feature keeps sd 1.
  std::vector<double> sum(300, 0), sq(300, 0);
  for (const auto& r : train)
    for (int i = 0; i < 300; i++) {
      sum[i] += r.raw[i];
      sq[i] += (double)r.raw[i] * r.raw[i];
    }
  std::vector<float> mean(300), sd(300);
  for (int i = 0; i < 300; i++) {
    double m = sum[i] / train.size();
    double v = sq[i] / train.size() - m * m;
    mean[i] = (float)m;
    sd[i] = v > 1e-12 ? (float)std::sqrt(v) : 1.0f;
  }
  std::string mav = stats_text(mean, sd);
  // Non-symbol sets join after the statistics, which stay those of symbols.
  if (opt.junk > 0) {
    std::vector<SymbolRow> junk = junk_rows(c.train, opt.junk, opt.threads);
    printf("classifier: %zu non-symbol sets\n", junk.size());
    for (auto& r : junk) train.push_back(std::move(r));
  }
  ZORVIfeatures feat(mav.c_str());

  const char* subsets[2] = {"angle", "orien"};
  std::string texts[2];
  std::vector<float> all(300);
  auto network_data = [&](const std::vector<SymbolRow>& rows, const char* subset) {
    fann_train_data* d = fann_create_train((unsigned)rows.size(),
                                           (unsigned)feat.getNFeatures(subset),
                                           (unsigned)nc.outputs.size());
    for (size_t i = 0; i < rows.size(); i++) {
      for (int k = 0; k < 300; k++) all[k] = (rows[i].raw[k] - feat.mean[k]) / feat.sd[k];
      feat.getFeatSubset(all.data(), subset, d->input[i]);
      float even = 1.0f / (float)nc.outputs.size();
      for (size_t k = 0; k < nc.outputs.size(); k++)
        d->output[i][k] = rows[i].label < 0 ? even : (int)k == rows[i].label ? 1.0f : 0.0f;
    }
    return d;
  };
  fann_train_data* data[2];
  fann_train_data* check[2] = {nullptr, nullptr};
  // With held-out training writers, each epoch shows their top-1 (the
  // validation writers are never looked at while training).
  std::vector<SymbolRow> held;
  if (opt.holdOut > 0) held = symbol_rows(c.validation, false, nc, opt.threads);
  for (int s = 0; s < 2; s++) {
    data[s] = network_data(train, subsets[s]);
    if (!held.empty()) check[s] = network_data(held, subsets[s]);
  }
  TrainSettings ts;
  ts.epochs = opt.epochs;
  ts.hidden = opt.hidden;
  ts.members = opt.members;
  ts.seed = kSeed;
  std::string errs[2];
  std::vector<std::thread> th;
  for (int s = 0; s < 2; s++)
    th.emplace_back([&, s]() {
      TrainSettings mine = ts;
      mine.seed = ts.seed + s;
      mine.name = subsets[s];
      mine.check = check[s];
      texts[s] = train_softmax_net(data[s], mine, &errs[s]);
    });
  for (auto& t : th) t.join();
  for (int s = 0; s < 2; s++) {
    fann_destroy_train(data[s]);
    if (check[s]) fann_destroy_train(check[s]);
    if (texts[s].empty()) {
      fprintf(stderr, "models_online: %s network: %s\n", subsets[s], errs[s].c_str());
      exit(1);
    }
  }
  std::string clasmap;
  for (const auto& n : nc.outputs) clasmap += n + "\n";
  if (!write_file(opt.out + "/ann_clasmap.txt", clasmap) ||
      !write_file(opt.out + "/ann_mav.txt", mav) ||
      !write_file(opt.out + "/ann_angle.txt", texts[0]) ||
      !write_file(opt.out + "/ann_orien.txt", texts[1])) {
    fprintf(stderr, "models_online: cannot write into %s\n", opt.out.c_str());
    exit(1);
  }
  (void)md;
}

void report_classifier(const Options& opt, const NetClasses& nc, const Corpus& c,
                       std::string* md) {
  ClassifierFiles f;
  if (!load_classifier_files(opt.out, &f)) {
    *md += "Classifier: not built.\n\n";
    return;
  }
  std::vector<SymbolRow> val = symbol_rows(c.validation, false, nc, opt.threads);
  Eval before, after;
  long confident = 0, correct = 0;
  evaluate_classifier(val, c.validation, nc, f, opt.threads, &before, &after, &confident,
                      &correct);
  *md += "## Symbol classifier on the " + measured_writers(opt) + "' real symbols\n\n";
  *md += "Network outputs: " + std::to_string(nc.outputs.size()) +
         " classes. Before the morph step: the mean of the two networks' outputs, the "
         "truth mapped to its morph source.\n\n";
  eval_table(md, before, true);
  *md += "After the morph step (the classifier's answer; every class tied with the best "
         "counts as correct):\n\n";
  eval_table(md, after, false);
  *md += "Correct top-1 answers with probability ≥ 0.7: " + pct(confident, correct) + "\n\n";
  *md += target_line("top-1 before the morph step", before.all.top1, before.all.n, 92, true) +
         target_line("top-5 before the morph step", before.all.top5, before.all.n, 99, true) +
         "\n";

  std::vector<SymbolRow> st = symbol_rows(c.synthTest, true, nc, opt.threads);
  Eval sb, sa;
  long sc = 0, scc = 0;
  evaluate_classifier(st, c.synthTest, nc, f, opt.threads, &sb, &sa, &sc, &scc);
  *md += "## Synthesised classes, held-out synthetic symbols (validation contexts)\n\n";
  *md += "Before the morph step:\n\n";
  eval_table(md, sb, true);
  *md += "After the morph step:\n\n";
  eval_table(md, sa, false);
  *md += "A class the morph table reaches with a weight below 1 (\\rho 0.95 from p, "
         "\\Theta 0.95 from \\theta, toppar 0.95 from hat) ranks after its source "
         "or the source's targets of weight 1 (P, \\theta, hat), so after the morph step it is "
         "counted at top-5 but not at top-1; the grammar and context decide between them.\n\n";
}

// ---- stroke-count prior ------------------------------------------------

void build_duration(const Options& opt, const Corpus& c, std::string* md) {
  std::map<std::string, std::map<int, int>> counts;
  for (const auto& it : c.train)
    for (const auto& s : it.symbols) counts[s.cls][(int)s.strokes.size()]++;
  // Classes without real symbols: stroke counts of synthesised drawings.
  tooldata::GlyphLibrary lib;
  int synthesised = 0;
  uint64_t seed = kSeed ^ 0x44;
  for (const auto& cls : tooldata::drawable_classes()) {
    seed += 104729;
    if (counts.count(cls)) continue;
    for (int k = 0; k < 200; k++) {
      std::vector<InkStroke> ink;
      std::string err;
      if (!tooldata::synthesize_class(lib, cls, seed + k, tooldata::SynthOptions(), &ink,
                                      &err))
        break;
      if (!ink.empty()) counts[cls][(int)ink.size()]++;
    }
    synthesised++;
  }
  std::string text;
  char b[256];
  for (const auto& name : tooldata::class_names()) {
    auto it = counts.find(name);
    if (it == counts.end()) continue;
    for (const auto& kv : it->second) {
      snprintf(b, sizeof b, "%7d %s %d\n", kv.second, name.c_str(), kv.first);
      text += b;
    }
  }
  if (!text.empty()) text.pop_back();  // the last line has no LF
  if (!write_file(opt.out + "/duration_model.txt", text)) {
    fprintf(stderr, "models_online: cannot write duration_model.txt\n");
    exit(1);
  }
  std::vector<std::string> missing;
  for (const auto& name : tooldata::class_names())
    if (!counts.count(name)) missing.push_back(name);
  *md += "## Stroke-count prior\n\nCounted on the training writers' symbols; " +
         std::to_string(synthesised) +
         " classes without real symbols counted on 200 synthesised drawings each. "
         "Classes without counts: ";
  for (size_t i = 0; i < missing.size(); i++) *md += (i ? ", " : "") + missing[i];
  *md += ".\n\n";
}

// ---- segmentation -------------------------------------------------------

struct SegRow {
  int group;
  bool positive;
  float f[9];
};

// The candidate sets the parser asks the segmentation model about in one
// item, each with the groups it is asked for. Positives: a set that is
// exactly one symbol, for its class's group. Negatives: a set that is no
// symbol, for every group of a class the classifier proposes above 0.01.
// With syntheticOnly, only sets touching a synthesised symbol's strokes.
void segmentation_rows(const Item& item, SymRecOnlineHandwritten* rec, HandConfig* cfg,
                       const std::map<std::string, int>& groupOf, bool syntheticOnly,
                       std::vector<SegRow>* out, std::map<std::string, long>* templateHits) {
  SampleOnline* s = make_sample(item);
  if (!s) return;
  int n = s->nPrimitives();
  std::map<std::vector<int>, const ItemSymbol*> truth;
  std::set<int> synthStrokes;
  for (const auto& sym : item.symbols) {
    truth[sym.strokes] = &sym;
    if (sym.synthetic) synthStrokes.insert(sym.strokes.begin(), sym.strokes.end());
  }
  auto group = [&](const std::string& name) {
    auto it = groupOf.find(name);
    return it == groupOf.end() ? 0 : it->second;
  };
  int classes[10];
  float probs[10];
  if (templateHits)
    for (int i = 0; i < n; i++) {
      rec->clasificar(s, i, 10, classes, probs);
      if (probs[0] > 1.0f) (*templateHits)[cfg->strClase(classes[0])]++;
    }
  for (int i = 1; i < n; i++)
    for (int j = 2; j <= std::min(kMaxStrokes, n); j++) {
      std::map<std::vector<int>, bool> sets;
      candidate_sets(s, i, j, cfg->maxNeighbourDist, &sets);
      for (const auto& e : sets) {
        const std::vector<int>& set = e.first;
        if (syntheticOnly) {
          bool touches = false;
          for (int k : set) touches |= synthStrokes.count(k) > 0;
          if (!touches) continue;
        }
        CellCYK cell(1, n);
        s->setRegion(&cell, &set);
        SegRow r;
        SegmentationModel::getFeatures(&cell, s, r.f);
        rec->clasificar(s, &set, 10, classes, probs);
        if (probs[0] > 1.0f) {
          if (templateHits) (*templateHits)[cfg->strClase(classes[0])]++;
          continue;  // a template symbol is not asked about
        }
        auto t = truth.find(set);
        if (t != truth.end()) {
          r.group = group(t->second->cls);
          r.positive = true;
          out->push_back(r);
          continue;
        }
        std::set<int> asked;
        for (int k = 0; k < 10; k++)
          if (probs[k] > 0.01f) asked.insert(group(cfg->strClase(classes[k])));
        for (int g : asked) {
          r.group = g;
          r.positive = false;
          out->push_back(r);
        }
      }
    }
  delete s;
}

std::vector<SegRow> collect_seg_rows(const std::vector<Item>& items, bool syntheticOnly,
                                     const ClassifierFiles& f,
                                     const std::map<std::string, int>& groupOf, int threads,
                                     std::map<std::string, long>* templateHits) {
  std::vector<std::vector<SegRow>> per(items.size());
  std::vector<std::map<std::string, long>> hits(threads);
  std::atomic<int> next(0);
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++)
    ts.emplace_back([&, t]() {
      HandConfigOnline cfg;
      SymRecOnlineHandwritten rec(f.clasmap.c_str(), &cfg, f.angle.c_str(), f.orien.c_str(),
                                  f.mav.c_str(), f.morph.c_str(), f.handfont.c_str());
      for (int i; (i = next++) < (int)items.size();)
        segmentation_rows(items[i], &rec, &cfg, groupOf, syntheticOnly, &per[i],
                          templateHits ? &hits[t] : nullptr);
    });
  for (auto& t : ts) t.join();
  if (templateHits)
    for (auto& h : hits)
      for (auto& kv : h) (*templateHits)[kv.first] += kv.second;
  std::vector<SegRow> rows;
  for (auto& v : per) rows.insert(rows.end(), v.begin(), v.end());
  return rows;
}

std::map<std::string, int> group_ids() {
  std::map<std::string, int> g;
  const auto& table = SegmentationModel::groupTable();
  for (int i = 0; i < (int)table.size(); i++)
    for (const char* n : table[i].names) g[n] = i;
  return g;
}

void train_segmentation(const Options& opt, const Corpus& c, std::string* md) {
  ClassifierFiles f;
  if (!load_classifier_files(opt.out, &f)) {
    fprintf(stderr, "models_online: segmentation needs the classifier\n");
    exit(1);
  }
  std::map<std::string, int> groupOf = group_ids();
  printf("segmentation: candidate sets\n");
  fflush(stdout);
  std::vector<Item> spread;
  size_t stepBy = std::max<size_t>(1, c.train.size() / std::max(1, opt.segExpressions));
  for (size_t i = 0; i < c.train.size(); i += stepBy) spread.push_back(c.train[i]);
  std::vector<SegRow> rows = collect_seg_rows(spread, false, f, groupOf, opt.threads, nullptr);
  // Copies written as other writers would: symbols moved, split and joined
  // strokes change the sets and their features as unseen hands do.
  for (int round = 1; round <= opt.segAugment; round++) {
    std::vector<Item> distorted(spread.size());
    parallel_for((int)spread.size(), opt.threads, [&](int i) {
      distorted[i] = distort_symbols(spread[i], writer_style(), kSeed * 37 + round * 1000033ULL + i);
    });
    std::vector<SegRow> more = collect_seg_rows(distorted, false, f, groupOf, opt.threads, nullptr);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  // A few items per synthesised class: the groups that have no real ink.
  std::vector<Item> few;
  std::map<std::string, int> taken;
  for (const auto& it : c.synthTrain)
    if (taken[it.symbols.back().cls]++ < kSegSynthPerClass) few.push_back(it);
  std::vector<SegRow> synth = collect_seg_rows(few, true, f, groupOf, opt.threads, nullptr);
  printf("segmentation: %zu real and %zu synthesised rows\n", rows.size(), synth.size());
  fflush(stdout);
  rows.insert(rows.end(), synth.begin(), synth.end());
  const auto& table = SegmentationModel::groupTable();
  int G = (int)table.size();
  std::vector<std::vector<const SegRow*>> byGroup(G);
  for (const auto& r : rows) byGroup[r.group].push_back(&r);
  std::vector<std::string> texts(G);
  std::vector<std::string> notes(G);
  parallel_for(G, opt.threads, [&](int g) {
    std::vector<const SegRow*> use = byGroup[g];
    long pos = 0, neg = 0;
    for (auto* r : use) (r->positive ? pos : neg)++;
    if (pos < 10 || neg < 10) {
      // Too little of its own: learn from every group's sets.
      notes[g] = "pooled";
      use.clear();
      for (const auto& r : rows) use.push_back(&r);
    }
    // Symbols and non-symbols in the chosen shares (a seeded sample of each,
    // repeated when there are fewer), at most kSegMaxRows in all.
    std::vector<const SegRow*> P, N;
    for (auto* r : use) (r->positive ? P : N).push_back(r);
    tooldata::SynthRandom pick(kSeed + g);
    size_t half = std::min<size_t>(kSegMaxRows / 2, std::max(P.size(), N.size()));
    size_t nPos = (size_t)(2 * half * opt.segPositiveShare), nNeg = 2 * half - nPos;
    auto draw = [&](std::vector<const SegRow*>& from, size_t half) {
      std::vector<const SegRow*> out;
      if (from.size() >= half) {
        for (size_t i = 0; i < half; i++) std::swap(from[i], from[i + pick.next() % (from.size() - i)]);
        out.assign(from.begin(), from.begin() + half);
      } else {
        out = from;
        while (out.size() < half) out.push_back(from[pick.next() % from.size()]);
      }
      return out;
    };
    use = draw(P, nPos);
    std::vector<const SegRow*> negs = draw(N, nNeg);
    use.insert(use.end(), negs.begin(), negs.end());
    fann_train_data* d = fann_create_train((unsigned)use.size(), 9, 2);
    for (size_t i = 0; i < use.size(); i++) {
      for (int k = 0; k < 9; k++) d->input[i][k] = use[i]->f[k];
      d->output[i][0] = use[i]->positive ? 1.0f : 0.0f;
      d->output[i][1] = use[i]->positive ? 0.0f : 1.0f;
    }
    TrainSettings ts;
    ts.epochs = opt.segEpochs;
    ts.hidden = 10;
    ts.seed = kSeed + 1000 + g;
    ts.segmentation = true;
    ts.members = opt.segMembers;
    ts.name = table[g].suffix;
    std::string err;
    texts[g] = train_softmax_net(d, ts, &err);
    fann_destroy_train(d);
    if (texts[g].empty()) notes[g] = "failed: " + err;
  });
  for (int g = 0; g < G; g++) {
    if (texts[g].empty()) {
      fprintf(stderr, "models_online: segmentation %s: %s\n", table[g].suffix,
              notes[g].c_str());
      exit(1);
    }
    if (!write_file(opt.out + "/segmentation_" + table[g].suffix + ".txt", texts[g])) {
      fprintf(stderr, "models_online: cannot write segmentation networks\n");
      exit(1);
    }
  }
  std::string pooled;
  for (int g = 0; g < G; g++)
    if (notes[g] == "pooled") pooled += std::string(pooled.empty() ? "" : ", ") + table[g].suffix;
  *md += "Segmentation groups with fewer than 10 positive or negative training sets, "
         "trained on the sets of all groups: " + (pooled.empty() ? std::string("none") : pooled) +
         ".\n\n";
}

void report_segmentation(const Options& opt, const Corpus& c, std::string* md) {
  ClassifierFiles f;
  if (!load_classifier_files(opt.out, &f)) return;
  std::vector<std::string> nets;
  const auto& table = SegmentationModel::groupTable();
  for (const auto& g : table) {
    nets.push_back(read_file(opt.out + "/segmentation_" + g.suffix + ".txt"));
    if (nets.back().empty()) {
      *md += "Segmentation: not built.\n\n";
      return;
    }
  }
  std::vector<const char*> ptrs;
  for (auto& n : nets) ptrs.push_back(n.c_str());
  SegmentationModel model(ptrs);
  std::map<std::string, long> hits;
  std::vector<SegRow> rows =
      collect_seg_rows(c.validation, false, f, group_ids(), opt.threads, &hits);
  struct Rate {
    long pos = 0, posAbove = 0, neg = 0, negAbove = 0;
  };
  std::vector<Rate> rate(table.size());
  Rate all;
  for (const auto& r : rows) {
    float* o = fann_run(model.nets[r.group], r.f);
    bool above = o[0] > 0.5f;
    for (Rate* x : {&rate[r.group], &all}) {
      if (r.positive) {
        x->pos++;
        x->posAbove += above;
      } else {
        x->neg++;
        x->negAbove += above;
      }
    }
  }
  *md += "## Segmentation on the " + measured_writers(opt) + "' real ink\n\n";
  *md += "Every candidate set the parser asks about (a set matching a hand-font template "
         "is not asked), at threshold 0.5. Pooled: true symbols above 0.5: " +
         pct(all.posAbove, all.pos) + " of " + std::to_string(all.pos) +
         "; non-symbol candidates above 0.5: " + pct(all.negAbove, all.neg) + " of " +
         std::to_string(all.neg) + ".\n\n";
  *md += target_line("true multi-stroke symbols above 0.5", all.posAbove, all.pos, 95, true) +
         target_line("non-symbol candidates above 0.5", all.negAbove, all.neg, 5, false);
  if (all.pos && 100.0 * all.posAbove / all.pos < 95)
    *md += "\nWhat limits it: the networks learn from sets of which only a share "
           "are symbols (--seg-positive-share), so their outputs are lower for "
           "every set, fewer true symbols pass 0.5 and fewer non-symbols do; the share is "
           "the one that recognized whole training expressions best. "
           "Also, the nine features describe only the boxes and closest "
           "distances of the strokes, so a symbol whose strokes lie apart (the dot of i "
           "and j, the bars of = written wide, the parts of \\log, \\sin, \\lim) looks "
           "like two neighbouring symbols; many groups have few multi-stroke examples "
           "(see the counts below), and this run trained each network on at most " +
           std::to_string(kSegMaxRows) + " sets.\n";
  *md += "\n| group | symbols | above 0.5 | non-symbols | above 0.5 |\n|---|---|---|---|---|\n";
  for (size_t g = 0; g < table.size(); g++) {
    const Rate& x = rate[g];
    if (x.pos + x.neg == 0) continue;
    *md += std::string("| ") + table[g].suffix + " | " + std::to_string(x.pos) + " | " +
           pct(x.posAbove, x.pos) + " | " + std::to_string(x.neg) + " | " +
           pct(x.negAbove, x.neg) + " |\n";
  }
  long total = 0, outside = 0;
  std::string list;
  for (const auto& kv : hits) {
    total += kv.second;
    if (kv.first != "dot" && kv.first != "\\cdot" && kv.first != "colon") outside += kv.second;
    list += (list.empty() ? "" : ", ") + kv.first + ": " + std::to_string(kv.second);
  }
  *md += "\n## Hand-font template matches on real validation candidates\n\n" +
         std::to_string(total) + " matches, " + std::to_string(outside) +
         " outside dot, \\cdot and colon" + (list.empty() ? "" : " (" + list + ")") + ".\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "models_online: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") opt.out = next();
    else if (a == "--report") opt.report = next();
    else if (a == "--epochs") opt.epochs = atoi(next().c_str());
    else if (a == "--seg-epochs") opt.segEpochs = atoi(next().c_str());
    else if (a == "--threads") opt.threads = std::max(1, atoi(next().c_str()));
    else if (a == "--limit") opt.limit = atoi(next().c_str());
    else if (a == "--seg-expressions") opt.segExpressions = atoi(next().c_str());
    else if (a == "--seg-positive-share") opt.segPositiveShare = atof(next().c_str());
    else if (a == "--seg-augment") opt.segAugment = std::max(0, atoi(next().c_str()));
    else if (a == "--augment") opt.augment = std::max(0, atoi(next().c_str()));
    else if (a == "--style") opt.style = true;
    else if (a == "--hidden") opt.hidden = std::max(1, atoi(next().c_str()));
    else if (a == "--members") opt.members = std::max(1, atoi(next().c_str()));
    else if (a == "--seg-members") opt.segMembers = std::max(1, atoi(next().c_str()));
    else if (a == "--junk") opt.junk = std::max(0, atoi(next().c_str()));
    else if (a == "--hold-out") opt.holdOut = atof(next().c_str());
    else if (a == "--hold-out-list") opt.holdOutList = next();
    else if (a == "--stages") {
      opt.stages.clear();
      std::stringstream ss(next());
      std::string s;
      while (std::getline(ss, s, ',')) opt.stages.insert(s);
    } else {
      fprintf(stderr, "models_online: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<MorphLine> morph;
  if (!parse_morph_table(read_file(opt.out + "/morph_semantic.txt"), &morph) || morph.empty()) {
    fprintf(stderr, "models_online: cannot read %s/morph_semantic.txt\n", opt.out.c_str());
    return 1;
  }
  NetClasses nc = choose_net_classes(tooldata::class_names(), morph);
  stamp("start");
  Corpus corpus;
  build_corpus(opt, nc, &corpus);
  stamp("corpus");

  std::string md;
  if (opt.stages.count("handfont")) {
    std::string err;
    if (!build_hand_font(opt.out + "/sym_encodings.txt", opt.out + "/handwritten_json.txt",
                         &md, &err)) {
      fprintf(stderr, "models_online: hand font: %s\n", err.c_str());
      return 1;
    }
  }
  stamp("hand font");
  if (opt.stages.count("classifier")) train_classifier(opt, nc, corpus, &md);
  stamp("classifier");
  if (opt.stages.count("duration")) build_duration(opt, corpus, &md);
  stamp("duration");
  if (opt.stages.count("segmentation")) train_segmentation(opt, corpus, &md);
  stamp("segmentation");

  std::string report = "# Online symbol models: measured figures\n\n";
  report += "Written by `make models` (tools/models_online). Training: " +
            std::to_string(corpus.train.size()) + " expressions of the training writers, " +
            std::to_string(corpus.synthTrain.size()) +
            " with a synthesised symbol, " + std::to_string(corpus.fontTrain.size()) +
            " with a font-drawn symbol of a class with enough data (classifier only); " +
            (opt.holdOut > 0 ? "measured below on " + std::to_string(corpus.validation.size()) +
                                   " expressions of held-out training writers (share " +
                                   fmt("%g", opt.holdOut) + "), not on the validation writers."
                             : "validation: " + std::to_string(corpus.validation.size()) +
                                   " expressions of writers never trained on.") +
            (opt.augment > 0 ? " Distorted copies of each real training symbol: " +
                                   std::to_string(opt.augment) +
                                   (opt.style ? ", with writer-style changes." : ".")
                             : std::string()) +
            (opt.stages.count("classifier") ? " Hidden neurons per classifier network: " +
                                                  std::to_string(opt.hidden) + "."
                                            : std::string()) +
            (opt.stages.count("classifier") ? " Classifier epochs: " + std::to_string(opt.epochs) + "."
                                            : std::string(" Classifier not retrained in this run.")) +
            (opt.stages.count("classifier") && opt.junk > 0
                 ? " Non-symbol candidate sets per training expression, with an even target: "
                   "up to " + std::to_string(opt.junk) + "."
                 : std::string()) +
            (opt.stages.count("segmentation") && opt.segAugment > 0
                 ? " Segmentation sets also from " + std::to_string(opt.segAugment) +
                       " writer-style copies of every training expression."
                 : std::string()) +
            "\n\n";
  report += md;
  report_classifier(opt, nc, corpus, &report);
  stamp("classifier figures");
  report_segmentation(opt, corpus, &report);
  stamp("segmentation figures");
  if (!write_file(opt.report, report)) {
    fprintf(stderr, "models_online: cannot write %s\n", opt.report.c_str());
    return 1;
  }
  printf("report: %s\n", opt.report.c_str());
  return 0;
}
