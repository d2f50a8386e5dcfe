#include "math/sample/sample_offline.h"

#include "math/sample/cell_runs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include <lodepng.h>

#include "math/service/base64.h"
#include "platform/platform.h"
#include "platform/resource.h"

ZORVI_RESOURCE(ann_off_printed_mav);

const long long SampleOffline::kMaxPixels = 4096LL * 4096LL;

// The printed renderings of the validation expressions (40 px glyphs) have at
// most 52 components and 27,972 ink pixels. The parser refuses more than 1000
// primitives with the same answer, so numbering stops at the 1001st
// component. 1000 symbols of 100 px glyphs hold about 2 million ink pixels
// (280 per 40 px symbol in the renderings, times 6); the limit refuses the
// images that are mostly ink: random noise or a checkerboard at 4096 x 4096
// (8.4 million) and 999 filled squares of 80 x 80 (6.4 million).
const int SampleOffline::kMaxComponents = 1000;
const long long SampleOffline::kMaxComponentPoints = 2000000;
// The closest-pair search of the distance matrix costs the product of the
// points two components hand it, over every pair: with at most D points in
// all, a matrix costs at most D * D / 2 point pairs (1.25e9 for 50,000). The
// renderings hand at most 9,328 (every third point of components above 10).
const long long SampleOffline::kDistancePoints = 50000;

SampleOffline::SampleOffline(const char *text) : SampleOffline(text, res_ann_off_printed_mav) {}

SampleOffline::SampleOffline(const char *text, const char *statistics)
    : pixel_sets(nullptr) {
  load_statistics(statistics);
  load_offline_sample(text);
}

SampleOffline::~SampleOffline() {
  free_common();
  for (ConnectedComponent *c : components)
    delete c;
  delete pixel_sets;
}

void SampleOffline::load_statistics(const char *statistics) {
  std::istringstream in(statistics ? statistics : "");
  if (!statistics || in.fail()) {
    fprintf(stderr, "Error loading ANN off printed mav file\n");
    platform::exit_now(-1);
  }
  // Entries a short text does not reach stay neutral (mean 0, deviation 1).
  for (int i = 0; i < 225; i++)
    pixel_mean[i] = 0;
  for (int i = 0; i < 225; i++)
    pixel_dev[i] = 1;
  float v;
  for (int i = 0; i < 450 && (in >> v); i++) {
    if (i < 225)
      pixel_mean[i] = v;
    else
      pixel_dev[i - 225] = v;
  }
}

static void image_error(const char *reason) {
  fprintf(stderr, "Error loading input image: %s\n", reason);
  platform::exit_now(-1);
}

void SampleOffline::load_image(const char *text) {
  std::string png = base64_decode(std::string(text));
  const unsigned char *data = (const unsigned char *)png.data();

  // The size is checked from the header before anything is decoded.
  unsigned w = 0, h = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = lodepng_inspect(&w, &h, &state, data, png.size());
  lodepng_state_cleanup(&state);
  if (err)
    image_error(lodepng_error_text(err));
  unsigned long long dw = w, dh = h;
  if (dw <= 255 || dh <= 255) {
    dw *= 2;
    dh *= 2;
  }
  if (dw * dh > (unsigned long long)kMaxPixels)
    image_error("image larger than 4096 x 4096 pixels");

  std::vector<unsigned char> image;
  err = lodepng::decode(image, w, h, data, png.size(), LCT_GREY, 8);
  // The decoder's own allocations fail with this code: the image is not
  // undecodable, the memory is short (the caller answers the request).
  const unsigned kDecoderOutOfMemory = 83;
  if (err == kDecoderOutOfMemory)
    throw std::bad_alloc();
  if (err)
    image_error(lodepng_error_text(err));
  width = (int)w;
  height = (int)h;
  image_preprocessing(image);
  pixels = new int *[height];
  for (int y = 0; y < height; y++) {
    pixels[y] = new int[width];
    const unsigned char *row = &image[(size_t)y * width];
    for (int x = 0; x < width; x++)
      pixels[y][x] = row[x];
  }
}

void SampleOffline::image_preprocessing(std::vector<unsigned char> &image) {
  if (width <= 255 || height <= 255) {
    int W = 2 * width, H = 2 * height;
    std::vector<unsigned char> big((size_t)W * H);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        unsigned char v = image[(size_t)y * width + x];
        size_t o = (size_t)(2 * y) * W + 2 * x;
        big[o] = big[o + 1] = v;
        big[o + W] = big[o + W + 1] = v;
      }
    image.swap(big);
    width = W;
    height = H;
  }
  otsu(image);
}

void SampleOffline::otsu(std::vector<unsigned char> &image) {
  size_t N = (size_t)width * height;
  float hist[256] = {0};
  for (size_t i = 0; i < N; i++)
    hist[image[i]] += 1.0f;
  float p[256], omega[256], mu[256];
  for (int v = 0; v < 256; v++)
    p[v] = (float)((double)hist[v] / (double)N);
  double so = p[0], sm = 0;
  omega[0] = p[0];
  mu[0] = 0;
  for (int k = 1; k < 256; k++) {
    so += p[k];
    sm += (double)k * p[k];
    omega[k] = (float)so;
    mu[k] = (float)sm;
  }
  double muT = mu[255];
  double best = 0;
  int t = 0;
  for (int k = 0; k < 255; k++) {
    double sigma = 0;
    if (omega[k] != 0.0f && omega[k] != 1.0f) {
      double num = muT * omega[k] - mu[k];
      float den = (float)((double)omega[k] * (1.0 - omega[k]));
      sigma = num * num / den;
    }
    if (sigma > best) {
      best = sigma;
      t = k;
    }
  }
  size_t white = 0, black = 0;
  for (size_t i = 0; i < N; i++) {
    if (image[i] > t) {
      image[i] = 255;
      white++;
    } else {
      image[i] = 0;
      black++;
    }
  }
  if (white < black)
    for (size_t i = 0; i < N; i++)
      image[i] = 255 - image[i];
}

void SampleOffline::load_offline_sample(const char *text) {
  load_image(text);
  pixel_sets = new MFSET(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      if (pixels[y][x] > 254)
        continue;
      for (int y2 = y - 1; y2 <= y + 1; y2++)
        for (int x2 = x - 1; x2 <= x + 1; x2++)
          if (y2 >= 0 && y2 < height && x2 >= 0 && x2 < width &&
              pixels[y2][x2] <= 254)
            pixel_sets->merge(x, y, x2, y2);
    }
  int id = 0;
  long long points = 0;
  for (int x = 0; x < width; x++)
    for (int y = 0; y < height; y++) {
      if (pixels[y][x] > 254)
        continue;
      if (++points > kMaxComponentPoints) {
        refuse();
        return;
      }
      int r = pixel_sets->find(x, y);
      auto it = root_to_component.find(r);
      ConnectedComponent *c;
      if (it != root_to_component.end()) {
        c = components[it->second];
        c->x1 = std::min(c->x1, x);
        c->y1 = std::min(c->y1, y);
        c->x2 = std::max(c->x2, x);
        c->y2 = std::max(c->y2, y);
      } else {
        if (id == kMaxComponents) {
          refuse();
          return;
        }
        c = new ConnectedComponent();
        c->x1 = c->x2 = x;
        c->y1 = c->y2 = y;
        c->setId(id);
        c->set_mfset_id(r);
        root_to_component[r] = id;
        components.push_back(c);
        id++;
      }
      c->addPoint(x, y);
    }
  choose_distance_points();
}

void SampleOffline::refuse() {
  over_limit = true;
  for (ConnectedComponent *c : components)
    delete c;
  components.clear();
  root_to_component.clear();
}

// Points the closest-pair search visits in a component of n points when it
// walks all of them (every third of more than 10).
static long long visited(long long n) { return n <= 10 ? n : (n + 2) / 3; }

// While the components visit at most kDistancePoints in all, each keeps
// every (every third) point. Otherwise every component visiting more than a
// share m, the largest that keeps the total within the budget, hands its
// outline pixels instead, every k-th of them so that at most m are left. The
// closest point of a component to anything outside it is an outline pixel (a
// step from an inner pixel towards the other point stays inside), so the
// outline alone gives the same closest distance as every pixel; thinning it
// keeps points spread along the point order (column by column).
void SampleOffline::choose_distance_points() {
  long long total = 0, most = 0;
  for (ConnectedComponent *c : components) {
    total += visited(c->getNpuntos());
    most = std::max(most, visited(c->getNpuntos()));
  }
  if (total <= kDistancePoints)
    return;
  long long lo = 0, hi = most;  // the share: largest m with sum(min(v, m)) <= budget
  while (lo < hi) {
    long long m = (lo + hi + 1) / 2, sum = 0;
    for (ConnectedComponent *c : components)
      sum += std::min(visited(c->getNpuntos()), m);
    if (sum <= kDistancePoints)
      lo = m;
    else
      hi = m - 1;
  }
  const long long share = std::max(lo, 1LL);
  for (ConnectedComponent *c : components) {
    if (visited(c->getNpuntos()) <= share)
      continue;
    std::vector<Punto> outline;
    for (const Punto &p : c->points) {
      int x = (int)p.x, y = (int)p.y;
      bool inner = x > 0 && y > 0 && x < width - 1 && y < height - 1;
      for (int dy = -1; inner && dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (pixels[y + dy][x + dx] > 254) {
            inner = false;
            break;
          }
      if (!inner)
        outline.push_back(p);
    }
    size_t k = (outline.size() + share - 1) / share;
    c->distance_points.clear();
    for (size_t i = 0; i < outline.size(); i += k)
      c->distance_points.push_back(outline[i]);
  }
}

bool SampleOffline::not_visible(int a, int b, Punto *p, Punto *q) {
  float dx = (float)(int)(q->x - p->x);
  float dy = (float)(int)(q->y - p->y);
  int ra = components[a]->mfset_root, rb = components[b]->mfset_root;
  // The positions along the segment, each the last one plus a step in float.
  static const std::vector<float> steps = [] {
    std::vector<float> v;
    float t = 0;
    do {
      v.push_back(t);
      t = (float)(t + 0.0003125);
    } while (!(t >= 1));
    return v;
  }();
  return for_each_cell_run(
      (int)steps.size(),
      [&](int k, int *x, int *y) {
        *x = (int)((double)p->x + (double)steps[k] * dx + 0.5);
        *y = (int)((double)p->y + (double)steps[k] * dy + 0.5);
      },
      [&](int x, int y) {
        if (pixels[y][x] > 254)
          return false;
        int r = pixel_sets->find(x, y);
        return r != ra && r != rb;
      });
}

Primitive *SampleOffline::getPrimitive(int i) { return components[i]; }

ConnectedComponent *SampleOffline::getConnectedComponent(int i) { return components[i]; }

int SampleOffline::nPrimitives() { return (int)components.size(); }

float SampleOffline::getAVGpoints() {
  int total = 0;
  for (ConnectedComponent *c : components)
    total += c->getNpuntos();
  return (float)total / (float)components.size();
}

float SampleOffline::baseline_projection_mean(bool *flags) {
  float sum = 0;
  int count = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      if (pixels[y][x] > 254)
        continue;
      auto it = root_to_component.find(pixel_sets->find(x, y));
      if (it != root_to_component.end() && flags[it->second]) {
        sum += (float)y;
        count++;
      }
    }
  return sum / (float)count;
}

float SampleOffline::primitive_distance(int a, int b) {
  return visible_min_distance(a, b);
}

void SampleOffline::print() {
  printf("Offline Sample with %d primitives\n", nPrimitives());
}

std::string SampleOffline::getSampleType() { return "OFFLINE_PRINTED"; }

int SampleOffline::getCCid(int x, int y) {
  auto it = root_to_component.find(pixel_sets->find(x, y));
  return it == root_to_component.end() ? -1 : it->second;
}

void printMatrix(std::vector<unsigned char> &bytes) {
  for (unsigned char b : bytes)
    fprintf(stderr, "%d ", b);
  fprintf(stderr, "\n");
}

// Replaces the pixels of centres [c0, c1] x [r0, r1] by the value of the
// given rank in the window of w x h whose top-left corner lies (w/2, h/2)
// before the centre; windows see the values already replaced.
static void median_window(std::vector<unsigned char> &image, int width,
                          int height, int w, int h, int c0, int c1, int r0,
                          int r1, int rank) {
  if (w <= 0 || h <= 0 || width <= 0 || height <= 0 ||
      image.size() < (size_t)width * height)
    return;
  std::vector<std::vector<unsigned char>> rows(height);
  for (int y = 0; y < height; y++)
    rows[y].assign(image.begin() + (size_t)y * width,
                   image.begin() + (size_t)(y + 1) * width);
  std::vector<unsigned char> win((size_t)w * h);
  for (int y = std::max(r0, h / 2); y <= r1 && y - h / 2 + h <= height; y++)
    for (int x = std::max(c0, w / 2); x <= c1 && x - w / 2 + w <= width; x++) {
      size_t k = 0;
      for (int dy = 0; dy < h; dy++)
        for (int dx = 0; dx < w; dx++)
          win[k++] = rows[y - h / 2 + dy][x - w / 2 + dx];
      std::nth_element(win.begin(), win.begin() + rank, win.end());
      rows[y][x] = win[rank];
    }
  for (int y = 0; y < height; y++)
    std::copy(rows[y].begin(), rows[y].end(), image.begin() + (size_t)y * width);
}

void SampleOffline::median_filter3x3(std::vector<unsigned char> &image) {
  median_window(image, width, height, 3, 3, 1, width - 2, 1, height - 2, 4);
}

void SampleOffline::median_filter5x5(std::vector<unsigned char> &image) {
  median_window(image, width, height, 5, 5, 3, width - 3, 3, height - 3, 12);
}

void SampleOffline::median_filterGeneral(std::vector<unsigned char> &image, int w,
                                         int h) {
  median_window(image, width, height, w, h, w / 2, width - w / 2 - 1, h / 2,
                height - h / 2 - 1, w * h / 2);
}
