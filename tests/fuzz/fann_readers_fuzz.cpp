// Fuzz target for the network library's readers: every input goes to the
// network text reader from memory, the network reader from a file stream and
// the training data reader. A network that loads is also run, copied and
// written, so that what a reader lets through is safe to use.
//
// Built with libFuzzer when the compiler has it (the seeds are written into
// the corpus folder named on the command line when it is empty); otherwise
// with ZORVI_FUZZ_LOOP, a seeded mutation loop of its own with the same
// per-input bounds (1 s, 256 MB).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "math/fann/fann.h"

namespace {

std::string net_text(fann *ann) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fann_save_internal_fd(ann, f, "seed", 0);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  fann_destroy(ann);
  return s;
}

std::vector<std::string> seed_inputs() {
  srand(1);
  std::vector<std::string> seeds;
  seeds.push_back(net_text(fann_create_standard(3, 2, 3, 2)));
  seeds.push_back(net_text(fann_create_shortcut(3, 2, 2, 1)));
  seeds.push_back(net_text(fann_create_sparse(0.5f, 3, 3, 4, 2)));
  fann *scaled = fann_create_standard(2, 2, 1);
  fann_clear_scaling_params(scaled);
  seeds.push_back(net_text(scaled));
  seeds.push_back(
      "FANN_FLO_1.1\n3 0.5 1.0 0 5 3 0.25 0.75\n2 2 2 \n0 0 2 0 2 0 \n"
      "(0 1.5) (1 0.5) (0 -1.0) (1 2.0) \n");
  fann_train_data *d = fann_create_train(3, 2, 1);
  for (unsigned i = 0; i < 3; ++i) {
    d->input[i][0] = 0.5f * i;
    d->input[i][1] = -1.25f;
    d->output[i][0] = static_cast<float>(i);
  }
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fann_save_train_internal_fd(d, f, "seed", 0, 0);
  fclose(f);
  seeds.emplace_back(buf, len);
  free(buf);
  fann_destroy_train(d);
  seeds.push_back("2 0 0\n\n\n\n\n");
  return seeds;
}

// Numbers that stress counts and sizes; the mutations put them in place of
// the numbers of a text.
const char *const kNumbers[] = {"0",          "1",          "-1",         "4294967295",
                                "4294967296", "1000000000", "1073741825", "2147483648",
                                "100000001",  "16400",      "nan",        "1e39"};

// Runs, copies and writes a network that a reader let through.
void use_network(fann *ann) {
  if (ann == nullptr) return;
  std::vector<float> input(ann->num_input, 0.5f);
  fann_run(ann, input.data());
  fann *copy = fann_copy(ann);
  if (copy != nullptr) fann_run(copy, input.data());
  fann_destroy(copy);
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fann_save_internal_fd(ann, f, "fuzz", 0);
  fclose(f);
  free(buf);
  fann_destroy(ann);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fann_set_error_log(nullptr, nullptr);
  std::string text(reinterpret_cast<const char *>(data), size);
  use_network(fann_create_from_file(text.c_str()));
  if (size == 0) return 0;
  FILE *f = fmemopen(const_cast<char *>(text.data()), size, "r");
  if (f != nullptr) {
    use_network(fann_create_from_fd(f, "fuzz"));
    fclose(f);
  }
  f = fmemopen(const_cast<char *>(text.data()), size, "r");
  if (f != nullptr) {
    fann_destroy_train(fann_read_train_from_fd(f, "fuzz"));
    fclose(f);
  }
  return 0;
}

#ifndef ZORVI_FUZZ_LOOP

#include <sys/stat.h>
#include <dirent.h>

namespace {

// Numbers that stress counts and sizes, as a libFuzzer dictionary.
void write_dictionary(const char *path) {
  FILE *f = fopen(path, "r");
  if (f != nullptr) {
    fclose(f);
    return;
  }
  f = fopen(path, "w");
  if (f == nullptr) return;
  for (const char *n : kNumbers) fprintf(f, "\"%s\"\n", n);
  fclose(f);
}

}  // namespace

// Writes the dictionary named by -dict= when it is missing, and the seeds
// into the corpus folder (the first argument that is not a flag) when that
// folder has no inputs yet.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i)
    if (strncmp((*argv)[i], "-dict=", 6) == 0) write_dictionary((*argv)[i] + 6);
  for (int i = 1; i < *argc; ++i) {
    const char *dir = (*argv)[i];
    if (dir[0] == '-') continue;
    mkdir(dir, 0755);
    DIR *d = opendir(dir);
    if (d == nullptr) return 0;
    bool empty = true;
    for (dirent *e; (e = readdir(d)) != nullptr;)
      if (e->d_name[0] != '.') empty = false;
    closedir(d);
    if (!empty) return 0;
    std::vector<std::string> seeds = seed_inputs();
    for (size_t k = 0; k < seeds.size(); ++k) {
      std::string path = std::string(dir) + "/seed" + std::to_string(k);
      FILE *f = fopen(path.c_str(), "wb");
      if (f == nullptr) continue;
      fwrite(seeds[k].data(), 1, seeds[k].size(), f);
      fclose(f);
    }
    return 0;
  }
  return 0;
}

#else  // ZORVI_FUZZ_LOOP

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

namespace {

// Inputs are cut to this length, as libFuzzer's -max_len does.
const size_t kMaxLength = 8192;

struct Rng {
  unsigned long long s;
  unsigned next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>(s >> 33);
  }
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};

std::string mutate(std::string s, const std::vector<std::string> &seeds, Rng &rng) {
  int rounds = 1 + static_cast<int>(rng.below(4));
  for (int r = 0; r < rounds; ++r) {
    size_t at = rng.below(s.size() + 1);
    switch (rng.below(7)) {
    case 0:  // flip a byte
      if (!s.empty()) s[rng.below(s.size())] ^= static_cast<char>(1u << rng.below(8));
      break;
    case 1:  // delete a run
      if (!s.empty()) s.erase(rng.below(s.size()), 1 + rng.below(16));
      break;
    case 2:  // insert a byte
      s.insert(at, 1, static_cast<char>(rng.below(256)));
      break;
    case 3: {  // replace a number by one that stresses counts
      size_t p = s.find_first_of("0123456789", at);
      if (p == std::string::npos) break;
      size_t e = s.find_first_not_of("0123456789.e-+", p);
      s.replace(p, (e == std::string::npos ? s.size() : e) - p, kNumbers[rng.below(sizeof kNumbers / sizeof kNumbers[0])]);
      break;
    }
    case 4: {  // splice in part of another seed
      const std::string &o = seeds[rng.below(seeds.size())];
      size_t p = rng.below(o.size());
      s.insert(at, o.substr(p, rng.below(64)));
      break;
    }
    case 5:  // cut the tail
      s.resize(at);
      break;
    default: {  // duplicate a run
      size_t p = rng.below(s.size());
      s.insert(at, s.substr(p, rng.below(32)));
      break;
    }
    }
  }
  return s;
}

}  // namespace

// Usage: fann_readers_fuzz [seconds] [seed]
// The readers print a line for many refused inputs; standard error is closed
// to them unless ZORVI_FUZZ_VERBOSE is set (a fault still ends the process
// with a failure status; rerun it verbose to see its report).
int main(int argc, char **argv) {
  FILE *report = stderr;
  if (getenv("ZORVI_FUZZ_VERBOSE") == nullptr) {
    int saved = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null_fd >= 0 && dup2(null_fd, 2) >= 0) report = fdopen(saved, "w");
    if (null_fd >= 0) close(null_fd);
  }
  const double seconds = argc > 1 ? atof(argv[1]) : 15.0;
  Rng rng{argc > 2 ? strtoull(argv[2], nullptr, 10) : 1};
  const std::vector<std::string> seeds = seed_inputs();
  std::vector<std::string> pool = seeds;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  unsigned long long runs = 0;
  double slowest = 0.0;
  while (std::chrono::duration<double>(clock::now() - start).count() < seconds) {
    std::string input = runs < seeds.size() ? seeds[runs] : mutate(pool[rng.below(pool.size())], seeds, rng);
    if (input.size() > kMaxLength) input.resize(kMaxLength);
    const auto t0 = clock::now();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    double took = std::chrono::duration<double>(clock::now() - t0).count();
    if (took > slowest) slowest = took;
    if (took > 1.0) {
      fprintf(report, "input %llu took %.2f s (limit 1 s)\n", runs, took);
      return 1;
    }
    if (pool.size() < 4096 && rng.below(8) == 0) pool.push_back(input);
    ++runs;
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const long peak_mb = usage.ru_maxrss / 1024;
  printf("fann readers fuzz: %llu inputs in %.0f s, slowest %.1f ms, peak %ld MB\n", runs,
         seconds, slowest * 1000.0, peak_mb);
  if (peak_mb > 256) {
    fprintf(report, "peak memory %ld MB (limit 256 MB)\n", peak_mb);
    return 1;
  }
  return 0;
}

#endif
