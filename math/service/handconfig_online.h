// Configuration for online ink: its parameter values, and the owner of every
// model built from the embedded resources.
#ifndef ZORVI_HANDCONFIG_ONLINE_H
#define ZORVI_HANDCONFIG_ONLINE_H

#include "math/service/handconfig.h"

class HandConfigOnline : public HandConfig {
public:
  HandConfigOnline();
  virtual ~HandConfigOnline();

  // Grammar of the restricted mode "quorvinta"; null until runResources.
  Grammar *restrictedGrammar;

  // Builds every model whose pointer is still null.
  void runResources();
  // The restricted grammar for a "quorvinta" sample, else the main grammar.
  // Hides HandConfig::getGrammar; recognition never calls it.
  Grammar *getGrammar(Sample *sample);
};

#endif
