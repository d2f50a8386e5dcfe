// The one-argument constructor over the embedded counts; built only when the
// resource res_trigrams exists.
#include "math/grammar/trigrams.h"

#include "platform/resource.h"

ZORVI_RESOURCE(trigrams);

TriGrams::TriGrams(HandConfig *cfg) {
  init(cfg);
  loadModel(res_trigrams);
}
