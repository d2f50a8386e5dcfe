// Black-box cases of the "input" requests: the worker builds the ink or
// image sample, writes the debug image, and refuses what it cannot read.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/run_process.h"
#include "tests/sample/pgm.h"
#include "tests/sample/png_util.h"

namespace {

const std::string kBin = ZORVIHAND_BIN;

// The closing line feed ends the request, so several can be joined into one input, as
// RefusedImages does.
std::string request(const std::string &members) { return "{" + members + "}\n"; }

// Adds the quotes but escapes nothing: the text must hold no quote, backslash or control
// character.
std::string jsonText(const std::string &s) { return "\"" + s + "\""; }

// One answer line of the recognition, whatever it recognised.
void expectOneAnswer(const testproc::Result &r) {
  // An ASSERT in a helper returns from the helper alone; the calling test carries on with its own
  // checks.
  ASSERT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  // The first line feed must be the last character, which rules out a second line. The next check
  // looks at the beginning alone and leaves the status value open.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.rfind("{\"status\": ", 0), 0u) << r.out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

TEST(InputProtocol, InkWithRenderWritesAViewableImage) {
  std::string path = testing::TempDir() + "protocol_render.pgm";
  // A file left by an earlier run would hide a worker that writes nothing.
  std::remove(path.c_str());
  testproc::Result r = testproc::run(
      kBin, request("\"input\": \"[[[10,20],[12,25],[15,31]],[[40,20],[40,35]]]\", "
                    "\"render\": " + jsonText(path) + ", \"symbols\": \"x,y\", "
                    "\"structure\": \"Fraction\", \"grammar\": \"quorvinta\""));
  expectOneAnswer(r);
  int w = 0, h = 0;
  std::vector<int> v;
  ASSERT_TRUE(readPgm(path, &w, &h, &v));
  EXPECT_EQ(h, 266);
  EXPECT_GT(w, 10);
  // A blank page could pass the size checks, so at least one black pixel is required as well.
  size_t ink = 0;
  for (int x : v)
    ink += x == 0;
  EXPECT_GT(ink, 0u);
  std::remove(path.c_str());
}

TEST(InputProtocol, UnwritableRenderPathOnlyWarns) {
  testproc::Result r = testproc::run(
      kBin, request("\"input\": \"[[[1,2],[3,4]]]\", \"render\": \"/nonexistent-dir/a.pgm\""));
  // The failed write must cost the request nothing: it is still answered and the exit code stays
  // 0.
  expectOneAnswer(r);
  EXPECT_NE(r.err.find("WARNING: Error creating file '/nonexistent-dir/a.pgm'"),
            std::string::npos);
}

TEST(InputProtocol, PngRequestsReachRecognition) {
  Grey g(64, 40);
  g.rect(5, 5, 20, 8, 0);
  g.rect(30, 5, 33, 30, 0);
  std::string render = testing::TempDir() + "png_render.pgm";
  std::string inkml = testing::TempDir() + "png.inkml";
  // Leftovers have to go first, since the test ends by requiring that neither file exists.
  std::remove(render.c_str());
  std::remove(inkml.c_str());
  testproc::Result r = testproc::run(
      kBin, request("\"input\": " + jsonText(pngBase64(g)) +
                    ", \"input-type\": \"image/png;base64\", \"render\": " + jsonText(render) +
                    ", \"outinkml\": " + jsonText(inkml) + ", \"symbols\": \"x\""));
  expectOneAnswer(r);
  // Debug outputs belong to ink requests only.
  EXPECT_FALSE(exists(render));
  EXPECT_FALSE(exists(inkml));
}

TEST(InputProtocol, RefusedImages) {
  struct Case {
    const char *name;
    std::string base64;
    std::string message;
  } cases[] = {
      {"50000 x 50000", pngHeaderOnly(50000, 50000),
       "Error loading input image: image larger than 4096 x 4096 pixels\n"},
      {"not a png", "aGVsbG8gd29ybGQ=", "Error loading input image: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The refused request stops the worker before the request that follows.
    testproc::Result r = testproc::run(
        kBin, request("\"input\": " + jsonText(c.base64) +
                      ", \"input-type\": \"image/png;base64\"") + request("\"wait\": \"0\""));
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
    // A prefix check: for the text that is no PNG, the rest of the message is left open.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
}

TEST(InputProtocol, HostileInkIsAnsweredWithBoundedMemory) {
  // One stroke that jumps between two distant points. Each round adds 17 characters and two
  // points, which makes about 1.2 million points in 10 MB.
  std::string tenMegabytes;
  tenMegabytes.reserve(10u << 20);
  tenMegabytes = "[[";
  while (tenMegabytes.size() < (10u << 20))
    tenMegabytes += "[0,0],[100000,1],";
  tenMegabytes += "[0,0]]]";
  struct Case {
    const char *name;
    std::string ink;
  } cases[] = {
      {"far point", "[[[0,0],[100000,1]]]"},
      {"40 zeros", "[[[0,0],[1" + std::string(40, '0') + ",1]],[[3,3],[4,4]]]"},
      {"long digit run", "[[[" + std::string(600, '9') + ",0],[1,1]],[[5,5]]]"},
      {"10 MB alternating", tenMegabytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testproc::Result r = testproc::run(kBin, request("\"input\": " + jsonText(c.ink)), 300000);
    expectOneAnswer(r);
  }
  // Largest resident size of any worker run by this test binary.
  struct rusage ru;
  // Covers children that have ended and been waited for, so it is read after the loop. The value
  // is the largest single process, not a sum, and Linux gives it in kB: the bound is 512 MB.
  getrusage(RUSAGE_CHILDREN, &ru);
  EXPECT_LT(ru.ru_maxrss, 512L * 1024) << "kB";
}

} // namespace
