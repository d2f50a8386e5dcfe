// Writes the small test network of htr_test_graph.h as a graph JSON and a
// parameter list, for a worker build that embeds it.
//   htr_make_test_net JSON_OUT PARAMS_OUT CLASSES INK_CLASS
#include "tests/text/htr_test_graph.h"

#include <cstdio>
#include <cstdlib>
#include <string>

static bool writeFile(const char *path, const std::string &bytes) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: htr_make_test_net JSON_OUT PARAMS_OUT CLASSES INK_CLASS\n");
    return 2;
  }
  const int classes = std::atoi(argv[3]), inkClass = std::atoi(argv[4]);
  if (classes < 2 || inkClass < 1 || inkClass >= classes) return 2;
  if (!writeFile(argv[1], htrtest::pooledGraphJson(classes)) ||
      !writeFile(argv[2], htrtest::pooledGraphParams(classes, inkClass)))
    return 1;
  return 0;
}
