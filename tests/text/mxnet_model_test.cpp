/*
 * Builds MXNetModel objects in-process and checks the label list, the best-path decoder, full
 * recognition and the fatal exits. The graph and parameters are generated so that ink in an
 * 8-column block selects one chosen class, which makes the expected text and score computable by
 * hand. makeModel joins them with a label list; classify then takes an HTRsample through the
 * network and leaves one row of class values per frame in output. ctc_best_path is also tested
 * alone on hand-written frames.
 */
#include "text/mxnet_model.h"

#include "platform/resource.h"
#include "tests/text/htr_test_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

ZORVI_RESOURCE(htrmodel_dict);

namespace {

// The index is the class number; class 0 is the blank, which has no line in the embedded list. The
// quote is held as two characters, backslash and quote, so recognized text can go into a JSON
// string as it is.
const std::vector<std::string> kLabels = {
    "",  "!", " ", "#", "\\\"", "%", "'", "&", ")", "(", "+", "-", ",", "/", ".", "1", "0", "3", "2", "5", "4",
    "7", "6", "9", "8", ";",    ":", "?", "A", "C", "B", "E", "D", "G", "F", "I", "H", "K", "J", "M", "L", "O",
    "N", "Q", "P", "S", "R",    "U", "T", "W", "V", "Y", "X", "[", "Z", "]", "_", "a", "c", "b", "e", "d", "g",
    "f", "i", "h", "k", "j",    "m", "l", "o", "n", "q", "p", "s", "r", "u", "t", "w", "v", "y", "x", "z", "~"};

// json and params are destroyed on return while the model lives on, so callers depend on the
// constructor being done with both buffers.
std::unique_ptr<MXNetModel> makeModel(int classes, int inkClass, const char *dict, int dictLen) {
  const std::string json = htrtest::pooledGraphJson(classes);
  const std::string params = htrtest::pooledGraphParams(classes, inkClass);
  return std::unique_ptr<MXNetModel>(
      new MXNetModel(json.c_str(), params.data(), static_cast<int>(params.size()), dict, dictLen));
}

std::unique_ptr<MXNetModel> embeddedDictModel(int inkClass) {
  return makeModel(84, inkClass, res_htrmodel_dict, static_cast<int>(res_htrmodel_dict_size));
}

TEST(HtrLabelList, EmbeddedListIsTheClassOrder) {
  // 82 labels of one byte, one of two bytes and 83 line ends make 84 + 83 = 167.
  EXPECT_EQ(res_htrmodel_dict_size, 167u);
  std::unique_ptr<MXNetModel> m = embeddedDictModel(1);
  EXPECT_EQ(m->dictionary, kLabels);
}

TEST(HtrLabelList, LineVariantsGiveTheSameEntries) {
  std::unique_ptr<MXNetModel> m = embeddedDictModel(1);
  const std::vector<std::string> want = {"", "a", "\\\"", "bc"};
  // Empty lines add no entry, a last line without a line end still counts, and a carriage return
  // is dropped without ending the line, so b\rc reads as bc.
  const std::string texts[] = {"a\n\\\"\nbc\n", "a\n\\\"\nbc", "\na\n\n\\\"\n\n\nbc\n\n", "a\r\n\\\"\r\nb\rc\r\n",
                               "\r\na\r\n\\\"\nbc"};
  for (const std::string &t : texts) {
    m->load_dictionary(t.data(), static_cast<int>(t.size()));
    EXPECT_EQ(m->dictionary, want) << t;
  }
  // Only the given length counts.
  m->load_dictionary("x\ny\nz\n", 3);
  EXPECT_EQ(m->dictionary, (std::vector<std::string>{"", "x", "y"}));
}

struct DecodeCase {
  const char *name;
  std::vector<std::vector<float>> frames; // over the classes blank, a, b
  std::string text;
  double score;
};

TEST(HtrDecoding, BestPathTextAndScore) {
  const std::vector<std::string> dict = {"", "a", "b"};
  // The score is the geometric mean of the winning values of the frames that emit a label, or 1 if
  // none does. In the first case .7, .5 and .5 emit, giving the cube root of .175, about .56; the
  // repeats at .6 and .8 do not count.
  const std::vector<DecodeCase> cases = {
      {"repeats merge, a blank splits them",
       {{.8f, .1f, .1f}, {.2f, .7f, .1f}, {.1f, .6f, .3f}, {.5f, .4f, .1f}, {.3f, .5f, .2f}, {.2f, .3f, .5f},
        {.1f, .1f, .8f}},
       "aab",
       std::cbrt(double(.7f * .5f * .5f))},
      {"only blanks", {{.9f, .05f, .05f}, {.6f, .3f, .1f}}, "", 1.0},
      {"no frames", {}, "", 1.0},
      {"first of equal values wins", {{.4f, .4f, .2f}, {.1f, .45f, .45f}}, "a", .45},
      {"a label change emits without a blank", {{0, .9f, .1f}, {0, .2f, .8f}}, "ab", std::sqrt(double(.9f * .8f))},
      {"frame without a positive value emits nothing but splits repeats",
       {{0, .9f, .1f}, {0, 0, 0}, {-1, -2, -3}, {0, .6f, 0}},
       "aa",
       std::sqrt(double(.9f * .6f))},
      {"NaN is never the best", {{NAN, .3f, .2f}, {.1f, NAN, .7f}}, "ab", std::sqrt(double(.3f * .7f))},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    for (const auto &f : c.frames) out.insert(out.end(), f.begin(), f.end());
    std::string text = "stale";
    const float score = ctc_best_path(out, static_cast<int>(c.frames.size()), dict, &text);
    EXPECT_EQ(text, c.text);
    EXPECT_FLOAT_EQ(score, static_cast<float>(c.score));
  }
}

TEST(HtrDecoding, NeverReadsPastTheOutput) {
  const std::vector<std::string> dict = {"", "a", "b"};
  const std::vector<float> out = {0, 1, 0, 0, 0, 1, 0}; // two whole frames and a stray value
  std::string text;
  // Five frames of three classes would take 15 values; with 7 the decoder has to stop after the
  // second frame.
  EXPECT_FLOAT_EQ(ctc_best_path(out, 5, dict, &text), 1.0f);
  EXPECT_EQ(text, "ab");
}

TEST(HtrModel, ClassifiesThroughTheNetwork) {
  std::unique_ptr<MXNetModel> m = embeddedDictModel(57); // "a"
  // exp(13) / (exp(13) + exp(10) + 82), about .9524. "aa" scores the same as "a", since the mean
  // of equal values is that value.
  const float pInk = static_cast<float>(htrtest::inkProbability(84));
  struct Case {
    const char *ink;
    std::string text;
  } cases[] = {
      {"[]", ""},
      {"[[[0,0],[10,0]]]", "a"},
      {"[[[0,0],[10,0]],[[30,0],[40,0]]]", "aa"},
      {"[[[0,0],[10,0]],[[30,0],[40,0]]]", "aa"}, // the same again: nothing carried over
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ink);
    HTRsample s(c.ink);
    std::string text = "stale";
    float score = -1;
    m->classify(&s, &text, &score);
    EXPECT_EQ(text, c.text);
    EXPECT_NEAR(score, c.text.empty() ? 1.0 : pInk, 1e-5);
    EXPECT_EQ(m->output.size(), 250u * 84u);
  }
  HTRsample s("[[[0,0],[10,0]]]");
  std::string text;
  float score;
  m->classify(&s, &text, &score);
  EXPECT_NEAR(m->output[57], pInk, 1e-5);                                 // frame 0, class "a"
  EXPECT_NEAR(m->output[249 * 84], htrtest::blankProbability(84), 1e-5); // last frame, blank
}

TEST(HtrModelDeathTest, FatalConditions) {
  // In this style the child starts the test program anew instead of going on from a fork, which
  // would copy just the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // the layer's worker threads
  const std::string dict(res_htrmodel_dict, res_htrmodel_dict_size);
  EXPECT_EXIT(makeModel(84, 1, "\n\r\n\n", 4), testing::ExitedWithCode(255), "^Error loading dictionary\n$");
  EXPECT_EXIT(
      {
        const std::string params = htrtest::pooledGraphParams(84, 1);
        MXNetModel m("{\"nodes\": [", params.data(), static_cast<int>(params.size()), dict.data(),
                     static_cast<int>(dict.size()));
      },
      testing::ExitedWithCode(255), "^Error creating model\n$");
  EXPECT_EXIT(
      {
        // Parameters cut short.
        const std::string json = htrtest::pooledGraphJson(84);
        const std::string params = htrtest::pooledGraphParams(84, 1);
        MXNetModel m(json.c_str(), params.data(), static_cast<int>(params.size()) - 1, dict.data(),
                     static_cast<int>(dict.size()));
      },
      testing::ExitedWithCode(255), "^Error creating model\n$");
  // The network has 85 classes against 84 list entries, so its output is larger than the labels
  // allow for.
  EXPECT_EXIT(
      {
        std::unique_ptr<MXNetModel> m = makeModel(85, 1, dict.data(), static_cast<int>(dict.size()));
        HTRsample s("[[[1,2]]]");
        std::string text;
        float score;
        m->classify(&s, &text, &score);
      },
      testing::ExitedWithCode(255), "^Error: unexpected output dimensions\n$");
}

} // namespace
