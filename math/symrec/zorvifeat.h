// Online symbol features: 300 standardised values of a candidate symbol
// (global shape, surroundings, direction and orientation histograms,
// crossings, ink density and sampled points) for the online classifier.
#ifndef ZORVI_ZORVIFEAT_H
#define ZORVI_ZORVIFEAT_H

#include <vector>

#include "math/sample/segmenthyp.h"

class Sample;

struct intPoint {
  int x;
  int y;
  intPoint() : x(0), y(0) {}
  intPoint(int px, int py) : x(px), y(py) {}
};

typedef std::vector<std::vector<intPoint>> GridStrokes;

class ZORVIfeatures {
public:
  static const int kNFeatures = 300;
  // Gap filling on the grid stops past this many points per candidate (only
  // absurd ink, such as a stroke zig-zagging across the whole grid thousands
  // of times, gets there); the ink's own points are kept.
  static const long long kMaxGridPoints = 1LL << 22;

  float mean[kNFeatures];
  float sd[kNFeatures];

  // Statistics from the embedded resource.
  ZORVIfeatures();
  // Statistics text: 300 means, then 300 standard deviations. A deviation of
  // 0 (or a missing number) ends the process with a message.
  explicit ZORVIfeatures(const char *statistics);

  int getNFeatures();
  // 236 for "angle", 172 for "orien"; any other name ends the process.
  int getNFeatures(const char *subset);
  // The standardised vector of the candidate into out[0..299]. The sample
  // needs its reference size and distances.
  void getZORVIfeat(Sample *sample, SegmentHyp *seg, float *out);
  // The raw (unstandardised) vector; what getZORVIfeat standardises.
  void computeRaw(Sample *sample, SegmentHyp *seg, std::vector<float> *vec);
  void getFeatSubset(const float *in, const char *subset, float *out);

  // Blocks, each appended to vec.
  void compute_global(Sample *sample, SegmentHyp *seg, std::vector<float> *vec);
  void compute_context(Sample *sample, SegmentHyp *seg, int k,
                       std::vector<float> *vec);
  void compute_online(GridStrokes &strokes, int nStrokes, int E, bool orientation,
                      std::vector<float> *vec);
  void compute_online(GridStrokes &strokes, int nStrokes, int gridW, int gridH,
                      bool orientation, std::vector<float> *vec);
  void compute_crossings(GridStrokes &strokes, int nStrokes, int E, int gridH,
                         std::vector<float> *vec);
  void compute_offline(GridStrokes &strokes, int nStrokes, int E, int gridH,
                       std::vector<float> *vec);
  void compute_sequential(GridStrokes &strokes, int nStrokes, int E, int gridH,
                          std::vector<float> *vec);

  // Appends the integer points strictly between p and q.
  void interpolate(intPoint p, intPoint q, std::vector<intPoint> *stroke);
  // Local line direction (or orientation) in degrees at point i of stroke s.
  float compute_angle(GridStrokes &strokes, int s, int i, bool orientation);
  // Maps the candidate's working points into a gridW x gridH grid.
  void prepare_data(GridStrokes *strokes, Sample *sample, SegmentHyp *seg, int W,
                    int H, int gridW, int gridH);
  // Width of the grid for a W x H candidate box.
  static int gridWidth(int W, int H);

  int gridPosition(int g, int l, int b);
  long long mypow(long long a, int n);
  float geometric_moment(Sample *sample, SegmentHyp *seg, int p, int q);
  float central_moment(Sample *sample, SegmentHyp *seg, int p, int q, float cx,
                       float cy);
  float compute_curvature(GridStrokes &strokes, int s, int i);
  float compute_length(Sample *sample, SegmentHyp *seg);

private:
  void load(const char *statistics);
};

#endif
