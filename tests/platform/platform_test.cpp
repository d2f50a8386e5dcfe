/*
 * Checks embedded resource bytes against known contents and exercises the platform layer's
 * threads, mutexes and sleep, switching each forced failure off again afterwards. The detached
 * thread reports through an atomic counter that the test polls.
 */
#include "platform/platform.h"
#include "platform/resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

ZORVI_RESOURCE(fixture_text);
ZORVI_RESOURCE(fixture_blob);

TEST(Embed, TextAndBinaryBytesAreExactAndNulTerminated) {
  // Eight characters, a newline and eight more make 17; the size leaves out the terminating NUL.
  ASSERT_EQ(res_fixture_text_size, 17u);
  EXPECT_EQ(std::string(res_fixture_text, res_fixture_text_size), "line one\nline two");
  EXPECT_EQ(res_fixture_text[res_fixture_text_size], '\0');

  const unsigned char want[] = {0x00, 0x01, 0xff, 0x00, 'z'};
  ASSERT_EQ(res_fixture_blob_size, sizeof want);
  EXPECT_EQ(std::memcmp(res_fixture_blob, want, sizeof want), 0);
}

static std::atomic<int> g_ran{0};
static unsigned bump(void *arg) {
  g_ran += *static_cast<int *>(arg);
  return 0;
}

TEST(Platform, DetachedThreadRunsAndFailureIsReported) {
  // Static because a detached thread cannot be joined and could outlive the test body.
  static int three = 3;
  ASSERT_TRUE(platform::thread_start_detached(bump, &three));
  // Gives the thread at least a second, in 5 ms steps, before the check fails.
  for (int i = 0; i < 200 && g_ran.load() == 0; ++i) platform::sleep_ms(5);
  EXPECT_EQ(g_ran.load(), 3);

  platform::fail_thread_start(true);
  EXPECT_FALSE(platform::thread_start_detached(bump, &three));
  platform::fail_thread_start(false);

  platform::fail_mutex_create(true);
  EXPECT_EQ(platform::mutex_create(), nullptr);
  platform::fail_mutex_create(false);
  platform::Mutex *m = platform::mutex_create();
  ASSERT_NE(m, nullptr);
  platform::mutex_lock(m);
  platform::mutex_unlock(m);
  platform::mutex_destroy(m);
}

TEST(Platform, SleepWaitsAtLeastTheTime) {
  auto t0 = std::chrono::steady_clock::now();
  platform::sleep_ms(30);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 30);
}
