/*
 * Starts the set id at -1, then stores and returns it unchanged.
 */
#include "math/sample/connected_component.h"

ConnectedComponent::ConnectedComponent() : mfset_root(-1) {}

void ConnectedComponent::set_mfset_id(int r) { mfset_root = r; }

int ConnectedComponent::get_mfset_id() { return mfset_root; }
