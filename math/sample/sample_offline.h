// The sample of a printed-image request: a PNG decoded to grey, doubled when
// small, binarised, and split into 8-connected ink components.
#ifndef ZORVI_SAMPLE_OFFLINE_H
#define ZORVI_SAMPLE_OFFLINE_H

#include <map>
#include <string>
#include <vector>

#include "math/sample/connected_component.h"
#include "math/sample/mfset.h"
#include "math/sample/sample.h"
#include "math/sample/segmenthyp.h"

class SampleOffline : public Sample {
public:
  std::vector<ConnectedComponent *> components;
  MFSET *pixel_sets;
  std::map<int, int> root_to_component;
  float pixel_mean[225];
  float pixel_dev[225];

  // Largest image, in pixels after doubling, that is decoded at all.
  static const long long kMaxPixels;
  // Reading limits: an image of more components, or more ink pixels in its
  // components, stops being read there and the sample is left without
  // components (over_limit).
  static const int kMaxComponents;
  static const long long kMaxComponentPoints;
  // Points the components hand the distance matrix in all: past it the
  // largest components hand a thinned outline (choose_distance_points).
  static const long long kDistancePoints;

  explicit SampleOffline(const char *text);
  // The same with the region statistics given as text (two times 225
  // numbers) instead of the embedded resource.
  SampleOffline(const char *text, const char *statistics);
  ~SampleOffline() override;

  void load_offline_sample(const char *text);
  void load_image(const char *text);
  void image_preprocessing(std::vector<unsigned char> &image);
  void otsu(std::vector<unsigned char> &image);

  bool not_visible(int a, int b, Punto *p, Punto *q) override;
  Primitive *getPrimitive(int i) override;
  int nPrimitives() override;
  float getAVGpoints() override;
  float baseline_projection_mean(bool *flags) override;
  float primitive_distance(int a, int b) override;
  void print() override;
  std::string getSampleType() override;

  ConnectedComponent *getConnectedComponent(int i);
  int getCCid(int x, int y);

  // 15 x 15 standardised picture of a candidate symbol.
  void getRegion(float *out, SegmentHyp *seg);
  void cimg_scale(unsigned char *in, int w, int h, float *out, int ow, int oh);

  void median_filter3x3(std::vector<unsigned char> &image);
  void median_filter5x5(std::vector<unsigned char> &image);
  void median_filterGeneral(std::vector<unsigned char> &image, int w, int h);

private:
  void load_statistics(const char *statistics);
  void refuse();
  void choose_distance_points();
};

void printMatrix(std::vector<unsigned char> &bytes);

#endif
