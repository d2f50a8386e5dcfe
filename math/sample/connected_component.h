// One 8-connected ink component of a printed image.
#ifndef ZORVI_CONNECTED_COMPONENT_H
#define ZORVI_CONNECTED_COMPONENT_H

#include "math/sample/primitive.h"

class ConnectedComponent : public Primitive {
public:
  int mfset_root;

  ConnectedComponent();
  void set_mfset_id(int r);
  int get_mfset_id();
};

#endif
