// One line of online handwriting and its path-signature image, the input of
// the text-line network.
#ifndef ZORVI_TEXT_HTR_SAMPLE_H
#define ZORVI_TEXT_HTR_SAMPLE_H

#include "text/htr_stroke.h"

#include <vector>

class HTRsample {
public:
  // Strokes in input order, owned.
  std::vector<HTRstroke *> strokes;
  // Box of all points; a sample without points keeps the start values
  // (largest finite float and its negative).
  float minX, minY, maxX, maxY;
  // True when the ink passed a reading limit: reading stopped there and the
  // sample was left without strokes, so it is answered as an ink without
  // strokes.
  bool overLimit = false;

  // Reading limits: strokes, and points as read (repeats included).
  static const int kMaxStrokes;
  static const long long kMaxPoints;
  // Drawing budget of the image: points plus the pixels drawn between them.
  // Past it the segments are drawn at a coarser step; ink whose points alone
  // pass it keeps every k-th point of each stroke (and its last) and draws
  // no segments.
  static const long long kMaxDrawn;

  // Reads the strokes of the ink text (NUL-terminated), then sets the box.
  explicit HTRsample(const char *ink);
  ~HTRsample();
  HTRsample(const HTRsample &) = delete;
  HTRsample &operator=(const HTRsample &) = delete;

  // Appends one stroke per stroke found in the ink text.
  void loadJSONstring(const char *ink);

  int nStrokes() const { return static_cast<int>(strokes.size()); }
  HTRstroke *getStroke(int i) { return strokes[i]; }

  // Number of image planes for a signature order (0, 1, 2), or 0 for any
  // other order.
  static int signatureChannels(int order);

  // What the drawing adds to each side of the box before scaling it to the
  // image: one unit, or for ink lower than lowInk units (lowInk > 0) the
  // ink's height over lowInk, so that such ink draws as if it were scaled up
  // to lowInk units: a line sent in any units below that draws the same
  // image. Ink of no height keeps the one unit.
  double margin(double lowInk) const;

  // Columns the line may occupy in an image of that size: the box's aspect
  // ratio (margins included) times the height, at most the width. Columns
  // from usedWidth - 1 on stay zero.
  int usedWidth(int width, int height, double lowInk = 0) const;

  // How the image keeps within kMaxDrawn for an image of that size: every
  // every-th point of each stroke is drawn (and its last), and every step-th
  // pixel between consecutive points (none when step is 0).
  struct DrawPlan {
    long long every = 1;
    long long step = 1;
  };
  DrawPlan drawPlan(int width, int height, double lowInk = 0) const;

  // Fills image (signatureChannels(order) planes of height rows by width
  // columns, plane after plane, row by row) with the path signature of the
  // ink: pen positions, and for orders 1 and 2 the local direction and its
  // second-order terms over a window of delta points on each side, drawn
  // along every stroke segment, with margin(lowInk). An order other than 0,
  // 1, 2 or a negative delta ends the process with status -1 before
  // anything is written.
  void path_signature(float *image, int order, int delta, int width, int height, double lowInk = 0);

  // Flat index of column x, row y, channel ch.
  static int position(int x, int y, int ch, int width, int height) { return x + width * (y + height * ch); }
};

#endif
