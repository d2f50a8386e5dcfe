// Recognizer configuration shared by every step of a recognition: the model
// references, the symbol-class table, the client symbol encodings and the
// numeric weights, beams and thresholds of symbol scoring and parsing.
#ifndef ZORVI_HANDCONFIG_H
#define ZORVI_HANDCONFIG_H

#include <map>
#include <string>
#include <vector>

class SymRec;
class DurationModel;
class SegmentationModel;
class SpaRel;
class Grammar;
class TriGrams;
class Sample;

class HandConfig {
public:
  // Loads the class table and the encodings and sets the parameters that are
  // the same in every mode; the concrete configuration sets the rest.
  HandConfig();
  virtual ~HandConfig() = 0;

  SymRec *symClassifier;
  DurationModel *durModel;
  SegmentationModel *segModel;
  SpaRel *spaRel;
  Grammar *mainGrammar;
  TriGrams *trigramModel;

  float trigramLambda;
  float bigramShare;

  std::map<std::string, std::string> symEncodings;
  std::map<std::string, int> claseIndex;
  std::vector<std::string> claseNames;
  int noneClase;

  int maxPrimitives;
  int nPrimAsKey;
  float insertionFactor;
  float nHypsMargin;
  float pruneBeam;
  float maxNeighbourDist;
  float penaltyExponent;
  float wClassifier;
  float wDuration;
  float wSegmentation;
  float wSpatial;
  float wSymbolPrior;
  float wRulePrior;
  float wTrigramPrior;
  float wTrigram;
  float rowPenaltyThreshold;
  float rowPenaltyLogScale;
  float rowPenaltyLinScale;
  float colPenaltyThreshold;
  float colPenaltyLogScale;
  float colPenaltyLinScale;
  int cykLimit;
  int cykLimitNoSplit;
  float minConfClassProb;
  float minConfSegProb;
  float minConfDurProb;
  float maxSplitOffsetSq;
  float maxSplitCost;
  float minSpatialProb;
  float constraintPenalty;
  float minFracLineClassProb;
  float minFracLineWidth;
  float minTallFenceHeight;

  // Models (null until a concrete configuration supplies them).
  SymRec *getSymbolClassifier();
  DurationModel *getDurationModel();
  SegmentationModel *getSegmentationModel();
  SpaRel *getSpatialRelations();
  // Always the main grammar, whatever the sample.
  Grammar *getGrammar(Sample *sample);
  TriGrams *getTrigrams();

  // Class table. keyClase warns on standard error for an unknown name; all
  // return -1 for a name that is not in the table.
  int keyClase(const char *name);
  int keyClase(std::string name);
  int keyClaseNoWarn(const char *name);
  int keyClaseNoWarn(std::string name);
  bool checkClase(const char *name);
  // clase must lie in [0, getNClases()).
  std::string strClase(int clase);
  int getNClases();
  int getNoneKey();
  int getMaxPrimitives();
  void setMaxPrimitives(int n);

  // Client symbol text -> class name; empty text (and a warning) if unknown.
  std::string getSymbolEncoding(std::string text);
  // Loads "text class" token pairs into symEncodings.
  void setSymbolEncodings(const char *text);

  // Symbol classes at which a long expression may be split left to right.
  bool ltr_split_symbols(int clase);
  bool ltr_split_arrow_symbol(int clase);
  bool ltr_split_openfence_symbol(int clase);
  bool ltr_split_closefence_symbol(int clase);
  float ltr_split_symbols_prior_score(int clase);
};

#endif
