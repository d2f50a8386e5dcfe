// Writer-disjoint train/validation split shared by every trainer.
#ifndef ZORVI_TOOLDATA_SPLIT_H
#define ZORVI_TOOLDATA_SPLIT_H

#include <cstdint>
#include <string>

namespace tooldata {

constexpr uint64_t kSplitSeed = 20261216;
constexpr double kValidationShare = 0.1;

// Whether a writer's expressions are held out for validation. A pure function
// of (writer, seed, share): every trainer, on any subset of the data, puts a
// writer on the same side, and no writer is on both sides. About `share` of
// all writers are held out.
bool is_validation_writer(const std::string& writer,
                          uint64_t seed = kSplitSeed,
                          double share = kValidationShare);

// Whether a training writer is held out for choosing settings (a trainer's
// --hold-out SHARE): the same test under the next seed, so every trainer
// leaves out the same writers. False for a share of 0.
inline bool is_tuning_writer(const std::string& writer, double share) {
  return is_validation_writer(writer, kSplitSeed + 1, share);
}

// 64-bit hash of a writer id under a seed (FNV-1a, then a final mix).
uint64_t writer_hash(const std::string& writer, uint64_t seed);

}  // namespace tooldata

#endif
