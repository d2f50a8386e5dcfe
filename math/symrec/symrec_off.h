// Printed symbol classifier: the candidate's 15 x 15 region through one
// network, answered best first.
#ifndef ZORVI_SYMREC_OFF_H
#define ZORVI_SYMREC_OFF_H

#include <vector>

#include "math/symrec/symrec.h"

class HandConfigOffPrinted;
class SampleOffline;

class SymRecOffPrinted : public SymRec {
public:
  static const int kNInputs = 225;

  fann *ann;

  // The network from the embedded resource.
  SymRecOffPrinted(const char *clasmapText, HandConfigOffPrinted *config);
  // The same with the network given as text.
  SymRecOffPrinted(const char *clasmapText, HandConfig *config, const char *netText);
  ~SymRecOffPrinted() override;

  void morph2semantic(ClassProb *pairs, int n) override;
  void clasificar(Sample *sample, int prim, int nbest, int *classes,
                  float *probs) override;
  void clasificar(Sample *sample, const std::vector<int> *prims, int nbest,
                  int *classes, float *probs) override;

  void classify(SampleOffline *sample, SegmentHyp *seg, int nbest, int *classes,
                float *probs);

private:
  void build(const char *netText);
};

#endif
