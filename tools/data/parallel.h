// A parallel loop for the model-building tools.
#ifndef ZORVI_TOOLS_DATA_PARALLEL_H
#define ZORVI_TOOLS_DATA_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tooldata {

// Runs f(i) for i in [0, n) on up to `threads` threads (the caller's among
// them), each i once.
template <class F>
void parallel_for(int n, int threads, F f) {
  std::atomic<int> next(0);
  auto work = [&]() {
    for (int i = next++; i < n; i = next++) f(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::min(threads, n); t++) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace tooldata

#endif
