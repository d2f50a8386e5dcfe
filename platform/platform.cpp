/*
 * Implements the process and thread layer on POSIX calls. Creating a mutex or starting a thread
 * reports failure through its return value, never by throwing, and two atomic flags can force that
 * failure before anything is allocated. A new thread gets its entry and argument in a heap record
 * whose ownership passes to it once the start succeeds.
 */
#include "platform/platform.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace platform {

struct Mutex {
  pthread_mutex_t m;
};

static std::atomic<bool> g_fail_mutex{false};
static std::atomic<bool> g_fail_thread{false};

void fail_mutex_create(bool fail) { g_fail_mutex = fail; }
void fail_thread_start(bool fail) { g_fail_thread = fail; }

Mutex *mutex_create() {
  if (g_fail_mutex) return nullptr;
  Mutex *mx = new (std::nothrow) Mutex;
  if (!mx) return nullptr;
  if (pthread_mutex_init(&mx->m, nullptr) != 0) {
    delete mx;
    return nullptr;
  }
  return mx;
}

void mutex_lock(Mutex *m) { pthread_mutex_lock(&m->m); }
void mutex_unlock(Mutex *m) { pthread_mutex_unlock(&m->m); }

void mutex_destroy(Mutex *m) {
  if (!m) return;
  pthread_mutex_destroy(&m->m);
  delete m;
}

namespace {
struct Start {
  ThreadEntry entry;
  void *arg;
};

void *trampoline(void *p) {
  // Copied and freed before the entry runs, so the record is released even if the entry never
  // returns.
  Start s = *static_cast<Start *>(p);
  delete static_cast<Start *>(p);
  s.entry(s.arg);
  return nullptr;
}
} // namespace

bool thread_start_detached(ThreadEntry entry, void *arg) {
  if (g_fail_thread) return false;
  Start *s = new (std::nothrow) Start{entry, arg};
  if (!s) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete s;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, trampoline, s);
  pthread_attr_destroy(&attr);
  // The trampoline never ran, so the record still belongs to this function.
  if (rc != 0) {
    delete s;
    return false;
  }
  return true;
}

void sleep_ms(unsigned ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep stores the remaining time in ts, so the retry sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void lower_priority() {
  // Below normal: a few steps nicer than the default.
  errno = 0;
  int cur = getpriority(PRIO_PROCESS, 0);
  // A priority of -1 is a valid result, so only errno reveals a failure.
  if (errno != 0) cur = 0;
  if (cur < 5) setpriority(PRIO_PROCESS, 0, 5);
}

void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

} // namespace platform
