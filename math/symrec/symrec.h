// Symbol classifier interface: the class map naming every network output,
// the morph table, the shared network step and the n-best answer.
#ifndef ZORVI_SYMREC_H
#define ZORVI_SYMREC_H

#include <map>
#include <utility>
#include <vector>

#include "math/sample/segmenthyp.h"

class HandConfig;
class Sample;
struct fann;

// One classifier answer entry: probability first, then the class index.
typedef std::pair<float, int> ClassProb;

class SymRec {
public:
  HandConfig *config;
  std::vector<int> clasmap;
  std::map<int, std::vector<std::pair<int, float>>> morphMap;
  int nOutputs;

  // Reads the class map (white-space separated class names, one per network
  // output). A name missing from the class table ends the process.
  SymRec(const char *clasmapText, HandConfig *config);

  // Rewrites n pairs from network classes to answer classes, in place.
  virtual void morph2semantic(ClassProb *pairs, int n) = 0;
  virtual ~SymRec();
  // Both fill nbest entries of classes/probs, best first; entries without an
  // answer hold class 0 and probability 0.
  virtual void clasificar(Sample *sample, int prim, int nbest, int *classes,
                          float *probs) = 0;
  virtual void clasificar(Sample *sample, const std::vector<int> *prims,
                          int nbest, int *classes, float *probs) = 0;

  // Runs the network on input and leaves in out[0 .. nOutputs-1] the answer
  // pairs after the morph step and the restriction factor, best first.
  void ANNclassification(Sample *sample, fann *net, const float *input,
                         ClassProb *out);

  // The candidate record of a primitive list: the list in order and the
  // union of the primitives' boxes.
  static void buildSegment(Sample *sample, const std::vector<int> *prims,
                           SegmentHyp *seg);
  // Descending (probability, class index): ties go to the larger class.
  static void sortBestFirst(ClassProb *pairs, int n);

private:
  SymRec(const SymRec &) = delete;
  SymRec &operator=(const SymRec &) = delete;
};

#endif
