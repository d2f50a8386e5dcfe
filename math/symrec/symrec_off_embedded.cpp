// The printed classifier's network compiled into the program.
#include "math/service/handconfig_off_printed.h"
#include "math/symrec/symrec_off.h"
#include "platform/resource.h"

ZORVI_RESOURCE(ann_off_printed);

SymRecOffPrinted::SymRecOffPrinted(const char *clasmapText, HandConfigOffPrinted *cfg)
    : SymRec(clasmapText, cfg), ann(nullptr) {
  build(res_ann_off_printed);
}
