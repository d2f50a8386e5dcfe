// Each worker, under a 1 GB address-space limit, answers every hostile
// request with a defined answer line, stays below 400 MB resident and within
// a loose time, and serves the request after it (unless the answer is the
// malformed-request one, which ends the process with status -1).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/recognition/worker_session.h"
#include "tests/common/hostile_requests.h"

namespace {

const unsigned long long kAddressLimit = 1000000ULL * 1024;  // ulimit -v 1000000
const long kPeakLimitKb = 400L * 1024;
// The answers take under 2 s on an idle machine; a slow, busy CI machine
// gets a wide margin.
const double kSlowMachineSeconds = 30;

const std::string kMalformedAnswer =
    "{\"status\": \"error\", \"errors\": [\"Error processing input request\"]}";
const std::string kNoExpression =
    "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}";
const std::string kNormalInk = "{\"input\":\"[[[0,0],[10,10]],[[0,10],[10,0]]]\"}\n";

struct Worker {
  const char *name;
  const char *path;
  bool hand;
};
const Worker kWorkers[] = {{"zorvihand", ZORVIHAND_BIN, true}, {"zorvihtr", ZORVIHTR_BIN, false}};

bool startsWith(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

class HostileRequest : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(HostileRequest, DefinedAnswerBoundedMemoryAndTime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit the address-space limit";
#endif
  const Worker &w = kWorkers[std::get<0>(GetParam())];
  const hostile::Request &req = hostile::requests()[std::get<1>(GetParam())];
  const hostile::Answer expected = w.hand ? req.hand : req.htr;
  const std::string request = req.make();

  workersession::Session s;
  ASSERT_TRUE(s.start(w.path, "/dev/null", kAddressLimit));
  std::string line;
  // The worker's answer for an ink without strokes, and a first sign of life.
  ASSERT_TRUE(s.send("{\"input\":\"[]\"}\n"));
  ASSERT_TRUE(s.read_line(&line, 60000));
  const std::string refused = w.hand ? kNoExpression : line;

  ASSERT_TRUE(s.reset_peak());
  auto t0 = std::chrono::steady_clock::now();
  s.send(request);  // a worker that refuses the request may stop reading it
  bool answered = s.read_line(&line, 120000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(answered) << "no answer line";
  EXPECT_LT(seconds, kSlowMachineSeconds);

  switch (expected) {
  case hostile::kMalformed:
    EXPECT_EQ(line, kMalformedAnswer);
    EXPECT_FALSE(s.read_line(&line, 10000)) << "after the malformed answer: " << line;
    ASSERT_TRUE(s.ended(10000));
    EXPECT_TRUE(WIFEXITED(s.status()) && WEXITSTATUS(s.status()) == 255) << s.status();
    break;
  case hostile::kRefused:
    EXPECT_EQ(line, refused);
    break;
  case hostile::kRecognized:
    EXPECT_TRUE(startsWith(line, w.hand ? "{\"status\": " : "{\"status\": \"ok\", \"result\": {\"text\": "))
        << line;
    EXPECT_NE(line, kMalformedAnswer);
    break;
  }
  long peak = s.alive() ? s.peak_kb() : s.life_peak_kb();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakLimitKb) << "kB";

  if (expected != hostile::kMalformed) {
    ASSERT_TRUE(s.send(kNormalInk));
    ASSERT_TRUE(s.read_line(&line, 60000));
    EXPECT_TRUE(startsWith(line, "{\"status\": \"ok\"")) << line;
  }
  s.finish(10000);
}

std::string caseName(const testing::TestParamInfo<std::tuple<int, int>> &info) {
  std::string name = std::string(kWorkers[std::get<0>(info.param)].name) + "_" +
                     hostile::requests()[std::get<1>(info.param)].name;
  for (char &c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(BothWorkers, HostileRequest,
                         testing::Combine(testing::Range(0, 2),
                                          testing::Range(0, (int)hostile::requests().size())),
                         caseName);

}  // namespace

namespace {

long statusKb(pid_t pid, const char *key) {
  std::string path = "/proc/" + std::to_string(pid) + "/status", line;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[256];
  long kb = -1;
  while (fgets(buf, sizeof buf, f))
    if (!strncmp(buf, key, strlen(key))) kb = atol(buf + strlen(key));
  fclose(f);
  return kb;
}

// Memory that runs out while a sample is built: the request is answered as
// one that found nothing, and the worker serves on. The limit is put on the
// running worker once it is warm, with room to read the request (its text
// takes about 66 MB of address space) but not to build its sample (the
// decoded image alone takes about 190 MB).
TEST(AllocationFailure, ASampleTheMemoryCannotHoldIsAnsweredAndTheWorkerServesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  workersession::Session s;
  ASSERT_TRUE(s.start(ZORVIHAND_BIN, "/dev/null"));
  std::string line;
  ASSERT_TRUE(s.send(kNormalInk));
  ASSERT_TRUE(s.read_line(&line, 60000));
  ASSERT_TRUE(startsWith(line, "{\"status\": \"ok\"")) << line;
  long vm = statusKb(s.pid(), "VmSize:");
  ASSERT_GT(vm, 0);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = (rlim_t)(vm + 120 * 1024) * 1024;
  ASSERT_EQ(prlimit(s.pid(), RLIMIT_AS, &lim, nullptr), 0);

  // A 4096 x 4096 page with one bar on it.
  ASSERT_TRUE(s.send(hostile::pngRequest(4096, 4096, [](uint32_t x, uint32_t y) {
    return x >= 100 && x < 400 && y >= 100 && y < 120 ? 0 : 255;
  })));
  ASSERT_TRUE(s.read_line(&line, 60000));
  EXPECT_EQ(line, kNoExpression);
  ASSERT_TRUE(s.send(kNormalInk));
  ASSERT_TRUE(s.read_line(&line, 60000));
  EXPECT_TRUE(startsWith(line, "{\"status\": \"ok\"")) << line;
  s.finish(10000);
}

}  // namespace
