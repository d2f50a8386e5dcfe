/*
 * Sets the printed-image weights, then completes the configuration in loadSharedResources with one
 * classifier of its own and five models taken from another configuration. That call must come
 * after the other's runResources, or null pointers would be copied.
 */
#include "math/service/handconfig_off_printed.h"

#include "math/symrec/symrec_off.h"
#include "platform/resource.h"

ZORVI_RESOURCE(ann_off_printed_clasmap);

// trigramLambda and bigramShare stay 0 here: the borrowed trigram model already got its mixing
// weights in runResources.
HandConfigOffPrinted::HandConfigOffPrinted() : HandConfig() {
  maxPrimitives = 4;
  nPrimAsKey = 4;
  insertionFactor = 0.9835425f;
  nHypsMargin = 700.0f;
  pruneBeam = 1e-08f;
  maxNeighbourDist = 2.0f;
  penaltyExponent = 0.5f;
  wClassifier = 1.9549763f;
  wDuration = 0.6119036f;
  wSegmentation = 1.3193203f;
  wSpatial = 1.4926918f;
  wSymbolPrior = 0.0900323f;
  wRulePrior = 0.2534554f;
  wTrigramPrior = 0.10662461f;
  wTrigram = 0.30653703f;
  rowPenaltyThreshold = 0.47325104f;
  rowPenaltyLogScale = 1.7023319f;
  rowPenaltyLinScale = 1.3134431f;
  colPenaltyThreshold = 1.1838135f;
  colPenaltyLogScale = 1.0109739f;
  colPenaltyLinScale = 0.7805213f;
}

// Deletes the own symbol classifier; the borrowed models belong to the online
// configuration.
HandConfigOffPrinted::~HandConfigOffPrinted() { delete symClassifier; }

void HandConfigOffPrinted::loadSharedResources(HandConfig *other) {
  // A non-null durModel marks the borrowing as done, so a repeated call changes nothing.
  if (durModel) return;
  if (!symClassifier)
    symClassifier = new SymRecOffPrinted(res_ann_off_printed_clasmap, this);
  durModel = other->getDurationModel();
  segModel = other->getSegmentationModel();
  // getGrammar is not virtual, so the call through HandConfig gives the main grammar, not the
  // restricted one.
  mainGrammar = other->getGrammar(nullptr);
  spaRel = other->getSpatialRelations();
  trigramModel = other->getTrigrams();
}
