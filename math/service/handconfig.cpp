/*
 * Fills the symbol-class table and the encoding map from embedded text and answers lookups on
 * them. Construction comes in two stages: this base constructor loads the tables and the common
 * thresholds, then a derived constructor assigns the weights, and the models arrive later through
 * a separate call. Class names are turned into indices by keyClase, on which the split predicates
 * and the split score also rely. Nothing here locks, so changes to the tables or settings must not
 * overlap with their use on another thread.
 */
#include "math/service/handconfig.h"

#include <cstdio>
#include <sstream>

#include "platform/platform.h"
#include "platform/resource.h"

ZORVI_RESOURCE(math_symbols);
ZORVI_RESOURCE(sym_encodings);

// The null pointers matter beyond tidiness: runResources and loadSharedResources test them to
// decide what is still to be built or borrowed. The zeros are placeholders that a derived
// constructor overwrites where its mode needs a value.
HandConfig::HandConfig()
    : symClassifier(nullptr), durModel(nullptr), segModel(nullptr),
      spaRel(nullptr), mainGrammar(nullptr), trigramModel(nullptr),
      trigramLambda(0), bigramShare(0), noneClase(-1), maxPrimitives(0),
      nPrimAsKey(0), insertionFactor(0), nHypsMargin(0), pruneBeam(0),
      maxNeighbourDist(0), penaltyExponent(0), wClassifier(0), wDuration(0),
      wSegmentation(0), wSpatial(0), wSymbolPrior(0), wRulePrior(0),
      wTrigramPrior(0), wTrigram(0), rowPenaltyThreshold(0),
      rowPenaltyLogScale(0), rowPenaltyLinScale(0), colPenaltyThreshold(0),
      colPenaltyLogScale(0), colPenaltyLinScale(0) {
  std::istringstream names(res_math_symbols);
  if (!names) {
    fprintf(stderr, "Error: loading list of math symbols\n");
    platform::exit_now(-1);
  }
  std::string name;
  while (names >> name) {
    // The index is the name's position in the list, so strClase can reverse the lookup. Should a
    // name repeat, claseIndex keeps the last position while claseNames holds both entries.
    claseIndex[name] = (int)claseNames.size();
    claseNames.push_back(name);
  }
  // Must follow the loop, since a lookup in the still empty table would warn and give -1.
  noneClase = keyClase("none");

  setSymbolEncodings(res_sym_encodings);

  // Neither derived constructor assigns the values from here on again, so a change affects online
  // and printed recognition alike.
  cykLimit = 12;
  cykLimitNoSplit = 16;
  minConfClassProb = 0.7f;
  minConfSegProb = 0.7f;
  minConfDurProb = 0.3f;
  maxSplitOffsetSq = 1.5f;
  maxSplitCost = 3.0f;
  minSpatialProb = 0.001f;
  constraintPenalty = 0.1f;
  minFracLineClassProb = 0.5f;
  minFracLineWidth = 3.0f;
  minTallFenceHeight = 4.25f;
}

// Pure virtual in the class, yet a body is required because derived destructors call it. It
// deletes no model: ownership differs between the configurations, so each one frees its own.
HandConfig::~HandConfig() {}

SymRec *HandConfig::getSymbolClassifier() { return symClassifier; }
DurationModel *HandConfig::getDurationModel() { return durModel; }
SegmentationModel *HandConfig::getSegmentationModel() { return segModel; }
SpaRel *HandConfig::getSpatialRelations() { return spaRel; }
Grammar *HandConfig::getGrammar(Sample *) { return mainGrammar; }
TriGrams *HandConfig::getTrigrams() { return trigramModel; }

int HandConfig::keyClase(const char *name) { return keyClase(std::string(name)); }

int HandConfig::keyClase(std::string name) {
  std::map<std::string, int>::const_iterator it = claseIndex.find(name);
  if (it == claseIndex.end()) {
    fprintf(stderr, "WARNING: Class '%s' doesn't appear in symbols database\n",
            name.c_str());
    return -1;
  }
  return it->second;
}

int HandConfig::keyClaseNoWarn(const char *name) {
  return keyClaseNoWarn(std::string(name));
}

int HandConfig::keyClaseNoWarn(std::string name) {
  std::map<std::string, int>::const_iterator it = claseIndex.find(name);
  return it == claseIndex.end() ? -1 : it->second;
}

bool HandConfig::checkClase(const char *name) {
  return claseIndex.find(name) != claseIndex.end();
}

std::string HandConfig::strClase(int clase) { return claseNames[clase]; }

int HandConfig::getNClases() { return (int)claseNames.size(); }

int HandConfig::getNoneKey() { return noneClase; }

int HandConfig::getMaxPrimitives() { return maxPrimitives; }

void HandConfig::setMaxPrimitives(int n) {
  if (n <= 0) {
    fprintf(stderr, "ERROR[HandConfig::setMaxPrimitives] wrong argument\n");
    platform::exit_now(-1);
  }
  maxPrimitives = n;
}

// Uses find rather than operator[], so asking for unknown text does not add an entry to the map.
std::string HandConfig::getSymbolEncoding(std::string text) {
  std::map<std::string, std::string>::const_iterator it = symEncodings.find(text);
  if (it == symEncodings.end()) {
    fprintf(stderr, "Warning: cannot find encoding of symbol '%s'\n", text.c_str());
    return std::string();
  }
  return it->second;
}

// Tokens are split at white space, so neither text nor class name can contain any. Pairs are added
// to what the map already holds, a repeated symbol takes its last class, and a final symbol
// without a class is ignored.
void HandConfig::setSymbolEncodings(const char *text) {
  std::istringstream in(text);
  if (!in) {
    fprintf(stderr, "Error loading symbols encoding\n");
    platform::exit_now(-1);
  }
  std::string symbol, clase;
  while (in >> symbol >> clase) symEncodings[symbol] = clase;
}

namespace {
// Resolves each name through the class table on every call, so the lists below stay valid when
// indices shift. The search ends at the first match; each absent name it reaches prints a keyClase
// warning.
template <size_t N>
bool isOneOf(HandConfig *config, int clase, const char *const (&names)[N]) {
  for (size_t i = 0; i < N; i++)
    if (clase == config->keyClase(names[i])) return true;
  return false;
}
} // namespace

bool HandConfig::ltr_split_symbols(int clase) {
  static const char *const names[] = {
      "+",      "-",      "\\pm",    "equal",       "\\equiv",
      "\\neq",  "\\approx", "\\gt",  "\\geq",       "\\lt",
      "\\leq",  "\\div",  "\\rightarrow", "\\Rightarrow", "\\leftarrow",
      "\\rightleftarrows", "\\rightleftharpoons", "comma"};
  return isOneOf(this, clase, names);
}

bool HandConfig::ltr_split_arrow_symbol(int clase) {
  static const char *const names[] = {"\\rightarrow", "\\leftarrow",
                                      "\\rightleftarrows", "\\rightleftharpoons"};
  return isOneOf(this, clase, names);
}

bool HandConfig::ltr_split_openfence_symbol(int clase) {
  static const char *const names[] = {"lpar", "lbrace", "lbracket", "|"};
  return isOneOf(this, clase, names);
}

// "|" is also in the opening list, as the same stroke serves on both sides, so a class can satisfy
// both predicates.
bool HandConfig::ltr_split_closefence_symbol(int clase) {
  static const char *const names[] = {"rpar", "rbrace", "rbracket", "|"};
  return isOneOf(this, clase, names);
}

// The four lists share no name, so the order of the tests does not affect the score. A result of 0
// means the class is in none of them.
float HandConfig::ltr_split_symbols_prior_score(int clase) {
  static const char *const ops[] = {"+", "-", "\\pm"};
  static const char *const commas[] = {"comma"};
  static const char *const fences[] = {"lpar",     "rpar",     "lbrace",
                                       "rbrace",   "lbracket", "rbracket",
                                       "|",        "\\int",    "\\sum"};
  static const char *const prods[] = {"\\prod"};
  if (isOneOf(this, clase, ops)) return 0.5f;
  if (isOneOf(this, clase, commas)) return 1.5f;
  if (isOneOf(this, clase, fences)) return 0.25f;
  if (isOneOf(this, clase, prods)) return 0.4f;
  return 0.0f;
}
