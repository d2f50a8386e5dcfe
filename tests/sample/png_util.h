// Grey images for the printed-sample tests, as the base64 PNG text a request
// carries.
#ifndef ZORVI_TESTS_PNG_UTIL_H
#define ZORVI_TESTS_PNG_UTIL_H

#include <lodepng.h>

#include <string>
#include <vector>

#include "math/service/base64.h"

struct Grey {
  int w, h;
  std::vector<unsigned char> px;
  Grey(int w_, int h_, unsigned char v = 255) : w(w_), h(h_), px((size_t)w_ * h_, v) {}
  unsigned char &at(int x, int y) { return px[(size_t)y * w + x]; }
  void rect(int x1, int y1, int x2, int y2, unsigned char v) {
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++)
        at(x, y) = v;
  }
};

inline std::string pngBase64(const Grey &g) {
  std::vector<unsigned char> png;
  lodepng::encode(png, g.px, (unsigned)g.w, (unsigned)g.h, LCT_GREY, 8);
  return base64_encode(png.data(), (unsigned)png.size());
}

// A PNG that is only a signature, a header claiming w x h and an end chunk.
inline std::string pngHeaderOnly(unsigned w, unsigned h) {
  std::vector<unsigned char> p = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [&p](unsigned v) {
    for (int s = 24; s >= 0; s -= 8)
      p.push_back((unsigned char)(v >> s));
  };
  auto chunk = [&](const char *type, std::vector<unsigned char> data) {
    be32((unsigned)data.size());
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    p.insert(p.end(), body.begin(), body.end());
    be32(lodepng_crc32(body.data(), body.size()));
  };
  std::vector<unsigned char> ihdr;
  for (unsigned v : {w, h})
    for (int s = 24; s >= 0; s -= 8)
      ihdr.push_back((unsigned char)(v >> s));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0}); // 8-bit grey
  chunk("IHDR", ihdr);
  chunk("IEND", {});
  return base64_encode(p.data(), (unsigned)p.size());
}

// Statistics text: 225 means then 225 deviations.
inline std::string statistics(float mean, float dev) {
  std::string s;
  for (int i = 0; i < 450; i++)
    s += std::to_string(i < 225 ? mean : dev) + " ";
  return s;
}

#endif
