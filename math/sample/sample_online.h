// The sample of an ink request: strokes normalised to a height of 256 units,
// interpolated, smoothed and rendered into a grey image with a stroke map.
#ifndef ZORVI_SAMPLE_ONLINE_H
#define ZORVI_SAMPLE_ONLINE_H

#include <cstdio>
#include <string>
#include <vector>

#include "math/sample/sample.h"
#include "math/sample/stroke.h"

class Grammar;
class Hypothesis;

class SampleOnline : public Sample {
public:
  std::vector<Stroke *> strokes;
  struct {
    int x1, y1, x2, y2;
  } ink_box;
  int **stroke_ids;
  char *inkml_path;
  std::string ui_annotation;

  // Bounds on the work one ink text can cause (raw coordinates are clamped
  // by the stroke reader): the x extent after normalisation is capped at
  // kMaxExtent units (the ink is compressed horizontally beyond an aspect of
  // 128:1); the working points of all strokes together are capped at
  // kMaxWorkingPoints: past it the gap filling inserts points at a coarser
  // step, and ink that alone has more points keeps every k-th point of each
  // stroke without gap filling; the rendered width is capped at
  // kMaxImageWidth + 10 columns.
  static const float kMaxExtent;
  static const long long kMaxWorkingPoints;
  static const int kMaxImageWidth;

  // Reading limits: ink of more strokes (with points) or more points (as
  // read, repeats included) stops being read there, and the sample is left
  // without strokes (over_limit).
  static const int kMaxStrokes;
  static const long long kMaxInkPoints;

  explicit SampleOnline(const char *text);
  ~SampleOnline() override;

  void loadJSONstring(const char *text);

  bool not_visible(int a, int b, Punto *p, Punto *q) override;
  Primitive *getPrimitive(int i) override;
  int nPrimitives() override;
  float getAVGpoints() override;
  float baseline_projection_mean(bool *flags) override;
  float primitive_distance(int i, int j) override;
  void print() override;
  std::string getSampleType() override;

  Stroke *getStroke(int i);

  // Renders the current working points again; the caller owns the image.
  int **render(int *w, int *h);
  void linea(int **image, Punto *p, Punto *q, int id);
  void linea_pbm(int *image, Punto *p, Punto *q, int ignored, int rowLength);

  // InkML record of a result (written by the grammar side's writers).
  void set_out_inkml(const char *path);
  void printInkML(Grammar *grammar, Hypothesis *root);
  void printSymRecInkML(Hypothesis *h, FILE *file, int *counter);

private:
  void normalise();
  // Steps shared by the constructor and render: ink box, image size, image
  // and stroke map, drawing.
  int **draw(int ***ids, int *w, int *h);
  void cellOf(const Punto *p, int *row, int *col);
  void block(int **image, int **ids, int r, int q, int id, int w, int h);
};

#endif
