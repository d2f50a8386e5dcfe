// Small models for the parser tests: a scripted classifier, a segmentation
// model of constant networks, count texts for the stroke-count prior and the
// trigram model, a spatial model built from prototype boxes, and a tiny
// grammar, all through the constructors that take texts.
#ifndef ZORVI_TESTS_PARSER_FIXTURE_H
#define ZORVI_TESTS_PARSER_FIXTURE_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../symrec/symrec_fixture.h"
#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/grammar/trigrams.h"
#include "math/parser/meparser.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/duration.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec.h"

// Answers each primitive set with its scripted (class, probability) list;
// every other set gets nothing. A hook may run on a given call.
class ScriptedSymRec : public SymRec {
public:
  std::map<std::vector<int>, std::vector<std::pair<int, float>>> answers;
  int calls = 0;
  int hookCall = -1;
  meParser *interruptOnHook = nullptr;

  explicit ScriptedSymRec(HandConfig *config) : SymRec("x", config) {}
  void morph2semantic(ClassProb *, int) override {}

  void say(const std::vector<int> &prims,
           const std::vector<std::pair<const char *, float>> &list) {
    auto &v = answers[prims];
    v.clear();
    for (auto &e : list)
      v.push_back(std::make_pair(config->keyClaseNoWarn(e.first), e.second));
  }

  void clasificar(Sample *, int prim, int nbest, int *classes, float *probs) override {
    std::vector<int> v(1, prim);
    fill(v, nbest, classes, probs);
  }
  void clasificar(Sample *, const std::vector<int> *prims, int nbest, int *classes,
                  float *probs) override {
    fill(*prims, nbest, classes, probs);
  }

private:
  void fill(const std::vector<int> &set, int nbest, int *classes, float *probs) {
    if (calls++ == hookCall && interruptOnHook)
      interruptOnHook->interrupt();
    for (int i = 0; i < nbest; i++) {
      classes[i] = 0;
      probs[i] = 0;
    }
    auto it = answers.find(set);
    if (it == answers.end())
      return;
    for (int i = 0; i < nbest && i < (int)it->second.size(); i++) {
      classes[i] = it->second[i].first;
      probs[i] = it->second[i].second;
    }
  }
};

// Where a box of the same size stands for each relation, next to [0,0,99,99].
inline void prototypeBox(int rel, int out[4]) {
  static const int boxes[9][4] = {
      {130, 0, 229, 99},    // Right
      {110, 70, 159, 129},  // BelowRight
      {110, -40, 159, 19},  // AboveRight
      {0, 130, 99, 229},    // Below
      {20, 20, 79, 79},     // Overlap
      {-60, -40, -11, 19},  // AboveLeft
      {0, -130, 99, -31},   // Above
      {-60, 70, -11, 129},  // BelowLeft
      {-130, 0, -31, 99},   // Left
  };
  for (int i = 0; i < 4; i++)
    out[i] = boxes[rel][i];
}

// Spatial model text: every category pair (and the Cell block) gets, for
// each relation, the features of its prototype pair as means.
inline std::string spatialModelText(const std::vector<std::string> &cats) {
  static const char *names[9] = {"Right", "BelowRight", "AboveRight", "Below", "Overlap",
                                 "AboveLeft", "Above", "BelowLeft", "Left"};
  const int a[4] = {0, 0, 99, 99};
  std::string text;
  auto record = [&](const std::string &ca, const std::string &cb, int r) {
    int b[4];
    prototypeBox(r, b);
    float f[9];
    pairFeatures(a, b, f);
    text += ca + " " + names[r] + " " + cb;
    for (int i = 0; i < 9; i++)
      text += " " + std::to_string(f[i]) + " 0.05";
    text += "\n";
  };
  for (const std::string &ca : cats)
    for (const std::string &cb : cats)
      for (int r = 0; r < 9; r++)
        record(ca, cb, r);
  for (int r = 0; r < 9; r++)
    record("Cell", "Cell", r);
  return text;
}

// The models of one test configuration (online parameters), owned here.
struct ParserModels {
  HandConfigOnline config;
  ScriptedSymRec *symrec;

  // classes: the class names the spatial categories and the stroke-count
  // prior know; grammar: the grammar text.
  ParserModels(const std::string &grammarText, const std::vector<std::string> &classes,
               float segProb = 0.6f, const std::string &trigramText = "1 x none 2 rig y rig\n") {
    symrec = new ScriptedSymRec(&config);
    config.symClassifier = symrec;
    std::string dur, cats;
    for (const std::string &c : classes) {
      dur += "10 " + c + " 1\n5 " + c + " 2\n";
      cats += c + " Sym END\n";
    }
    config.durModel = new DurationModel(dur.c_str(), &config);
    std::string seg = constantNet(9, {segProb, 1.0f - segProb});
    std::vector<const char *> nets(SegmentationModel::kNGroups, seg.c_str());
    config.segModel = new SegmentationModel(nets, &config);
    std::string model = spatialModelText({"Sym", "Exp"});
    config.spaRel = new SpaRel(&config, 1.211046f, 0.9558199f, 1.7201288f, 0.010683584f,
                               1.8667089f, model.c_str(), cats.c_str());
    config.mainGrammar = new Grammar(grammarText.c_str(), &config);
    config.trigramModel = new TriGrams(&config, trigramText.c_str());
  }
  ~ParserModels() {
    delete config.symClassifier;
    delete config.durModel;
    delete config.segModel;
    delete config.spaRel;
    delete config.mainGrammar;
    delete config.trigramModel;
    config.symClassifier = nullptr;
    config.durModel = nullptr;
    config.segModel = nullptr;
    config.spaRel = nullptr;
    config.mainGrammar = nullptr;
    config.trigramModel = nullptr;
  }
  int nt(const char *name) { return config.mainGrammar->noTermIds.at(name); }
  int k(const char *name) { return config.keyClaseNoWarn(name); }
};

// Strokes drawn as the diagonal of the given boxes (x1, y1, x2, y2).
inline std::vector<std::vector<Punto>> boxStrokes(const std::vector<std::vector<int>> &boxes) {
  std::vector<std::vector<Punto>> strokes;
  for (const auto &b : boxes) {
    std::vector<Punto> pts;
    int steps = 8;
    for (int i = 0; i <= steps; i++) {
      Punto p;
      p.x = b[0] + (float)(b[2] - b[0]) * i / steps;
      p.y = b[1] + (float)(b[3] - b[1]) * i / steps;
      pts.push_back(p);
    }
    strokes.push_back(pts);
  }
  return strokes;
}

#endif
