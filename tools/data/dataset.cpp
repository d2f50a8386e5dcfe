/*
 * Loads a folder of expressions into a Dataset, sending each readable file to train or validation
 * by its writer and each unreadable one to failures, and can later carve a tuning set out of
 * train.
 */
#include "tools/data/dataset.h"

namespace tooldata {

std::string expression_dir() { return data_dir() + "/crohme-train/inkml"; }

bool load_dataset(const std::string& dir, Dataset* out, uint64_t seed, double share) {
  *out = Dataset();
  std::vector<std::string> files = list_inkml_files(dir);
  for (const std::string& path : files) {
    Expression e;
    std::string err;
    if (!read_inkml_file(path, &e, &err)) {
      out->failures.push_back(path.substr(path.find_last_of('/') + 1) + ": " + err);
      continue;
    }
    if (is_validation_writer(e.writer, seed, share)) {
      out->validation.push_back(std::move(e));
    } else {
      out->train.push_back(std::move(e));
    }
  }
  // Files that all fail to read still give true; the caller finds the reasons in failures.
  return !files.empty();
}

void hold_out_tuning_writers(Dataset* d, double share) {
  std::vector<Expression> rest;
  d->validation.clear();
  for (Expression& e : d->train)
    (is_tuning_writer(e.writer, share) ? d->validation : rest).push_back(std::move(e));
  d->train = std::move(rest);
}

}  // namespace tooldata
