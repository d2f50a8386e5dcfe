// 15 x 15 pictures of printed candidate symbols.
#include <vector>

#include "math/sample/sample_offline.h"

// Must come before the CImg header, which then builds without any windowing code.
#define cimg_display 0
#include "CImg.h"

using cimg_library::CImg;

void SampleOffline::getRegion(float *out, SegmentHyp *seg) {
  int W = seg->x2 - seg->x1 + 1, H = seg->y2 - seg->y1 + 1;
  std::vector<unsigned char> crop((size_t)W * H);
  std::vector<int> roots;
  for (int k : seg->prims)
    roots.push_back(components[k]->mfset_root);
  for (int r = 0; r < H; r++)
    for (int c = 0; c < W; c++) {
      int x = seg->x1 + c, y = seg->y1 + r;
      unsigned char v = (unsigned char)(getPixel(x, y) & 0xff);
      int root = pixel_sets->find(x, y);
      bool own = false;
      for (int rt : roots)
        if (rt == root) {
          own = true;
          break;
        }
      // A pixel whose set root is not among the segment's components turns white (255), so a
      // neighbour's ink inside the box stays out of the picture.
      crop[(size_t)r * W + c] = own ? v : 255;
    }
  CImg<unsigned char> img(crop.data(), W, H, 1, 1);
  // CImg reads negative sizes as percentages, so -100 keeps the single slice and channel; 5
  // selects cubic interpolation.
  img.resize(15, 15, -100, -100, 5);
  for (int r = 0; r < 15; r++)
    for (int c = 0; c < 15; c++)
      out[r * 15 + c] = (float)img(c, r);
  for (int i = 0; i < 225; i++)
    out[i] = (out[i] - pixel_mean[i]) / pixel_dev[i];
}

void SampleOffline::cimg_scale(unsigned char *in, int w, int h, float *out,
                               int ow, int oh) {
  CImg<unsigned char> img;
  // A null or empty input gives an all-zero picture, while a non-positive output size leaves out
  // untouched.
  if (in && w > 0 && h > 0)
    img.assign(in, w, h, 1, 1);
  if (ow <= 0 || oh <= 0)
    return;
  if (img.is_empty())
    img.assign(ow, oh, 1, 1, 0);
  else
    img.resize(ow, oh, -100, -100, 5);
  for (int y = 0; y < oh; y++)
    for (int x = 0; x < ow; x++)
      out[y * ow + x] = (float)img(x, y);
}
