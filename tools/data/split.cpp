#include "tools/data/split.h"

namespace tooldata {

uint64_t writer_hash(const std::string& writer, uint64_t seed) {
  uint64_t h = 14695981039346656037ull ^ seed;
  for (unsigned char c : writer) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // splitmix64 finaliser: spreads nearby ids over the whole range
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

bool is_validation_writer(const std::string& writer, uint64_t seed, double share) {
  if (!(share > 0)) return false;
  if (share >= 1) return true;
  // top 53 bits as a uniform number in [0, 1)
  double u = static_cast<double>(writer_hash(writer, seed) >> 11) * 0x1.0p-53;
  return u < share;
}

}  // namespace tooldata
