// The online classifier and its feature statistics from the resources
// compiled into the program.
#include "math/service/handconfig_online.h"
#include "math/symrec/symrec_on.h"
#include "math/symrec/zorvifeat.h"
#include "platform/resource.h"

ZORVI_RESOURCE(ann_angle);
ZORVI_RESOURCE(ann_orien);
ZORVI_RESOURCE(ann_mav);
ZORVI_RESOURCE(morph_semantic);
ZORVI_RESOURCE(handwritten_json);

// load ends the program on a missing or zero deviation, so a constructed object can divide by
// them.
ZORVIfeatures::ZORVIfeatures() { load(res_ann_mav); }

SymRecOnlineHandwritten::SymRecOnlineHandwritten(const char *clasmapText,
                                                 HandConfigOnline *cfg)
    : SymRec(clasmapText, cfg), annAngle(nullptr), annOrien(nullptr),
      features(nullptr) {
  // build compares the networks' input counts with the subset sizes from features, so this must
  // come first.
  features = new ZORVIfeatures();
  build(res_ann_angle, res_ann_orien, res_morph_semantic, res_handwritten_json);
}
