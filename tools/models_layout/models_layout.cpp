// Builds the spatial-relation model, its category text and the trigram
// counts from the handwriting data's truth and a synthesised corpus, and
// measures them on the validation writers.
//
//   models_layout [--hold-out SHARE] OUT_DIR
//                 [SYNTH_CHAINS [SYNTH_LAYOUTS [SYNTH_PAIR_WEIGHT [POOL_WEIGHT]]]]
//
// --hold-out SHARE leaves out the training writers that models_online
// --hold-out SHARE measures on, and measures on them instead of the
// validation writers (for choosing settings on them).
//
// Without a POOL_WEIGHT (or with 0) the weight is chosen on a share of the
// training writers set aside.
//
// SYNTH_CHAINS synthesised expressions add to the trigram counts (the
// counts' size sets the worker's start-up time), SYNTH_LAYOUTS to the
// spatial statistics with the given weight.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "math/grammar/production.h"
#include "math/grammar/sparel.h"
#include "math/grammar/trigrams.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "tools/data/dataset.h"
#include "tools/data/labels.h"
#include "tools/models_layout/categories.h"
#include "tools/models_layout/layout_stats.h"
#include "tools/models_layout/layout_tree.h"

using namespace modlayout;

namespace {

// Parameters the online configuration gives the spatial model.
const float kA = 1.2110460f, kB = 0.9558199f, kC = 1.7201288f, kD = 0.010683584f,
            kE = 1.8667089f;

// Binary mode keeps the text byte for byte, without newline translation.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return (bool)f;
}

// Symbol boxes from the sample's primitives (the ink as the parser sees it).
bool boxes_from_sample(SampleOnline* s, Layout* l) {
  for (Symbol& y : l->symbols) {
    Box b{{INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
    for (int k : y.strokes) {
      // Stroke numbers come from the data set and index the sample's primitives, so they are
      // checked before use. One bad number or a symbol without strokes rejects the whole
      // expression.
      if (k < 0 || k >= s->nPrimitives()) return false;
      Primitive* p = s->getPrimitive(k);
      b[0] = std::min(b[0], p->x1);
      b[1] = std::min(b[1], p->y1);
      b[2] = std::max(b[2], p->x2);
      b[3] = std::max(b[3], p->y2);
    }
    if (y.strokes.empty()) return false;
    y.box = b;
  }
  return true;
}

// A converted expression with boxes; the sample is null unless load_real was asked to keep it.
struct RealExpr {
  Layout layout;
  std::unique_ptr<SampleOnline> sample;
};

bool load_real(const tooldata::Expression& e, RealExpr* out, bool keep_sample) {
  std::string why;
  if (!tree_from_expression(e, &out->layout, &why)) return false;
  std::string ink = tooldata::expression_ink_text(e);
  auto s = std::make_unique<SampleOnline>(ink.c_str());
  // Strokes are used as primitive numbers, which only holds if the sample has exactly one
  // primitive per trace. Any other count makes the mapping meaningless, so the expression is
  // skipped.
  if (s->nPrimitives() != (int)e.traces.size()) return false;
  if (!boxes_from_sample(s.get(), &out->layout)) return false;
  // Training needs only the boxes; validation also passes the sample to the spatial model.
  if (keep_sample) out->sample = std::move(s);
  return true;
}

// Distance of one relation as the model computes it (without the ink share):
// the smallest over the category lists of both sides.
double distance(const Model& m, const Layout& l, const MeasuredPair& p, int rel) {
  Box a = union_box(l, p.a.symbols), b = union_box(l, p.b.symbols);
  float f[9];
  pairFeatures(a.data(), b.data(), f);
  auto cats = [&](const Measured& x) {
    // A cell pair has one category on each side and reads m.cells, so the loops below run once for
    // it.
    if (p.cell) return std::vector<std::string>{kCell};
    if (!x.is_symbol) return std::vector<std::string>{kExp};
    return categories_of(l.symbols[x.symbol].clase);
  };
  double best = 1e300;
  for (const std::string& ca : cats(p.a))
    for (const std::string& cb : cats(p.b)) {
      // at() throws for a missing key, so the model must hold every category pair that the lists
      // can form.
      const Gaussian& g = p.cell ? m.cells[rel] : m.pairs.at(std::make_tuple(ca, cb, rel));
      double d = 0;
      for (int i = 0; i < 9; i++) {
        // The floor keeps a nearly constant feature from dominating. A deviation of 0.2 at
        // variance 0.04 adds 0.04 / (0.04 * 1.211), about 0.83, to the squared distance.
        double v = std::max(g.var[i], (double)kD);
        d += (f[i] - g.mean[i]) * (f[i] - g.mean[i]) / (v * kA);
      }
      best = std::min(best, d);
    }
  return std::sqrt(best);
}

// Hypotheses of one measured side, over the sample's primitives.
struct Side {
  // The hypothesis gets a raw pointer to this cell. Members are destroyed in reverse order, so
  // keeping the cell first lets it outlive the hypothesis.
  std::unique_ptr<CellCYK> cell;
  std::unique_ptr<Hypothesis> hyp;
};

Side make_side(const Layout& l, const Measured& m, int nprims, HandConfig* cfg, ProductionT* term) {
  Side s;
  s.cell = std::make_unique<CellCYK>(1, nprims);
  Box b = union_box(l, m.symbols);
  s.cell->x1 = b[0];
  s.cell->y1 = b[1];
  s.cell->x2 = b[2];
  s.cell->y2 = b[3];
  for (int y : m.symbols)
    for (int k : l.symbols[y].strokes) s.cell->members[k] = true;
  // A sub-expression has no class and passes -1; only a symbol also gets the terminal production,
  // which is shared and stays owned by the caller.
  int clase = m.is_symbol ? cfg->keyClaseNoWarn(l.symbols[m.symbol].clase) : -1;
  s.hyp = std::make_unique<Hypothesis>(clase, 0.0, s.cell.get(), 0);
  if (m.is_symbol) s.hyp->prodT = term;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double hold_out = 0;
  // The option is recognised only in first place. Shifting by two puts OUT_DIR back at argv[1], so
  // the positions below hold with and without it.
  if (argc > 2 && std::string(argv[1]) == "--hold-out") {
    hold_out = atof(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    fprintf(stderr,
            "usage: models_layout [--hold-out SHARE] OUT_DIR [SYNTH_CHAINS [SYNTH_LAYOUTS "
            "[SYNTH_PAIR_WEIGHT [POOL_WEIGHT]]]]\n");
    return 2;
  }
  std::string out_dir = argv[1];
  int n_synth = argc > 2 ? atoi(argv[2]) : 3000;
  int n_layouts = argc > 3 ? atoi(argv[3]) : 5000;
  double synth_weight = argc > 4 ? atof(argv[4]) : 0.1;
  // One fixed seed drives both the choice of set-aside writers and the synthesis, so the same data
  // and arguments give the same split and corpus.
  const uint64_t seed = 20261217;

  tooldata::Dataset data;
  if (!tooldata::load_dataset(tooldata::expression_dir(), &data)) {
    fprintf(stderr, "no expressions in %s\n", tooldata::expression_dir().c_str());
    return 1;
  }
  if (hold_out > 0) {
    tooldata::hold_out_tuning_writers(&data, hold_out);
    printf("held-out training writers' expressions (measured on below as the validation ones): %zu\n",
           data.validation.size());
  }
  printf("expressions: %zu train, %zu validation\n", data.train.size(), data.validation.size());

  // Terminal classes of the grammar: the classes with a category.
  std::vector<std::string> classes;
  for (const std::string& c : tooldata::class_names())
    if (!categories_of(c).empty()) classes.push_back(c);

  // A share of the training writers is set aside to choose the pooling
  // weight; the model is then built from every training writer.
  RelationStats stats, selection;
  TrigramCounts tri;
  size_t used = 0, skipped = 0, real_pairs = 0;
  std::vector<RealExpr> train_real;
  // Runs parallel to train_real, not to data.train: both grow only for expressions that could be
  // loaded.
  std::vector<bool> tuning;
  train_real.reserve(data.train.size());
  for (const tooldata::Expression& e : data.train) {
    RealExpr r;
    if (!load_real(e, &r, false)) {
      skipped++;
      continue;
    }
    used++;
    train_real.push_back(std::move(r));
    // The split goes by writer, so the pooling weight is judged on hands that the selection
    // statistics have not seen.
    bool tune = tooldata::is_validation_writer(e.writer, seed, 0.15);
    tuning.push_back(tune);
    const Layout& l = train_real.back().layout;
    for (const MeasuredPair& p : measured_pairs(l)) {
      stats.add(l, p, 1.0);
      // stats takes every pair, selection leaves out the set-aside writers; the latter serves only
      // to choose the weight.
      if (!tune) selection.add(l, p, 1.0);
      real_pairs++;
    }
    for (const Trigram& t : tree_trigrams(l)) tri.add(t);
  }
  printf("train expressions used %zu, skipped %zu (structure or ink not readable), real pairs %zu\n",
         used, skipped, real_pairs);

  // Synthesised layouts count less than real ink in the spatial statistics.
  Rng rng(seed);
  size_t synth_pairs = 0;
  // One loop feeds both uses from the same sequence. With the defaults, the first 3000 expressions
  // go to counts and statistics and the next 2000 to the statistics alone.
  for (int i = 0; i < std::max(n_synth, n_layouts); i++) {
    Layout l = synth_expression(rng, classes);
    if (i < n_layouts) {
      for (const MeasuredPair& p : measured_pairs(l)) {
        stats.add(l, p, synth_weight);
        // The selection statistics get the same synthetic share, so the weight is chosen under the
        // mixture that the final model uses.
        selection.add(l, p, synth_weight);
        synth_pairs++;
      }
    }
    if (i < n_synth)
      for (const Trigram& t : tree_trigrams(l)) tri.add(t);
  }
  // Every terminal class in a few short expressions of its own.
  for (const std::string& c : classes)
    for (int k = 0; k < 3; k++)
      for (const Trigram& t : tree_trigrams(synth_with_class(rng, classes, c))) tri.add(t);
  printf("synthesised expressions: %d for the counts (and 3 per class), %d layouts with %zu pairs at weight %.2f\n",
         n_synth, n_layouts, synth_pairs, synth_weight);

  double pool_k = argc > 5 ? atof(argv[5]) : 0;
  if (pool_k <= 0) {
    printf("pooling weight on the set-aside training writers (argmax of the distances):\n");
    // Starting below zero makes the first weight win even when nothing was set aside and every
    // accuracy is 0; pool_k is then 10. Equal accuracies keep the smaller weight.
    double best = -1;
    for (double k : {10.0, 40.0, 100.0, 300.0, 1000.0, 3000.0}) {
      Model m = build_model(selection, k, kD);
      long ok = 0, n = 0;
      for (size_t i = 0; i < train_real.size(); i++) {
        if (!tuning[i]) continue;
        const Layout& l = train_real[i].layout;
        for (const MeasuredPair& p : measured_pairs(l)) {
          int arg = 0;
          double dmin = 1e300;
          // The relation with the smallest distance is the guess, the lower number winning a tie.
          // It counts as right when it is the one the tree gave the pair.
          for (int rel = 0; rel < 9; rel++) {
            double d = distance(m, l, p, rel);
            if (d < dmin) {
              dmin = d;
              arg = rel;
            }
          }
          ok += arg == p.rel;
          n++;
        }
      }
      double acc = n ? (double)ok / n : 0;
      printf("  %6.0f: %.2f %% of %ld\n", k, 100 * acc, n);
      if (acc > best) {
        best = acc;
        pool_k = k;
      }
    }
  }
  printf("pooling weight %.0f\n", pool_k);
  Model model = build_model(stats, pool_k, kD);

  // Calibration on the training pairs: the true relation's distance should
  // usually stay below the distance margin; variances are widened when fewer
  // than four in five do.
  std::vector<double> dt;
  for (const RealExpr& r : train_real)
    for (const MeasuredPair& p : measured_pairs(r.layout)) dt.push_back(distance(model, r.layout, p, p.rel));
  std::sort(dt.begin(), dt.end());
  // The sorted value with four fifths of the list below it: of 10 distances, index 8, the ninth
  // smallest.
  double q80 = dt.empty() ? 0 : dt[dt.size() * 4 / 5];
  // Distance falls with the square root of the variance, so the factor is the squared ratio. A q80
  // of 2.8 gives about 2.25, which divides distances by 1.5 and brings 2.8 down to kE. Variances
  // are never narrowed.
  double factor = q80 > kE ? (q80 * q80) / (kE * kE) : 1.0;
  scale_variances(&model, factor);
  printf("calibration: 80th percentile of true distance %.3f, variance factor %.3f\n", q80, factor);
  train_real.clear();

  // The texts are kept because the validation below loads these same strings, so it measures what
  // is written out and not the in-memory numbers.
  std::string model_txt = model_text(model), cats_txt = category_text(classes), tri_txt = tri.text();
  if (!write_file(out_dir + "/sparel_model.txt", model_txt) ||
      !write_file(out_dir + "/sparel_cats.txt", cats_txt) ||
      !write_file(out_dir + "/trigrams.txt", tri_txt)) {
    fprintf(stderr, "cannot write to %s\n", out_dir.c_str());
    return 1;
  }
  printf("written: %zu trigram records\n", tri.counts.size());

  // ---- validation ----
  HandConfigOnline cfg;
  // Takes the same constants as distance(), which keeps the calibration above comparable with the
  // scores measured here.
  SpaRel spa(&cfg, kA, kB, kC, kD, kE, model_txt.c_str(), cats_txt.c_str());
  ProductionT term(0, cfg.getNClases());
  long conf[9][9] = {};
  std::map<std::string, long> confused;
  long fwd_ok = 0, fwd_n = 0, all_ok = 0, all_n = 0, below_margin = 0;
  TrigramCounts val_tri;
  std::vector<Trigram> val_trigrams;
  size_t val_used = 0;
  for (const tooldata::Expression& e : data.validation) {
    RealExpr r;
    if (!load_real(e, &r, true)) continue;
    val_used++;
    for (const Trigram& t : tree_trigrams(r.layout)) val_trigrams.push_back(t);
    int np = r.sample->nPrimitives();
    for (const MeasuredPair& p : measured_pairs(r.layout)) {
      // Counted once per pair, outside the direction loop, to match fwd_n as its divisor.
      if (distance(model, r.layout, p, p.rel) <= kE) below_margin++;
      for (int dir = 0; dir < 2; dir++) {
        int rel = dir == 0 ? p.rel : reverse_relation(p.rel);
        // Overlap has no reverse, so such a pair adds one to all_n where the others add two.
        if (rel < 0) continue;
        const Measured& a = dir == 0 ? p.a : p.b;
        const Measured& b = dir == 0 ? p.b : p.a;
        Side sa = make_side(r.layout, a, np, &cfg, &term);
        Side sb = make_side(r.layout, b, np, &cfg, &term);
        // The scores are left in spa.relProbs and are read right after; another call would replace
        // them.
        spa.compute_prob(sa.hyp.get(), sb.hyp.get(), rel, r.sample.get(), false, p.cell);
        int best = 0;
        for (int k = 1; k < 9; k++)
          if (spa.relProbs[k] > spa.relProbs[best]) best = k;
        all_n++;
        all_ok += best == rel;
        // The confusion table and the error list cover only the direction the parser asks;
        // reversed pairs count towards all_n and all_ok alone.
        if (dir == 0) {
          fwd_n++;
          fwd_ok += best == rel;
          conf[rel][best]++;
          if (best != rel)
            confused[side_category(r.layout, a, p.cell) + " " + side_category(r.layout, b, p.cell) +
                     ": " + spaRelationName(rel) + " read as " + spaRelationName(best)]++;
        }
      }
    }
  }
  printf("\nvalidation expressions %zu\n", val_used);
  printf("relation argmax accuracy, pairs as the parser asks them: %.2f %% of %ld\n",
         fwd_n ? 100.0 * fwd_ok / fwd_n : 0.0, fwd_n);
  printf("relation argmax accuracy, with the reversed pairs: %.2f %% of %ld\n",
         all_n ? 100.0 * all_ok / all_n : 0.0, all_n);
  printf("true relation within the distance margin %.4f: %.2f %%\n", kE,
         fwd_n ? 100.0 * below_margin / fwd_n : 0.0);
  printf("\nconfusion (rows: true, columns: argmax)\n%-11s", "");
  for (int k = 0; k < 9; k++) printf(" %6.6s", spaRelationName(k));
  printf("\n");
  for (int t = 0; t < 9; t++) {
    long row = 0;
    for (int k = 0; k < 9; k++) row += conf[t][k];
    // Relations that never occurred are left out. Above and Left fall under this, since measured
    // pairs carry them only when reversed.
    if (!row) continue;
    printf("%-11s", spaRelationName(t));
    for (int k = 0; k < 9; k++) printf(" %6ld", conf[t][k]);
    printf("\n");
  }

  std::vector<std::pair<long, std::string>> worst;
  // The count goes first so that the reverse sort puts the most frequent errors on top.
  for (const auto& kv : confused) worst.emplace_back(kv.second, kv.first);
  std::sort(worst.rbegin(), worst.rend());
  printf("\nmost frequent errors by category pair\n");
  for (size_t i = 0; i < worst.size() && i < 12; i++) printf("%6ld  %s\n", worst[i].first, worst[i].second.c_str());

  // Trigram perplexity of the validation chains.
  TriGrams tg(&cfg, tri_txt.c_str());
  float a = 0.5053497f, b = 0.5523665f;
  // The three weights sum to 1: a is about 0.505, and b splits the remaining 0.495 into about
  // 0.273 and 0.221.
  tg.setLambda(a, (1 - a) * b, (1 - a) - (1 - a) * b);
  double logsum = 0;
  long n = 0, unknown = 0;
  for (const Trigram& t : val_trigrams) {
    std::array<std::string, 6> k = trigram_keys(t);
    int s[3], rc[3];
    bool ok = true;
    for (int i = 0; i < 3; i++) {
      // The class keys stand at the even places of the six. A negative result means the
      // configuration does not know the class.
      s[i] = cfg.keyClaseNoWarn(k[2 * i]);
      rc[i] = t[i].code;
      if (s[i] < 0) ok = false;
    }
    // Such trigrams are left out of the perplexity and only counted, so they neither raise nor
    // lower it.
    if (!ok) {
      unknown++;
      continue;
    }
    double p = tg.prob(s[0], rc[0], s[1], rc[1], s[2], rc[2]);
    // Summing logarithms avoids the underflow of a long product. Probabilities of 0.1 and 0.001
    // average to a log of -4.605, which is a perplexity of 100.
    logsum += std::log(p);
    n++;
  }
  double uniform = (double)cfg.getNClases() * 9;
  printf("\ntrigram perplexity on %ld validation trigrams: %.2f (uniform over classes x relations: %.0f)\n",
         n, n ? std::exp(-logsum / n) : 0.0, uniform);
  if (unknown) printf("validation trigrams with an unknown class: %ld\n", unknown);
  return 0;
}
