// The committed printed classifier loads through the printed configuration
// and names simple drawn symbols.
#include <gtest/gtest.h>

#include <lodepng.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "math/sample/sample_offline.h"
#include "math/service/base64.h"
#include "math/service/handconfig_off_printed.h"
#include "math/service/handconfig_online.h"
#include "math/symrec/symrec.h"

namespace {

// A white 80 x 80 picture, black where ink(x, y) holds, as request text.
std::string picture(const std::function<bool(int, int)>& ink) {
  const int w = 80, h = 80;
  // White is 255 and ink 0, one byte a pixel in row order, so pixel (x, y) sits at y * 80 + x.
  std::vector<unsigned char> grey(w * h, 255);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (ink(x, y)) grey[y * w + x] = 0;
  std::vector<unsigned char> png;
  EXPECT_EQ(lodepng::encode(png, grey, w, h, LCT_GREY, 8), 0u);
  return base64_encode(png.data(), (unsigned)png.size());
}

}  // namespace

TEST(ShippedPrintedModel, LoadsAndNamesDrawnSymbols) {
  HandConfigOnline on;
  HandConfigOffPrinted off;
  // The shared resources are taken over before the classifier is asked for; the printed
  // configuration must still answer with one of its own, not the online one.
  off.loadSharedResources(&on);
  SymRec* rec = off.getSymbolClassifier();
  ASSERT_NE(rec, nullptr);
  EXPECT_NE(rec, on.getSymbolClassifier());

  // Both ends count: 15..64 by 28..33 is a bar 50 pixels wide and 6 high.
  auto box = [](int x, int y, int x1, int y1, int x2, int y2) {
    return x >= x1 && x <= x2 && y >= y1 && y <= y2;
  };
  struct Case {
    std::function<bool(int, int)> ink;
    std::set<std::string> accepted;
  } cases[] = {
      {[&](int x, int y) { return box(x, y, 15, 28, 64, 33) || box(x, y, 15, 46, 64, 51); },
       {"equal"}},
      {[&](int x, int y) { return box(x, y, 15, 37, 64, 42) || box(x, y, 37, 15, 42, 64); },
       {"+"}},
      {[](int x, int y) {
         // A ring about (40, 40) between radii 18 and 24. Its shape alone cannot tell "o", "O" and
         // "0" apart, so each of them is accepted.
         double d = std::hypot(x - 40.0, y - 40.0);
         return d >= 18 && d <= 24;
       },
       {"o", "O", "0"}},
  };
  for (const Case& c : cases) {
    std::string text = picture(c.ink);
    SampleOffline s(text.c_str());
    std::vector<int> all;
    // The whole picture is one hypothesis. "=" has two separate bars, and leaving one out would
    // ask about a lone bar.
    for (int i = 0; i < s.nPrimitives(); i++) all.push_back(i);
    int classes[10];
    float probs[10];
    rec->clasificar(&s, &all, 10, classes, probs);
    // Entry 0 is read as the best answer, and its class number is turned into a name by the same
    // printed configuration.
    EXPECT_GT(probs[0], 0.0f);
    EXPECT_LE(probs[0], 1.0f);
    std::string top = off.strClase(classes[0]);
    EXPECT_TRUE(c.accepted.count(top)) << "answered " << top << " for " << *c.accepted.begin();
  }
}
