#include "math/service/handconfig_online.h"

#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/grammar/trigrams.h"
#include "math/sample/sample.h"
#include "math/symrec/duration.h"
#include "math/symrec/segmentation.h"
#include "math/symrec/symrec_on.h"
#include "platform/resource.h"

ZORVI_RESOURCE(ann_clasmap);
ZORVI_RESOURCE(duration_model);
ZORVI_RESOURCE(grammar);
ZORVI_RESOURCE(grammar_quorvinta);

HandConfigOnline::HandConfigOnline() : HandConfig(), restrictedGrammar(nullptr) {
  maxPrimitives = 4;
  nPrimAsKey = 12;
  // insertionFactor, wClassifier and wSegmentation suit a classifier that
  // learns non-symbol sets (tools/models_online/SETTINGS.md, fifth round).
  insertionFactor = 0.5f;
  nHypsMargin = 700.0f;
  pruneBeam = 1e-08f;
  maxNeighbourDist = 2.0f;
  penaltyExponent = 1.1607379f;
  wClassifier = 2.5f;
  wDuration = 0.59941024f;
  wSegmentation = 0.5f;
  wSpatial = 1.9217179f;
  wSymbolPrior = 0.12712665f;
  wRulePrior = 0.29276103f;
  // wTrigram and wTrigramPrior: chosen on held-out training writers with
  // every model trained without them (SETTINGS.md, seventh round).
  wTrigramPrior = 0.06f;
  wTrigram = 0.5f;
  rowPenaltyThreshold = 0.47325104f;
  rowPenaltyLogScale = 1.7023319f;
  rowPenaltyLinScale = 1.3134431f;
  colPenaltyThreshold = 1.1838135f;
  colPenaltyLogScale = 1.0109739f;
  colPenaltyLinScale = 0.7805213f;
  trigramLambda = 0.5053497f;
  bigramShare = 0.5523665f;
}

// Models are deleted in this order: symbol classifier, stroke-count prior,
// segmentation model, spatial-relation model, main grammar, restricted
// grammar, trigram model. Each model's deletion is added here together with
// its construction in runResources.
HandConfigOnline::~HandConfigOnline() {
  delete symClassifier;
  delete durModel;
  delete segModel;
  delete spaRel;
  delete mainGrammar;
  delete restrictedGrammar;
  delete trigramModel;
}

// Models are built in this order, each only while its pointer is null:
//   symbol classifier   SymRecOnlineHandwritten(res_ann_clasmap, this)
//   stroke-count prior  DurationModel(res_duration_model, this)
//   segmentation model  SegmentationModel(this)
//   main grammar        Grammar(res_grammar, this)
//   restricted grammar  Grammar(res_grammar_quorvinta, this)
//   spatial relations   SpaRel(this, 1.211046, 0.9558199, 1.7201288,
//                              0.010683584, 1.8667089)
//   trigram model       TriGrams(this), then setLambda from trigramLambda
//                       and bigramShare
void HandConfigOnline::runResources() {
  if (!symClassifier)
    symClassifier = new SymRecOnlineHandwritten(res_ann_clasmap, this);
  if (!durModel)
    durModel = new DurationModel(res_duration_model, this);
  if (!segModel)
    segModel = new SegmentationModel(this);
  if (!mainGrammar)
    mainGrammar = new Grammar(res_grammar, this);
  if (!restrictedGrammar)
    restrictedGrammar = new Grammar(res_grammar_quorvinta, this);
  if (!spaRel)
    spaRel = new SpaRel(this, 1.211046f, 0.9558199f, 1.7201288f, 0.010683584f,
                        1.8667089f);
  if (!trigramModel) {
    trigramModel = new TriGrams(this);
    float a = trigramLambda, b = bigramShare;
    trigramModel->setLambda(a, (1 - a) * b, (1 - a) - (1 - a) * b);
  }
}

Grammar *HandConfigOnline::getGrammar(Sample *sample) {
  if (sample && sample->get_grammar() == "quorvinta") return restrictedGrammar;
  return mainGrammar;
}
