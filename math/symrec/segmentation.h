// Segmentation model: the probability that the primitives of a cell form one
// symbol of a class, from nine features of their boxes and distances run
// through the network of the class's group.
#ifndef ZORVI_SEGMENTATION_H
#define ZORVI_SEGMENTATION_H

#include <map>
#include <string>
#include <utility>
#include <vector>

class CellCYK;
class HandConfig;
class Sample;
struct fann;

// One group: the suffix of its network resource and its class names.
struct SegmentationGroup {
  const char *suffix;
  std::vector<const char *> names;
};

class SegmentationModel {
public:
  static const int kNGroups = 95;
  static const int kNFeatures = 9;
  // The groups in loading order; id 0 ("other") serves every unnamed class.
  static const std::vector<SegmentationGroup> &groupTable();

  std::map<std::string, int> groups;
  std::map<int, fann *> nets;
  int nextId;

  // The 95 networks from the embedded resources. With a configuration, its
  // class indices are resolved to groups at once.
  explicit SegmentationModel(HandConfig *config = nullptr);
  // The same with the network texts given in group order.
  explicit SegmentationModel(const std::vector<const char *> &netTexts,
                             HandConfig *config = nullptr);
  ~SegmentationModel();

  void loadGroups();
  void loadGroups(const std::vector<const char *> &netTexts);

  // The nine features of the cell's member primitives into out[0..8].
  static void getFeatures(CellCYK *cell, Sample *sample, float *out);
  // Probability for one class.
  float prob(CellCYK *cell, Sample *sample, HandConfig *config, int clase);
  // The same from features computed once per cell with getFeatures.
  float prob(const float *features, HandConfig *config, int clase);

  // Group id of the class (0 when its name is in no group).
  int groupOf(HandConfig *config, int clase);
  // Resolves every class index of the configuration to its group once.
  void resolveClasses(HandConfig *config);
  // The configuration's classes are resolved, so groupOf reads a table.
  bool resolvedFor(HandConfig *config) const;

private:
  void check();
  std::vector<std::pair<HandConfig *, std::vector<int>>> resolved;

  SegmentationModel(const SegmentationModel &) = delete;
  SegmentationModel &operator=(const SegmentationModel &) = delete;
};

#endif
