/*
 * Checks how a parser outcome becomes the JSON answer text, and how an interrupt acts on a parser
 * object. The text tests fill in outcomes by hand and need no models; the last test loads the
 * resources and parses ink that has no points. Expected answers are whole strings, so key order,
 * spacing and number format are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <string>

#include "math/parser/meparser.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig_online.h"

namespace {

meParser::Outcome outcome(bool interrupted, bool found, bool incomplete, bool templates,
                          float confidence) {
  meParser::Outcome o;
  o.interrupted = interrupted;
  o.found = found;
  o.incomplete = incomplete;
  o.templateSymbols = templates;
  o.mathml = "<math><mi>x</mi></math>";
  o.confidence = confidence;
  return o;
}

// The flags are tested in a fixed order: interrupted comes first, then a missing expression, then
// incomplete, which turns the status into a warning but keeps the result. The score has six
// significant digits and no trailing zeros, so 0.123456789f prints as 0.123457 and 0.0000153f as
// 1.53e-05.
TEST(RecognitionAnswer, OrderOfDecisionAndPieces) {
  const std::string ok = "{\"status\": \"ok\", \"result\": {\"mathml\": \"<math><mi>x</mi></math>\", \"score\": ";
  const std::string warn =
      "{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"], "
      "\"result\": {\"mathml\": \"<math><mi>x</mi></math>\", \"score\": ";
  const std::string interrupted = "{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}";
  const std::string none = "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}";
  struct Case {
    meParser::Outcome o;
    std::string text;
  } cases[] = {
      {outcome(true, true, true, true, 1.0f), interrupted},
      {outcome(true, false, false, false, 0.0f), interrupted},
      {outcome(false, false, true, true, 1.0f), none},
      {outcome(false, true, false, false, 1.0f), ok + "1}}"},
      {outcome(false, true, false, false, 0.5f), ok + "0.5}}"},
      {outcome(false, true, false, false, 0.85f), ok + "0.85}}"},
      {outcome(false, true, false, false, 0.123456789f), ok + "0.123457}}"},
      {outcome(false, true, false, false, 0.0000153f), ok + "1.53e-05}}"},
      {outcome(false, true, false, true, 1.0f), ok + "1, \"info\": \"editor\"}}"},
      {outcome(false, true, true, false, 0.25f), warn + "0.25}}"},
      {outcome(false, true, true, true, 0.25f), warn + "0.25, \"info\": \"editor\"}}"},
  };
  for (const Case &c : cases) EXPECT_EQ(meParser::answer_text(c.o), c.text);
}

// The whole name must match, including case: the longer IncompleteExp is refused although it
// begins with an accepted name.
TEST(RecognitionAnswer, IncompleteNamesAreExact) {
  struct Case {
    const char *name;
    bool incomplete;
  } cases[] = {{"Incomplete", true},   {"MLincomplete", true}, {"IncompleteExp", false},
               {"incomplete", false},  {"MLIncomplete", false}, {"", false}};
  for (const Case &c : cases) EXPECT_EQ(meParser::is_incomplete_name(c.name), c.incomplete) << c.name;
}

TEST(ParserObject, InterruptSetsTheFlag) {
  meParser p;
  EXPECT_FALSE(p.interrupted.load());
  p.interrupt();
  EXPECT_TRUE(p.interrupted.load());
}

TEST(ParserObject, EmptyTableAnswersNoExpressionAndClearsAnEarlyInterrupt) {
  // With every model loaded, so that the parse itself runs on an empty table.
  HandConfigOnline config;
  config.runResources();
  ASSERT_NE(config.getTrigrams(), nullptr);
  const char *inks[] = {"[]", "[[]]", "[[],[]]"};
  for (const char *ink : inks) {
    meParser p;
    SampleOnline sample(ink);
    // An interrupt set before the parse must not reach it: parse_me still answers that no
    // expression was found, replaces the old text in out and leaves the flag false.
    p.interrupt();
    std::string out = "previous";
    p.parse_me(&config, &sample, &out);
    EXPECT_EQ(out, "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}")
        << ink;
    EXPECT_FALSE(p.interrupted.load());
  }
}

} // namespace
