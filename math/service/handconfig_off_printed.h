// Configuration for printed images: its parameter values and its own symbol
// classifier; every other model is borrowed from the online configuration.
#ifndef ZORVI_HANDCONFIG_OFF_PRINTED_H
#define ZORVI_HANDCONFIG_OFF_PRINTED_H

#include "math/service/handconfig.h"

class HandConfigOffPrinted : public HandConfig {
public:
  HandConfigOffPrinted();
  virtual ~HandConfigOffPrinted();

  // Builds the printed-symbol classifier and borrows the other models from
  // other, which must have built them already and must outlive this object.
  void loadSharedResources(HandConfig *other);
};

#endif
