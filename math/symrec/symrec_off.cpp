/*
 * Classifies printed symbols from a region of the sample. Both clasificar overloads reduce their
 * primitives to a SegmentHyp and hand it to classify, which fetches the 225 inputs, runs
 * ANNclassification and copies out the best answers. The network is loaded and checked once,
 * during construction.
 */
#include "math/symrec/symrec_off.h"

#include <algorithm>
#include <cstdio>

#include "math/fann/fann.h"
#include "math/sample/sample_offline.h"
#include "math/service/handconfig.h"
#include "platform/platform.h"

SymRecOffPrinted::SymRecOffPrinted(const char *clasmapText, HandConfig *cfg,
                                   const char *netText)
    : SymRec(clasmapText, cfg), ann(nullptr) {
  // The base constructor has already counted nOutputs, which build compares with the network.
  build(netText);
}

void SymRecOffPrinted::build(const char *netText) {
  ann = fann_create_from_file(netText);
  if (!ann) {
    fprintf(stderr, "Error loading offline printed symbol classifier\n");
    platform::exit_now(-1);
  }
  int in = (int)fann_get_num_input(ann);
  if (in != kNInputs) {
    fprintf(stderr, "Error: #input of ANN and #features don't match(%d != %d)\n", in,
            kNInputs);
    platform::exit_now(-1);
  }
  if (nOutputs != (int)fann_get_num_output(ann)) {
    fprintf(stderr, "Error: #symbols of ANN and Clasmap don't match\n%d and %u\n",
            nOutputs, fann_get_num_output(ann));
    fflush(stderr);
    platform::exit_now(-1);
  }
}

SymRecOffPrinted::~SymRecOffPrinted() {
  if (ann)
    fann_destroy(ann);
}

// The network's classes already serve as the answer classes, so nothing is rewritten.
void SymRecOffPrinted::morph2semantic(ClassProb *, int) {}

void SymRecOffPrinted::clasificar(Sample *sample, int prim, int nbest, int *classes,
                                  float *probs) {
  std::vector<int> one(1, prim);
  clasificar(sample, &one, nbest, classes, probs);
}

void SymRecOffPrinted::clasificar(Sample *sample, const std::vector<int> *prims,
                                  int nbest, int *classes, float *probs) {
  SegmentHyp seg;
  buildSegment(sample, prims, &seg);
  // The cast is unchecked: the sample passed in must be a SampleOffline.
  classify(static_cast<SampleOffline *>(sample), &seg, nbest, classes, probs);
}

void SymRecOffPrinted::classify(SampleOffline *sample, SegmentHyp *seg, int nbest,
                                int *classes, float *probs) {
  for (int i = 0; i < nbest; i++) {
    classes[i] = 0;
    probs[i] = 0.0f;
  }
  if (seg->prims.empty())
    return;
  int nc = config->getNClases();
  // ANNclassification writes nOutputs pairs, so work must hold at least that many; extra slots
  // keep probability 0 and end the copy loop.
  std::vector<ClassProb> work(std::max(nc, nOutputs));
  for (int i = 0; i < (int)work.size(); i++)
    work[i] = ClassProb(0.0f, i);
  float inputs[kNInputs];
  sample->getRegion(inputs, seg);
  ANNclassification(sample, ann, inputs, work.data());
  for (int i = 0; i < nbest && i < (int)work.size(); i++) {
    // Written as a negation so that NaN stops the loop too; the sort put it after the numbers, and
    // the remaining answers stay 0.
    if (!(work[i].first > 0))
      break;
    classes[i] = work[i].second;
    probs[i] = work[i].first;
  }
}
