/*
 * Scores how likely a cell's primitives are to belong together as one symbol of a given class.
 * Classes are gathered into groups with one network each; a group's position in groupTable is its
 * id, the index of its network text and its key in nets. Construction loads the networks, checks
 * their shape and, given a configuration, builds a class to group table. A query then turns the
 * cell into nine features, finds the class's group and runs that group's network.
 */
#include "math/symrec/segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "math/fann/fann.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "platform/platform.h"

// The order is binding: the position of an entry selects its network text, so inserting or moving
// one requires the same change in the list of texts. Class names must be spelled as strClase
// returns them, or the class falls to group 0.
const std::vector<SegmentationGroup> &SegmentationModel::groupTable() {
  static const std::vector<SegmentationGroup> table = {
    {"other", {}},
    {"ldots", {"dots", "\\cdots", "\\ldots"}},
    {"2", {"2"}},
    {"div", {"\\div"}},
    {"hline", {"-"}},
    {"d", {"d"}},
    {"G", {"G"}},
    {"cap_gamma", {"\\Gamma"}},
    {"b", {"b"}},
    {"beta", {"\\beta"}},
    {"n", {"n"}},
    {"sqrt", {"\\sqrt"}},
    {"p", {"p", "P"}},
    {"psi", {"\\psi", "\\Psi"}},
    {"a", {"a"}},
    {"R", {"R"}},
    {"1", {"1"}},
    {"q", {"q"}},
    {"sum", {"\\sum", "\\Sigma"}},
    {"k", {"k", "K", "\\kappa"}},
    {"theta", {"\\theta", "\\Theta"}},
    {"lambda", {"\\lambda"}},
    {"cap_lambda", {"\\Lambda"}},
    {"y", {"y"}},
    {"B", {"B"}},
    {"f", {"f"}},
    {"Y", {"Y"}},
    {"fact", {"!"}},
    {"lim", {"\\lim"}},
    {"A", {"A"}},
    {"rightarrow", {"\\rightarrow"}},
    {"leftarrow", {"\\leftarrow"}},
    {"rightleftarrows", {"\\rightleftarrows"}},
    {"rightleftharpoons", {"\\rightleftharpoons"}},
    {"mol", {"mol"}},
    {"log", {"\\log"}},
    {"i", {"i"}},
    {"j", {"j"}},
    {"I", {"I"}},
    {"tan", {"\\tan"}},
    {"pi", {"\\pi"}},
    {"H", {"H"}},
    {"T", {"T"}},
    {"E", {"E"}},
    {"F", {"F"}},
    {"neq", {"\\neq"}},
    {"pm", {"\\pm"}},
    {"geq", {"\\geq"}},
    {"leq", {"\\leq"}},
    {"exists", {"\\exists"}},
    {"forall", {"\\forall"}},
    {"phi", {"\\phi", "\\Phi"}},
    {"in", {"\\in"}},
    {"cos", {"\\cos"}},
    {"z", {"z", "Z"}},
    {"t", {"t"}},
    {"7", {"7"}},
    {"sin", {"\\sin"}},
    {"5", {"5"}},
    {"4", {"4"}},
    {"equal", {"equal"}},
    {"colon", {"colon"}},
    {"x", {"x", "X", "\\times", "\\chi"}},
    {"plus", {"+"}},
    {"8", {"8"}},
    {"dollar", {"dollar"}},
    {"euro", {"euro"}},
    {"percent", {"percent"}},
    {"permille", {"permille"}},
    {"pound", {"pound"}},
    {"prod", {"\\prod", "\\Pi"}},
    {"D", {"D"}},
    {"J", {"J"}},
    {"Q", {"Q"}},
    {"w", {"w", "W"}},
    {"approx", {"\\approx"}},
    {"emptyset", {"\\emptyset"}},
    {"mathsetC", {"mathsetC"}},
    {"supseteq", {"\\supseteq"}},
    {"subseteq", {"\\subseteq"}},
    {"Rightarrow", {"\\Rightarrow"}},
    {"nabla", {"\\nabla"}},
    {"mathsetZ", {"mathsetZ"}},
    {"mathsetR", {"mathsetR"}},
    {"mathsetQ", {"mathsetQ"}},
    {"mathsetP", {"mathsetP"}},
    {"mathsetN", {"mathsetN"}},
    {"mathsetI", {"mathsetI"}},
    {"hash", {"hash"}},
    {"semicolon", {"semicolon"}},
    {"tau", {"\\tau"}},
    {"Delta", {"\\Delta", "\\triangle"}},
    {"M", {"M"}},
    {"N", {"N"}},
    {"brackets", {"lpar", "rpar", "lbracket", "rbracket", "lbrace", "rbrace"}},
  };
  return table;
}

SegmentationModel::SegmentationModel(const std::vector<const char *> &netTexts,
                                     HandConfig *config)
    : nextId(0) {
  loadGroups(netTexts);
  check();
  if (config)
    resolveClasses(config);
}

SegmentationModel::~SegmentationModel() {
  for (int id = 0; id < nextId; id++) {
    std::map<int, fann *>::iterator it = nets.find(id);
    if (it != nets.end() && it->second)
      fann_destroy(it->second);
  }
}

void SegmentationModel::loadGroups(const std::vector<const char *> &netTexts) {
  const std::vector<SegmentationGroup> &table = groupTable();
  // An id beyond the given texts, or a null text, yields a null network, which the last loop of
  // this method reports.
  auto load = [&](int id) -> fann * {
    return id < (int)netTexts.size() && netTexts[id] ? fann_create_from_file(netTexts[id])
                                                     : nullptr;
  };
  nextId = 1;
  nets[0] = load(0);
  for (int id = 1; id < (int)table.size(); id++) {
    // All names of an entry map to one id, so "p" and "P" both lead to the network at position 12.
    for (const char *name : table[id].names)
      groups[name] = nextId;
    nets[nextId] = load(id);
    nextId++;
  }
  for (int id = 0; id < nextId; id++)
    if (!nets[id]) {
      fprintf(stderr, "Error loading segmentation model\n");
      platform::exit_now(-1);
    }
}

void SegmentationModel::check() {
  for (int id = 0; id < nextId; id++) {
    fann *net = nets[id];
    // getFeatures writes nine values and fann_run takes as many as the network has inputs, so the
    // two sizes must agree for every group.
    unsigned in = fann_get_num_input(net);
    if (in != kNFeatures) {
      fprintf(stderr, "Error: #input of Model and #segment_feat don't match(%u != %d)\n",
              in, kNFeatures);
      platform::exit_now(-1);
    }
    if (fann_get_num_output(net) != 2) {
      fprintf(stderr, "Error: #classes of model and segmentation don't match\n");
      platform::exit_now(-1);
    }
  }
}

void SegmentationModel::resolveClasses(HandConfig *config) {
  // Starting from 0 gives a class whose name is in no group the fallback network.
  std::vector<int> g(config->getNClases(), 0);
  for (int c = 0; c < (int)g.size(); c++) {
    std::map<std::string, int>::const_iterator it = groups.find(config->strClase(c));
    if (it != groups.end())
      g[c] = it->second;
  }
  // Tables are keyed by the configuration's address; resolving the same one again replaces its
  // table instead of adding a second.
  for (auto &r : resolved)
    if (r.first == config) {
      r.second.swap(g);
      return;
    }
  resolved.push_back(std::make_pair(config, std::move(g)));
}

bool SegmentationModel::resolvedFor(HandConfig *config) const {
  for (const auto &r : resolved)
    if (r.first == config)
      return true;
  return false;
}

int SegmentationModel::groupOf(HandConfig *config, int clase) {
  for (const auto &r : resolved)
    if (r.first == config && clase >= 0 && clase < (int)r.second.size())
      return r.second[clase];
  // Reached for a configuration that was not resolved or an index outside its table; the lookup by
  // name follows the same rule as resolveClasses.
  std::map<std::string, int>::const_iterator it = groups.find(config->strClase(clase));
  return it == groups.end() ? 0 : it->second;
}

void SegmentationModel::getFeatures(CellCYK *cell, Sample *sample, float *out) {
  std::vector<Primitive *> m;
  for (int i = 0; i < cell->nPrims; i++)
    if (cell->members[i])
      m.push_back(sample->getPrimitive(i));
  int k = (int)m.size();
  float S[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The longer side of the box with both ends counted: x from 10 to 14 and y from 3 to 5 give
  // max(5, 3) = 5.
  auto size = [](Primitive *p) { return std::max(p->x2 - p->x1 + 1, p->y2 - p->y1 + 1); };
  for (int a = 0; a < k; a++)
    for (int b = a + 1; b < k; b++) {
      Primitive *A = m[a], *B = m[b];
      S[0] += A->min_dist(B);
      S[1] += (float)std::abs(size(A) - size(B));
      S[2] += (float)std::fabs((A->x1 + A->x2) / 2.0 - (B->x1 + B->x2) / 2.0);
      S[3] += (float)std::fabs((A->y1 + A->y2) / 2.0 - (B->y1 + B->y2) / 2.0);
      S[4] += (float)std::abs(A->x1 - B->x1);
      S[5] += (float)std::abs(A->y1 - B->y1);
      S[6] += (float)std::abs(A->x2 - B->x2);
      S[7] += (float)std::abs(A->y2 - B->y2);
    }
  float w, h;
  sample->getAVG_primitive_size(&w, &h);
  // Dividing by the average diagonal and the number of pairs makes the sums comparable across
  // writing sizes and member counts. With three members and an average size of 30 by 40, D = 50 *
  // 3 = 150, so a sum of 75 becomes 0.5. A single member forms no pair and makes D 0, so the
  // features need at least two.
  double D = std::sqrt((double)w * w + (double)h * h) * (k * (k - 1) / 2);
  for (int f = 0; f < 8; f++)
    out[f] = (float)(S[f] / D);
  out[8] = (float)k;
}

float SegmentationModel::prob(const float *features, HandConfig *config, int clase) {
  // Of the two outputs that check insists on, the first is taken as the probability.
  return fann_run(nets[groupOf(config, clase)], features)[0];
}

float SegmentationModel::prob(CellCYK *cell, Sample *sample, HandConfig *config,
                              int clase) {
  float f[kNFeatures];
  getFeatures(cell, sample, f);
  return prob(f, config, clase);
}
