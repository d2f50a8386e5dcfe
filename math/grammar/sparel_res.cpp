// The constructor over the embedded model and category texts; built only when
// the resources res_sparel_model and res_sparel_cats exist.
#include "math/grammar/sparel.h"

#include "platform/resource.h"

ZORVI_RESOURCE(sparel_model);
ZORVI_RESOURCE(sparel_cats);

SpaRel::SpaRel(HandConfig *cfg, float a, float b, float c, float d, float e) {
  init(cfg, a, b, c, d, e, res_sparel_model, res_sparel_cats);
}
