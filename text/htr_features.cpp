/*
 * Validates a C caller's arguments, draws the ink into the caller's image and returns the used
 * width.
 */
#include "text/htr_features.h"

#include "text/htr_sample.h"

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

extern "C" __attribute__((visibility("default"))) int zorvi_htr_features(const char *ink, float *image, int width,
                                                                         int height, int order, int delta) {
  const int d = HTRsample::signatureChannels(order);
  // Order and delta are checked here because path_signature ends the whole process on bad values.
  if (!ink || !image || width < 1 || height < 1 || d == 0 || delta < 0) return -1;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * d > SIZE_MAX / sizeof(float)) return -1;
  if (std::strlen(ink) >= static_cast<size_t>(INT_MAX)) return -1; // the reader indexes with int
  try {
    HTRsample sample(ink);
    sample.path_signature(image, order, delta, width, height, height);
    // Passing height as lowInk in both calls makes the returned width match the drawing.
    return sample.usedWidth(width, height, height);
  } catch (const std::bad_alloc &) {
    return -1; // no exception may cross into a C caller
  }
}
