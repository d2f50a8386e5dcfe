/*
 * Turns a group of online strokes into ranked class scores. Construction loads two networks, their
 * feature scaler, the morph table and the hand-font templates, and ends the program when the model
 * sizes disagree. classify first compares the raw ink with templates of the same stroke count; a
 * match answers at once, otherwise both networks score the scaled features. morph2semantic is a
 * separate step that rewrites a list of scored classes with the tables that build prepares.
 */
#include "math/symrec/symrec_on.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>

#include "math/fann/fann.h"
#include "math/sample/sample_online.h"
#include "math/sample/stroke.h"
#include "math/service/handconfig.h"
#include "math/symrec/zorvifeat.h"
#include "platform/platform.h"

// --- Hand-font templates ---------------------------------------------------

fontSymbol::fontSymbol(int c, const char *text) : clase(c) {
  // p is a shared cursor: Stroke gets its address at the stroke's own '[' and moves it on. In
  // [[[225,70],[255,70]]] the first '[' opens the list and the second starts the single stroke.
  int p = 0;
  bool inList = false;
  while (text[p]) {
    if (!inList) {
      if (text[p] == '[' || text[p] == ',')
        inList = true;
      p++;
      continue;
    }
    if (text[p] != '[') {
      p++;
      continue;
    }
    strokes.push_back(new Stroke(text, &p));
    if (!text[p])
      break;
    p++; // past the stroke's ']'
    while (text[p] && text[p] != ',')
      p++;
    if (!text[p])
      break;
    p++;
  }
  // The box starts inverted so that the first stroke replaces each limit. A template without
  // strokes keeps it inverted, and checkSymbol rejects that one before using the size.
  x1 = y1 = INT_MAX;
  x2 = y2 = -INT_MAX;
  for (Stroke *s : strokes) {
    x1 = std::min(x1, s->x1);
    y1 = std::min(y1, s->y1);
    x2 = std::max(x2, s->x2);
    y2 = std::max(y2, s->y2);
  }
}

fontSymbol::~fontSymbol() {
  for (Stroke *s : strokes)
    delete s;
}

bool fontSymbol::checkSymbol(SampleOnline *sample, SegmentHyp *seg) {
  // Strokes are paired by position, so the same ink with its strokes in another order does not
  // match.
  if (strokes.size() != seg->prims.size() || strokes.empty())
    return false;
  Stroke *first = sample->getStroke(seg->prims[0]);
  if (strokes[0]->getNpuntosOriginal() == 0 || first->getNpuntosOriginal() == 0)
    return false;
  // One origin per side serves the whole symbol, so the placement of later strokes relative to the
  // first is compared as well as their shapes.
  Punto *t0 = strokes[0]->getOriginal(0);
  Punto *s0 = first->getOriginal(0);
  // Adding 1 keeps the divisors above zero for a flat or upright symbol: a bar from (225,70) to
  // (255,70) measures 31 by 1.
  float wT = (float)(x2 - x1 + 1), hT = (float)(y2 - y1 + 1);
  float minx = FLT_MAX, miny = FLT_MAX, maxx = -FLT_MAX, maxy = -FLT_MAX;
  for (int k : seg->prims) {
    Stroke *s = sample->getStroke(k);
    minx = std::min(minx, (float)s->raw_box.x1);
    miny = std::min(miny, (float)s->raw_box.y1);
    maxx = std::max(maxx, (float)s->raw_box.x2);
    maxy = std::max(maxy, (float)s->raw_box.y2);
  }
  float sW = maxx - minx + 1, sH = maxy - miny + 1;
  for (size_t j = 0; j < strokes.size(); j++) {
    Stroke *t = strokes[j];
    Stroke *s = sample->getStroke(seg->prims[j]);
    int n = t->getNpuntosOriginal();
    if (n != s->getNpuntosOriginal())
      return false;
    for (int k = 0; k < n; k++) {
      Punto *tp = t->getOriginal(k), *sp = s->getOriginal(k);
      double dx = ((double)tp->x - t0->x) / wT - ((double)sp->x - s0->x) / sW;
      double dy = ((double)tp->y - t0->y) / hT - ((double)sp->y - s0->y) / sH;
      // The limit is on the squared distance, about 0.173 of the box size. Offsets of 0.1 and 0.1
      // give 0.02 and pass; 0.15 and 0.1 give 0.0325 and reject the whole template.
      if (dx * dx + dy * dy > 0.03)
        return false;
    }
  }
  return true;
}

// --- Classifier --------------------------------------------------------------

SymRecOnlineHandwritten::SymRecOnlineHandwritten(
    const char *clasmapText, HandConfig *cfg, const char *angleNet,
    const char *orienNet, const char *featureStats, const char *morphTable,
    const char *handFontText)
    : SymRec(clasmapText, cfg), annAngle(nullptr), annOrien(nullptr),
      features(nullptr) {
  features = new ZORVIfeatures(featureStats);
  build(angleNet, orienNet, morphTable, handFontText);
}

// A class name of a model text that is not in the class table.
static int classOrDie(HandConfig *config, const std::string &name, const char *what) {
  int c = config->keyClaseNoWarn(name);
  if (c < 0) {
    fprintf(stderr, "Error: class '%s' of the %s is not in the symbol table\n",
            name.c_str(), what);
    platform::exit_now(-1);
  }
  return c;
}

void SymRecOnlineHandwritten::build(const char *angleNet, const char *orienNet,
                                    const char *morphTable, const char *handFontText) {
  annAngle = fann_create_from_file(angleNet);
  annOrien = fann_create_from_file(orienNet);
  if (!annAngle || !annOrien) {
    fprintf(stderr, "Error loading symbol classifier\n");
    platform::exit_now(-1);
  }
  struct {
    fann *net;
    const char *subset;
  } inputs[] = {{annAngle, "angle"}, {annOrien, "orien"}};
  // getFeatSubset writes a fixed number of floats per subset, 236 for angle and 172 for orien, and
  // each network must read exactly that many.
  for (const auto &in : inputs) {
    int n = (int)fann_get_num_input(in.net), m = features->getNFeatures(in.subset);
    if (n != m) {
      fprintf(stderr, "Error: #input of ANN and #features don't match(%d != %d)\n", n, m);
      platform::exit_now(-1);
    }
  }
  // classify reads nOutputs results from each network into one buffer, so both networks and the
  // class map must agree on the count.
  if (fann_get_num_output(annAngle) != fann_get_num_output(annOrien)) {
    fprintf(stderr, "Error: #symbols of ANNs don't match\n");
    platform::exit_now(-1);
  }
  if (nOutputs != (int)fann_get_num_output(annAngle)) {
    fprintf(stderr, "Error: #symbols of ANN and Clasmap don't match\n%d and %u\n",
            nOutputs, fann_get_num_output(annAngle));
    fflush(stderr);
    platform::exit_now(-1);
  }

  std::istringstream morph{std::string(morphTable)};
  if (!morph) {
    fprintf(stderr, "Error: loading morphmapping\n");
    platform::exit_now(-1);
  }
  std::string src, dst;
  float w;
  while (morph >> src >> dst >> w) {
    int s = classOrDie(config, src, "morph table");
    int t = classOrDie(config, dst, "morph table");
    morphMap[s].push_back(std::make_pair(t, w));
  }

  std::istringstream font{std::string(handFontText)};
  if (!font) {
    fprintf(stderr, "Error: could not load hand font\n");
    platform::exit_now(-1);
  }
  std::string sym, list;
  // The list is read as one token, so a stroke list must contain no spaces.
  while (font >> sym >> list) {
    std::string enc = config->getSymbolEncoding(sym);
    if (enc.empty())
      continue;
    int c = config->keyClase(enc);
    if (c < 0) // warned; a template of no class would answer an invalid index
      continue;
    handFont.push_back(new fontSymbol(c, list.c_str()));
  }
  // byStrokes borrows the pointers that handFont owns and frees. Index k holds the templates of k
  // strokes, so a candidate is compared with no others.
  for (fontSymbol *f : handFont) {
    size_t k = f->strokes.size();
    if (byStrokes.size() <= k)
      byStrokes.resize(k + 1);
    byStrokes[k].push_back(f);
  }

  c2orz = config->keyClaseNoWarn("2orz");
  c9orq = config->keyClaseNoWarn("9orq");
  cToppar = config->keyClaseNoWarn("toppar");
  cDots = config->keyClaseNoWarn("dots");
  cCdots = config->keyClaseNoWarn("\\cdots");
  cLdots = config->keyClaseNoWarn("\\ldots");
  // The entries point at vectors inside morphMap, so they are taken after the last row has been
  // added.
  morphOf.assign(config->getNClases(), nullptr);
  for (const auto &e : morphMap)
    morphOf[e.first] = &e.second;
}

SymRecOnlineHandwritten::~SymRecOnlineHandwritten() {
  delete features;
  if (annAngle)
    fann_destroy(annAngle);
  if (annOrien)
    fann_destroy(annOrien);
  for (fontSymbol *f : handFont)
    delete f;
}

void SymRecOnlineHandwritten::clasificar(Sample *sample, int prim, int nbest,
                                         int *classes, float *probs) {
  std::vector<int> one(1, prim);
  clasificar(sample, &one, nbest, classes, probs);
}

void SymRecOnlineHandwritten::clasificar(Sample *sample, const std::vector<int> *prims,
                                         int nbest, int *classes, float *probs) {
  SegmentHyp seg;
  buildSegment(sample, prims, &seg);
  // The cast is not checked at run time: the caller must pass a SampleOnline.
  classify(static_cast<SampleOnline *>(sample), &seg, nbest, classes, probs);
}

bool SymRecOnlineHandwritten::preClassification(SampleOnline *sample, SegmentHyp *seg,
                                                int *classes, float *probs) {
  size_t k = seg->prims.size();
  if (k >= byStrokes.size())
    return false;
  int n = 0;
  for (fontSymbol *f : byStrokes[k])
    if (f->checkSymbol(sample, seg)) {
      classes[n] = f->clase;
      probs[n] = 1.0001f;
      n++;
    }
  return n > 0;
}

void SymRecOnlineHandwritten::classify(SampleOnline *sample, SegmentHyp *seg, int nbest,
                                       int *classes, float *probs) {
  for (int i = 0; i < nbest; i++) {
    classes[i] = 0;
    probs[i] = 0.0f;
  }
  size_t k = seg->prims.size();
  if (k == 0)
    return;
  if (k < byStrokes.size()) {
    int n = 0;
    for (fontSymbol *f : byStrokes[k])
      if (f->checkSymbol(sample, seg)) {
        if (n < nbest) {
          classes[n] = f->clase;
          probs[n] = 1.0001f;
        }
        // Matches past nbest are counted but not written; a single match is enough to skip the
        // networks.
        n++;
      }
    if (n > 0)
      return;
  }

  int nClases = config->getNClases();
  // Until the sort, position i holds class i, which the additions and the ellipsis penalty below
  // rely on.
  std::vector<ClassProb> scores(nClases);
  for (int i = 0; i < nClases; i++)
    scores[i] = ClassProb(0.0f, i);
  std::vector<ClassProb> work(nOutputs);
  float all[ZORVIfeatures::kNFeatures];
  features->getZORVIfeat(sample, seg, all);
  std::vector<float> part(ZORVIfeatures::kNFeatures);
  struct {
    fann *net;
    const char *subset;
  } steps[] = {{annAngle, "angle"}, {annOrien, "orien"}};
  for (const auto &st : steps) {
    features->getFeatSubset(all, st.subset, part.data());
    ANNclassification(sample, st.net, part.data(), work.data());
    for (int i = 0; i < nOutputs; i++) {
      ClassProb &s = scores[work[i].second];
      // Each network adds half its output, so 0.8 and 0.6 for a class give 0.7. Classes that no
      // output maps to stay at 0.
      s.first = (float)((double)s.first + 0.5 * work[i].first);
    }
  }
  // The ellipsis classes keep their full score with three strokes; with another count 0.6 falls to
  // 0.03 before ranking.
  if (k != 3)
    for (int c : {cDots, cCdots, cLdots})
      if (c >= 0 && scores[c].first > 0)
        scores[c].first = (float)((double)scores[c].first * 0.05);
  sortBestFirst(scores.data(), nClases);
  for (int i = 0; i < nbest && i < nClases; i++) {
    if (!(scores[i].first > 0))
      break;
    classes[i] = scores[i].second;
    probs[i] = scores[i].first;
  }
}

void SymRecOnlineHandwritten::morph2semantic(ClassProb *pairs, int n) {
  std::vector<ClassProb> R;
  std::vector<int> at(config->getNClases(), -1);
  auto add = [&](int c, double p, bool sum) {
    if (at[c] < 0) {
      at[c] = (int)R.size();
      R.push_back(ClassProb((float)p, c));
    } else if (sum) {
      R[at[c]].first = (float)((double)R[at[c]].first + p);
    } else {
      R[at[c]].first = std::max(R[at[c]].first, (float)p);
    }
  };
  // First pass: an ordinary class keeps its own score, and its morph targets get score times
  // weight. When a class is reached more than once the larger value wins, except that morph shares
  // for toppar add up.
  for (int i = 0; i < n; i++) {
    int g = pairs[i].second;
    if (g == c2orz || g == c9orq)
      continue;
    double p = pairs[i].first;
    add(g, p, false);
    if (morphOf[g])
      for (const auto &tw : *morphOf[g])
        add(tw.first, p * tw.second, tw.first == cToppar);
  }
  // Second pass: a split class is replaced by its weighted shares, added to the first pass's
  // values. With score 0.6 and weight 0.5, a target at 0.4 becomes 0.7. This must come second, or
  // the maximum could swallow the shares. A split class without a morph entry drops out.
  for (int i = 0; i < n; i++) {
    int g = pairs[i].second;
    if ((g != c2orz && g != c9orq) || !morphOf[g])
      continue;
    for (const auto &tw : *morphOf[g])
      add(tw.first, (double)pairs[i].first * tw.second, true);
  }
  sortBestFirst(R.data(), (int)R.size());
  // R can be longer or shorter than the input: extra entries are cut, and missing ones become
  // class 0 with score 0.
  for (int i = 0; i < n; i++)
    pairs[i] = i < (int)R.size() ? R[i] : ClassProb(0.0f, 0);
}

// The search covers getNClases entries of a, so a needs that length but no special order, while b
// needs nOutputs. A class absent from a is skipped. With f 0.5, 0.2 in a and 0.6 in b give 0.5.
int SymRecOnlineHandwritten::combineClasres(ClassProb *a, ClassProb *b, float f) {
  int nc = config->getNClases();
  for (int i = 0; i < nOutputs; i++)
    for (int j = 0; j < nc; j++)
      if (a[j].second == b[i].second) {
        a[j].first = (float)((double)a[j].first + (double)f * b[i].first);
        break;
      }
  return nOutputs;
}
