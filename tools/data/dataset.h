// The handwritten-expression data as every trainer reads it: all expressions
// of a folder, each on its writer's side of the split.
#ifndef ZORVI_TOOLDATA_DATASET_H
#define ZORVI_TOOLDATA_DATASET_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/data/inkml.h"
#include "tools/data/split.h"

namespace tooldata {

struct Dataset {
  std::vector<Expression> train;       // file-name order
  std::vector<Expression> validation;  // file-name order
  std::vector<std::string> failures;   // "file: reason" of unreadable files
};

// The unpacked expression folder: data_dir() + "/crohme-train/inkml".
std::string expression_dir();

// Reads every .inkml file of the folder. False when it holds none.
bool load_dataset(const std::string& dir, Dataset* out, uint64_t seed = kSplitSeed,
                  double share = kValidationShare);

// Moves the training writers held out for choosing settings
// (is_tuning_writer) from train to validation, in place of the validation
// writers, which stay unused; both keep file-name order.
void hold_out_tuning_writers(Dataset* d, double share);

}  // namespace tooldata

#endif
