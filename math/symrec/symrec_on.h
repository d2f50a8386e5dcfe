// Online handwritten symbol classifier: hand-font templates first, otherwise
// two networks over the online features, merged through the morph table.
#ifndef ZORVI_SYMREC_ON_H
#define ZORVI_SYMREC_ON_H

#include <vector>

#include "math/symrec/symrec.h"

class HandConfigOnline;
class SampleOnline;
class Stroke;
class ZORVIfeatures;

// One hand-font template: its strokes (raw points as written) and class.
class fontSymbol {
public:
  std::vector<Stroke *> strokes;
  int x1;
  int y1;
  int x2;
  int y2;
  int clase;

  // Parses a stroke list such as [[[225,70],[255,70]]].
  fontSymbol(int clase, const char *strokeList);
  ~fontSymbol();

  // True when the candidate's raw ink matches the template point for point
  // after both are scaled to their boxes and moved to their first points.
  bool checkSymbol(SampleOnline *sample, SegmentHyp *seg);

private:
  fontSymbol(const fontSymbol &) = delete;
  fontSymbol &operator=(const fontSymbol &) = delete;
};

class SymRecOnlineHandwritten : public SymRec {
public:
  fann *annAngle;
  fann *annOrien;
  ZORVIfeatures *features;
  std::vector<fontSymbol *> handFont;

  // Every model from the embedded resources.
  SymRecOnlineHandwritten(const char *clasmapText, HandConfigOnline *config);
  // The same with every resource given as text: the two network texts, the
  // feature statistics, the morph table and the hand font.
  SymRecOnlineHandwritten(const char *clasmapText, HandConfig *config,
                          const char *angleNet, const char *orienNet,
                          const char *featureStats, const char *morphTable,
                          const char *handFont);
  ~SymRecOnlineHandwritten() override;

  void morph2semantic(ClassProb *pairs, int n) override;
  void clasificar(Sample *sample, int prim, int nbest, int *classes,
                  float *probs) override;
  void clasificar(Sample *sample, const std::vector<int> *prims, int nbest,
                  int *classes, float *probs) override;

  void classify(SampleOnline *sample, SegmentHyp *seg, int nbest, int *classes,
                float *probs);

  // Adds f x b[i] to the entry of a with b[i]'s class; returns nOutputs.
  int combineClasres(ClassProb *a, ClassProb *b, float f);
  // The template step alone: one (class, 1.0001) entry per match from index
  // 0 on (room for one per template); true when any template matched.
  bool preClassification(SampleOnline *sample, SegmentHyp *seg, int *classes,
                         float *probs);

private:
  void build(const char *angleNet, const char *orienNet, const char *morphTable,
             const char *handFont);
  // Templates by stroke count, each list in load order.
  std::vector<std::vector<fontSymbol *>> byStrokes;
  // Class indices resolved once: the two split classes, the summing target
  // and the ellipsis classes.
  int c2orz, c9orq, cToppar;
  int cDots, cCdots, cLdots;
  // Morph entry of each class index, or null.
  std::vector<const std::vector<std::pair<int, float>> *> morphOf;
};

#endif
