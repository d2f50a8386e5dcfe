// The feature library as a training script loads it: dlopen and the plain C
// symbol, giving the same image as the worker's own sample code.
#include "text/htr_features.h"
#include "text/htr_sample.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <vector>

namespace {

typedef int (*FeaturesFn)(const char *, float *, int, int, int, int);

class HtrFeatures : public testing::Test {
protected:
  void SetUp() override {
    lib = dlopen(ZORVI_HTRFEAT_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    fn = reinterpret_cast<FeaturesFn>(dlsym(lib, "zorvi_htr_features"));
    ASSERT_NE(fn, nullptr) << dlerror();
  }
  void TearDown() override {
    if (lib) dlclose(lib);
  }
  void *lib = nullptr;
  FeaturesFn fn = nullptr;
};

TEST_F(HtrFeatures, SameImageAsTheWorker) {
  const char *ink = "[[[10,20],[14,25],[30,22],[31,40]],[[50,20],[45,38]]]";
  const size_t n = static_cast<size_t>(ZORVI_HTR_CHANNELS) * ZORVI_HTR_HEIGHT * ZORVI_HTR_WIDTH;
  std::vector<float> viaLib(n, NAN), viaSample(n, NAN);
  const int e = fn(ink, viaLib.data(), ZORVI_HTR_WIDTH, ZORVI_HTR_HEIGHT, ZORVI_HTR_ORDER, ZORVI_HTR_DELTA);
  HTRsample s(ink);
  s.path_signature(viaSample.data(), ZORVI_HTR_ORDER, ZORVI_HTR_DELTA, ZORVI_HTR_WIDTH, ZORVI_HTR_HEIGHT,
                   ZORVI_HTR_HEIGHT);
  EXPECT_EQ(e, s.usedWidth(ZORVI_HTR_WIDTH, ZORVI_HTR_HEIGHT, ZORVI_HTR_HEIGHT));
  // spans 40 x 20, lower than the image: margins 20 / 64, not one unit
  // (which would give trunc(41 / 21 * 64) = 124)
  EXPECT_EQ(e, 127); // trunc(40.3125 / 20.3125 * 64)
  EXPECT_EQ(viaLib, viaSample);
}

TEST_F(HtrFeatures, BadArgumentsWriteNothing) {
  struct Case {
    const char *ink;
    bool image;
    int w, h, order, delta;
  };
  const Case cases[] = {
      {nullptr, true, 8, 6, 2, 5}, {"[[[1,2]]]", false, 8, 6, 2, 5}, {"[[[1,2]]]", true, 0, 6, 2, 5},
      {"[[[1,2]]]", true, 8, 0, 2, 5}, {"[[[1,2]]]", true, 8, 6, 3, 5}, {"[[[1,2]]]", true, 8, 6, -1, 5},
      {"[[[1,2]]]", true, 8, 6, 2, -1}, {"[[[1,2]]]", true, 1 << 30, 1 << 30, 2, 5},
  };
  for (const Case &c : cases) {
    std::vector<float> img(7 * 8 * 6, 7.0f);
    EXPECT_EQ(fn(c.ink, c.image ? img.data() : nullptr, c.w, c.h, c.order, c.delta), -1);
    EXPECT_EQ(img, std::vector<float>(7 * 8 * 6, 7.0f));
  }
}

} // namespace
