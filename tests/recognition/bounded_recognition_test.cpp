// Recognitions that would run for minutes, through the running worker: an
// "interrupt" written while one runs is answered at once, and the work
// budget ends an oversized one with the warning answer. Inputs are generated
// (bench/recognition/worst_cases.h); the time bounds are loose, for slow
// machines (the benchmark bench_worst_cases measures the tight ones).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/recognition/worker_session.h"
#include "bench/recognition/worst_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kInterrupted[] = "{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}";
const char kIncomplete[] = "{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"]";

// Sanitizer builds run many times slower: the bounds grow with them.
#if defined(__SANITIZE_ADDRESS__)
const double kSlow = 20;
#else
const double kSlow = 1;
#endif

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class BoundedRecognition : public ::testing::Test {
protected:
  void SetUp() override {
    std::string line;
    ASSERT_TRUE(w.start(ZORVIHAND_BIN, "/dev/null") && w.send("{}\n") &&
                w.read_line(&line, (int)(60000 * kSlow)));
  }
  // A small expression is still recognised normally afterwards.
  void expect_serves() {
    std::string line;
    ASSERT_TRUE(w.send(workersession::ink_request("[[[0,0],[0,40]],[[20,20],[40,20]]]")));
    ASSERT_TRUE(w.read_line(&line, (int)(30000 * kSlow)));
    EXPECT_NE(line.find("\"mathml\""), std::string::npos) << line;
  }
  workersession::Session w;
};

TEST_F(BoundedRecognition, InterruptWhileRunning) {
  // 60 bars sharing columns: one CYK region of 60 primitives, seconds of
  // parsing; the interrupt comes while it runs.
  const std::string request = worstcases::ink_request(worstcases::bars(60));
  for (int delayMs : {300, 1000}) {
    SCOPED_TRACE(delayMs);
    ASSERT_TRUE(w.send(request));
    std::string line;
    ASSERT_FALSE(w.read_line(&line, delayMs)) << "answered before the interrupt: " << line;
    Clock::time_point t = Clock::now();
    ASSERT_TRUE(w.send("{\"interrupt\": \"\"}\n"));
    ASSERT_TRUE(w.read_line(&line, (int)(10000 * kSlow)));
    EXPECT_EQ(line, kInterrupted);
    EXPECT_LT(seconds_since(t), 3.0 * kSlow);
    expect_serves();
  }
}

TEST_F(BoundedRecognition, BudgetEndsWithTheWarningAnswer) {
  struct Case {
    const char *name;
    worstcases::Ink ink;
  } cases[] = {
      // Hundreds of candidate symbol sets in a small area.
      {"400 two-point strokes in 40x40", worstcases::dense(400)},
      // One region far too large for the CYK loop.
      {"300 bars sharing columns", worstcases::bars(300)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point t = Clock::now();
    std::string line;
    ASSERT_TRUE(w.send(worstcases::ink_request(c.ink)));
    ASSERT_TRUE(w.read_line(&line, (int)(60000 * kSlow)));
    EXPECT_EQ(line.find(kIncomplete), 0u) << line;
    EXPECT_LT(seconds_since(t), 30.0 * kSlow);
  }
  expect_serves();
}

} // namespace
