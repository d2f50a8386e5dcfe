// Declares a resource embedded by zorvi_embed (cmake/embed.cmake): the bytes
// of the file followed by one NUL, and their count without that NUL.
#ifndef ZORVI_RESOURCE_H
#define ZORVI_RESOURCE_H

#include <cstddef>

#define ZORVI_RESOURCE(name)                 \
  extern "C" const char res_##name[];        \
  extern "C" const unsigned long long res_##name##_size

#endif
