// Requests an attacker could send the workers: each under the 64 MiB request
// limit, each once costing gigabytes, minutes or the process before
// recognition started. Generated here, never stored; shared by the test that
// drives the workers with them and by the benchmark that times them.
#ifndef ZORVI_TESTS_HOSTILE_REQUESTS_H
#define ZORVI_TESTS_HOSTILE_REQUESTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// What a worker answers: the malformed-request answer (and the process
// ends), the answer of an input the worker refuses to read on (zorvihand
// "Could not recognize any expression", zorvihtr the answer of an ink
// without strokes, which is also its answer for a PNG request), or some
// recognition answer.
enum Answer { kMalformed, kRefused, kRecognized };

struct Request {
  const char *name;
  std::string (*make)();
  Answer hand, htr;
};

inline std::string repeat(const std::string &s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++)
    out += s;
  return out;
}

inline std::string base64(const std::vector<unsigned char> &in) {
  static const char *k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = (uint32_t)in[i] << 16;
    if (i + 1 < in.size()) v |= (uint32_t)in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[v & 63] : '=';
  }
  return out;
}

// An 8-bit grey PNG of w x h pixels, pixel(x, y) in 0..255, its image data
// in stored (uncompressed) deflate blocks: quick to make at any size.
template <typename Pixel>
std::vector<unsigned char> png(uint32_t w, uint32_t h, Pixel pixel) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [](std::vector<unsigned char> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back((unsigned char)(x >> s));
  };
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  auto chunk = [&](const char *type, const std::vector<unsigned char> &data) {
    be32(out, (uint32_t)data.size());
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uint32_t c = 0xffffffffu;
    for (size_t i = start; i < out.size(); i++) c = table[(c ^ out[i]) & 0xff] ^ (c >> 8);
    be32(out, c ^ 0xffffffffu);
  };
  std::vector<unsigned char> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  chunk("IHDR", ihdr);

  std::vector<unsigned char> raw;
  raw.reserve((size_t)(w + 1) * h);
  for (uint32_t y = 0; y < h; y++) {
    raw.push_back(0);  // no filter
    for (uint32_t x = 0; x < w; x++) raw.push_back((unsigned char)pixel(x, y));
  }
  std::vector<unsigned char> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < raw.size(); i += 65535) {
    size_t n = raw.size() - i < 65535 ? raw.size() - i : 65535;
    z.push_back(i + n == raw.size() ? 1 : 0);
    z.push_back((unsigned char)(n & 0xff));
    z.push_back((unsigned char)(n >> 8));
    z.push_back((unsigned char)(~n & 0xff));
    z.push_back((unsigned char)((~n >> 8) & 0xff));
    z.insert(z.end(), raw.begin() + (long)i, raw.begin() + (long)(i + n));
    for (size_t j = i; j < i + n; j++) {
      a = (a + raw[j]) % 65521;
      b = (b + a) % 65521;
    }
  }
  be32(z, (b << 16) | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

template <typename Pixel>
std::string pngRequest(uint32_t w, uint32_t h, Pixel pixel) {
  return "{\"input\":\"" + base64(png(w, h, pixel)) + "\",\"input-type\":\"image/png;base64\"}\n";
}

inline std::string inkRequest(const std::string &ink) { return "{\"input\":\"" + ink + "\"}\n"; }

// Ink of n strokes, each the given text, separated by commas.
inline std::string strokes(const std::string &stroke, size_t n) {
  std::string s = repeat(stroke + ",", n);
  s.back() = ']';
  return inkRequest("[" + s);
}

// One stroke of n points jumping between two far corners.
inline std::string zigzag(size_t n) {
  std::string s = repeat("[0,0],[2000,64],", n / 2);
  s.back() = ']';
  return inkRequest("[[" + s + "]");
}

inline std::string noise(uint32_t w, uint32_t h) {
  uint32_t seed = 1;
  return pngRequest(w, h, [&seed](uint32_t, uint32_t) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  });
}

inline const std::vector<Request> &requests() {
  static const std::vector<Request> all = {
      {"nested objects", [] { return repeat("{\"a\":", 60000) + "1}\n"; }, kMalformed,
       kMalformed},
      {"64 MiB of brackets",
       [] { return "{\"input\":" + std::string((64u << 20) - 9, '[') + "\n"; }, kMalformed,
       kMalformed},
      {"5 million string keys",
       [] {
         std::string s = "{";
         for (unsigned i = 0; i < 5000000; i++) s += "\"" + std::to_string(i) + "\":\"\",";
         return s + "\"input\":\"[[[0,0],[10,10]]]\"}\n";
       },
       kRecognized, kRecognized},
      {"7 million one-point strokes", [] { return strokes("[[1,1]]", 7000000); }, kRefused,
       kRefused},
      {"7.8 million one-point strokes", [] { return strokes("[[1,1]]", 7800000); }, kRefused,
       kRefused},
      {"200,000 strokes of 5 points",
       [] { return strokes("[[0,0],[1,1],[2,2],[3,3],[4,4]]", 200000); }, kRefused, kRefused},
      {"zig-zag of 1 million points", [] { return zigzag(1000000); }, kRecognized,
       kRecognized},
      {"zig-zag of 6.3 million points", [] { return zigzag(6300000); }, kRefused, kRefused},
      {"30 MiB run of digits",
       [] { return inkRequest("[[[" + std::string(30u << 20, '7') + ",1],[2,2]]]"); }, kRecognized,
       kRecognized},
      {"4096 x 4096 isolated dots",
       [] { return pngRequest(4096, 4096, [](uint32_t x, uint32_t y) { return x % 2 || y % 2 ? 255 : 0; }); },
       kRefused, kRefused},
      {"999 filled squares of 80 x 80",
       [] {
         return pngRequest(3840, 3840, [](uint32_t x, uint32_t y) {
           return x % 120 < 80 && y % 120 < 80 && (y / 120) * 32 + x / 120 < 999 ? 0 : 255;
         });
       },
       kRefused, kRefused},
      {"4096 x 4096 random noise", [] { return noise(4096, 4096); }, kRefused,
       kRefused},
      {"4096 x 4096 checkerboard of 2 x 2 blocks",
       [] { return pngRequest(4096, 4096, [](uint32_t x, uint32_t y) { return (x / 2 + y / 2) % 2 ? 255 : 0; }); },
       kRefused, kRefused},
  };
  return all;
}

} // namespace hostile

#endif
