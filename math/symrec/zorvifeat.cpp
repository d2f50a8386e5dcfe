/*
 * Computes a fixed-length feature vector for a group of strokes and scales it for the networks.
 * The strokes are mapped onto a grid 128 high whose width follows the aspect ratio, gaps between
 * points are filled, and a series of methods appends values to one vector. The order of those
 * calls sets the index of each feature, and both the loaded statistics and the subset copies
 * depend on it.
 */
#include "math/symrec/zorvifeat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "math/sample/primitive.h"
#include "math/sample/sample.h"
#include "platform/platform.h"


ZORVIfeatures::ZORVIfeatures(const char *statistics) { load(statistics); }

void ZORVIfeatures::load(const char *statistics) {
  std::istringstream in{std::string(statistics)};
  if (!in) {
    fprintf(stderr, "Error loading ANN mav file\n");
    platform::exit_now(-1);
  }
  // Extraction past the end of the text leaves a variable untouched, so these zeros let the check
  // below detect a short text. The means come first, so a shortage always reaches the deviations.
  for (int i = 0; i < kNFeatures; i++) {
    mean[i] = 0;
    sd[i] = 0;
  }
  for (int i = 0; i < kNFeatures; i++)
    in >> mean[i];
  for (int i = 0; i < kNFeatures; i++)
    in >> sd[i];
  for (int i = 0; i < kNFeatures; i++)
    if (!(sd[i] != 0)) {
      fprintf(stderr,
              "Error loading ANN mav file: standard deviation of feature %d is 0 "
              "or missing\n",
              i);
      platform::exit_now(-1);
    }
}

int ZORVIfeatures::getNFeatures() { return kNFeatures; }

int ZORVIfeatures::getNFeatures(const char *subset) {
  // The sizes are the sums of the ranges copied by getFeatSubset, 140 + 96 for angle and 12 + 160
  // for orien, and must change with them.
  if (strcmp(subset, "angle") == 0)
    return 236;
  if (strcmp(subset, "orien") == 0)
    return 172;
  fprintf(stderr, "Error: Unexpected subset of ZORVI features (#)\n");
  platform::exit_now(-1);
}

// Both subsets share indices 0 to 11 and 204 to 299. They differ in the histogram between: angle
// takes 12 to 139, with eight angle bins, and orien takes 140 to 203, with four. out needs room
// for the size that getNFeatures reports.
void ZORVIfeatures::getFeatSubset(const float *in, const char *subset, float *out) {
  if (strcmp(subset, "angle") == 0) {
    std::copy(in, in + 140, out);
    std::copy(in + 204, in + 300, out + 140);
  } else if (strcmp(subset, "orien") == 0) {
    std::copy(in, in + 12, out);
    std::copy(in + 140, in + 300, out + 12);
  } else {
    fprintf(stderr, "Error: Unexpected subset of ZORVI features (get)\n");
    platform::exit_now(-1);
  }
}

// Keeps the aspect ratio at height 128: 200 by 100 gives 256. Above a ratio of 5 the width stays
// at 640, and a ratio too small for one column, such as 1 by 200 (0.64), gives 5. H must not be 0.
int ZORVIfeatures::gridWidth(int W, int H) {
  double r = (double)W / H;
  if (r > 5)
    return 640;
  int E = (int)(r * 128);
  return E == 0 ? 5 : E;
}

void ZORVIfeatures::getZORVIfeat(Sample *sample, SegmentHyp *seg, float *out) {
  std::vector<float> vec;
  computeRaw(sample, seg, &vec);
  for (int i = 0; i < kNFeatures; i++)
    out[i] = (float)(((double)vec[i] - mean[i]) / sd[i]);
}

void ZORVIfeatures::computeRaw(Sample *sample, SegmentHyp *seg,
                               std::vector<float> *vec) {
  int W = seg->x2 - seg->x1, H = seg->y2 - seg->y1;
  // An upright or flat candidate has a zero extent; 1 avoids a division by zero, and prepare_data
  // centres the points on an axis of extent 1.
  if (W == 0)
    W = 1;
  if (H == 0)
    H = 1;
  int E = gridWidth(W, H);
  GridStrokes grid;
  prepare_data(&grid, sample, seg, W, H, E, 128);
  int n = (int)grid.size();
  vec->clear();
  vec->reserve(kNFeatures);
  // The calls append 8, 4, 128, 64, 42, 9 and 45 values, 300 together. Reordering them would shift
  // features away from their statistics and subset ranges.
  compute_global(sample, seg, vec);
  compute_context(sample, seg, 3, vec);
  compute_online(grid, n, E, false, vec);
  compute_online(grid, n, E, true, vec);
  compute_crossings(grid, n, E, 128, vec);
  compute_offline(grid, n, E, 128, vec);
  compute_sequential(grid, n, E, 128, vec);
}

// Works in two passes: the first maps the points and adds up how many grid steps the strokes
// cover, the second joins neighbouring points. Pen lifts between strokes are not joined.
void ZORVIfeatures::prepare_data(GridStrokes *strokes, Sample *sample,
                                 SegmentHyp *seg, int W, int H, int gridW,
                                 int gridH) {
  strokes->clear();
  long long total = 0;
  for (int k : seg->prims) {
    Primitive *p = sample->getPrimitive(k);
    strokes->push_back(std::vector<intPoint>());
    std::vector<intPoint> &gs = strokes->back();
    int n = p->getNpuntos();
    for (int i = 0; i < n; i++) {
      Punto *pt = p->get(i);
      // With x1 10, W 100 and gridW 128, a point at 60 becomes 0.5 x 127 = 63.5, cut to 63.
      int X = (int)((double)((int)pt->x - seg->x1) / W * (gridW - 1));
      int Y = (int)((double)((int)pt->y - seg->y1) / H * (gridH - 1));
      if (W == 1)
        X = gridW / 2;
      if (H == 1)
        Y = gridH / 2;
      // Points outside the candidate's box stay on the grid.
      X = std::min(std::max(X, 0), gridW - 1);
      Y = std::min(std::max(Y, 0), gridH - 1);
      gs.push_back(intPoint(X, Y));
      if (i > 0)
        total += std::max(std::abs(X - gs[gs.size() - 2].x), std::abs(Y - gs[gs.size() - 2].y));
    }
  }
  // Past this limit the strokes keep just their mapped points, which bounds memory and time.
  if (total > kMaxGridPoints)
    return;
  for (std::vector<intPoint> &gs : *strokes) {
    std::vector<intPoint> pts;
    pts.swap(gs);
    for (size_t i = 0; i < pts.size(); i++) {
      if (i > 0)
        interpolate(gs.back(), pts[i], &gs);
      gs.push_back(pts[i]);
    }
  }
}

// p has to be a copy, since the caller passes an element of the vector that grows here. Both end
// points are left out: the caller adds them.
void ZORVIfeatures::interpolate(intPoint p, intPoint q, std::vector<intPoint> *stroke) {
  if (p.x == q.x && p.y == q.y)
    return;
  // Stepping along the longer axis leaves no gaps. From (0,0) to (4,2) it adds (1,0), (2,1) and
  // (3,1), the other coordinate being cut to an integer.
  if (std::abs(q.x - p.x) > std::abs(q.y - p.y)) {
    int s = p.x <= q.x ? 1 : -1;
    for (int x = p.x + s; x != q.x; x += s)
      stroke->push_back(intPoint(
          x, (int)(p.y + (double)((q.y - p.y) * (x - p.x)) / (q.x - p.x))));
  } else {
    int s = p.y <= q.y ? 1 : -1;
    for (int y = p.y + s; y != q.y; y += s)
      stroke->push_back(intPoint(
          (int)(p.x + (double)((q.x - p.x) * (y - p.y)) / (q.y - p.y)), y));
  }
}

// Angle of the least-squares line through the window jf..jl of a stroke,
// from the window's integer sums (z = -y).
static float angleFromSums(const std::vector<intPoint> &st, int jf, int jl, long long c,
                           long long Sx, long long Sz, long long Sxx, long long Sxz,
                           bool orientation) {
  // D is zero when the window's points share one x, where no slope exists. The sign then comes
  // from the y order: y grows downward, so ending lower gives -90.
  double D = (double)Sxx - (double)Sx * ((double)Sx / c);
  if (D == 0)
    return st[jl].y >= st[jf].y ? -90.0f : 90.0f;
  double m = ((double)Sxz - (double)Sx * ((double)Sz / c)) / D;
  double b = (double)Sz / c - m * ((double)Sx / c);
  int za = (int)(m * st[jf].x + b), zb = (int)(m * st[jl].x + b);
  // Without orientation the way of writing counts: a level stroke gives 0 rightward and about 180
  // leftward. With it, both give 0.
  if (!orientation)
    return (float)(atan2((double)(zb - za), (double)(st[jl].x - st[jf].x)) * 180.0 /
                   3.1416);
  if (st[jf].x == st[jl].x)
    return 90.0f;
  float t = atanf((float)((double)(zb - za) / (st[jl].x - st[jf].x)));
  return (float)((double)t * 180.0 / 3.1416);
}

float ZORVIfeatures::compute_angle(GridStrokes &strokes, int s, int i,
                                   bool orientation) {
  const std::vector<intPoint> &st = strokes[s];
  int n = (int)st.size();
  int jf = std::max(0, i - 7), jl = std::min(i + 7, n - 1);
  long long c = 0, Sx = 0, Sz = 0, Sxx = 0, Sxz = 0;
  for (int j = jf; j <= jl; j++) {
    long long x = st[j].x, z = -st[j].y;
    c++;
    Sx += x;
    Sz += z;
    Sxx += x * x;
    Sxz += x * z;
  }
  return angleFromSums(st, jf, jl, c, Sx, Sz, Sxx, Sxz, orientation);
}

// compute_angle at every point of a stroke, with running window sums (exact
// integer sums, so the same values; no memory beyond the output).
static void strokeAngles(const std::vector<intPoint> &st, bool orientation,
                         std::vector<float> *out) {
  int n = (int)st.size();
  out->resize(n);
  long long Sx = 0, Sz = 0, Sxx = 0, Sxz = 0;
  auto add = [&](int j, long long sign) {
    long long x = st[j].x, z = -st[j].y;
    Sx += sign * x;
    Sz += sign * z;
    Sxx += sign * x * x;
    Sxz += sign * x * z;
  };
  for (int j = 0; j <= std::min(7, n - 1); j++)
    add(j, 1);
  for (int i = 0; i < n; i++) {
    int jf = std::max(0, i - 7), jl = std::min(i + 7, n - 1);
    (*out)[i] = angleFromSums(st, jf, jl, jl - jf + 1, Sx, Sz, Sxx, Sxz, orientation);
    // Prepares the window for i + 1. Going from 10 to 11, the range 3 to 17 becomes 4 to 18: 18 is
    // added and 3 is removed.
    if (i + 8 <= n - 1)
      add(i + 8, 1);
    if (i - 7 >= 0)
      add(i - 7, -1);
  }
}

// Takes two passes over the raw points, since the deviations need the mean from the first. The
// candidate must hold at least one point, or the mean is undefined.
void ZORVIfeatures::compute_global(Sample *sample, SegmentHyp *seg,
                                   std::vector<float> *vec) {
  int w = seg->x2 - seg->x1 + 1, h = seg->y2 - seg->y1 + 1;
  if (w == 0)
    w = 1;
  if (h == 0)
    h = 1;
  long long N = 0;
  float sx = 0, sy = 0;
  for (int k : seg->prims) {
    Primitive *p = sample->getPrimitive(k);
    for (int i = 0; i < p->getNpuntos(); i++) {
      sx += (float)(int)p->get(i)->x;
      sy += (float)(int)p->get(i)->y;
      N++;
    }
  }
  double mx = (double)sx / N, my = (double)sy / N;
  float dx = 0, dy = 0, dxx = 0, dyy = 0;
  for (int k : seg->prims) {
    Primitive *p = sample->getPrimitive(k);
    for (int i = 0; i < p->getNpuntos(); i++) {
      // Offsets are cut toward zero before summing, so 2.7 counts as 2 and -2.7 as -2. Their mean
      // can therefore differ from zero.
      long long ix = (long long)(p->get(i)->x - mx);
      long long iy = (long long)(p->get(i)->y - my);
      dx += (float)ix;
      dy += (float)iy;
      dxx += (float)(ix * ix);
      dyy += (float)(iy * iy);
    }
  }
  vec->push_back((float)seg->prims.size());
  vec->push_back((float)((double)w / h));
  vec->push_back((float)((mx - seg->x1) / w));
  vec->push_back((float)((my - seg->y1) / h));
  vec->push_back((float)((double)dx / N / w));
  vec->push_back((float)((double)dy / N / h));
  vec->push_back((float)(2 * sqrt((double)dxx / N) / w));
  vec->push_back((float)(2 * sqrt((double)dyy / N) / h));
}

void ZORVIfeatures::compute_context(Sample *sample, SegmentHyp *seg, int k,
                                    std::vector<float> *vec) {
  int w = seg->x2 - seg->x1 + 1, h = seg->y2 - seg->y1 + 1;
  vec->push_back((float)((double)(sample->ref_width + sample->ref_height) / (w + h)));
  long long N = 0;
  for (int q : seg->prims)
    N += sample->getPrimitive(q)->getNpuntos();
  vec->push_back((float)((double)sample->getAVGpoints() / N));

  std::vector<std::pair<float, int>> near;
  for (int q : seg->prims) {
    for (int r : *sample->getDistList(q)) {
      if (std::find(seg->prims.begin(), seg->prims.end(), r) != seg->prims.end())
        continue;
      float d = sample->getDist(q, r);
      if (d < sample->infinite_distance)
        near.push_back(std::make_pair((float)(long long)d, r));
    }
  }
  std::sort(near.begin(), near.end(),
            [](const std::pair<float, int> &a, const std::pair<float, int> &b) {
              if (a.first != b.first)
                return a.first > b.first;
              return a.second > b.second;
            });
  // Without neighbours a ratio of 1 stands for equal size, and the two values keep the later
  // indices in place.
  if (near.empty()) {
    vec->push_back(1.0f);
    vec->push_back(1.0f);
    return;
  }
  int n = std::min(k, (int)near.size());
  float rw = 0, rh = 0;
  for (int i = 0; i < n; i++) {
    Primitive *r = sample->getPrimitive(near[i].second);
    rw += (float)((double)(r->x2 - r->x1 + 1) / w);
    rh += (float)((double)(r->y2 - r->y1 + 1) / h);
  }
  vec->push_back((float)((double)rw / n));
  vec->push_back((float)((double)rh / n));
}

void ZORVIfeatures::compute_online(GridStrokes &strokes, int nStrokes, int E,
                                   bool orientation, std::vector<float> *vec) {
  compute_online(strokes, nStrokes, E, 128, orientation, vec);
}

// Builds a histogram over 4 by 4 nodes and nb angle bins. Each grid point has a weight of 1, split
// between two neighbouring bins and four surrounding nodes, so a small shift or turn changes the
// values gradually.
void ZORVIfeatures::compute_online(GridStrokes &strokes, int nStrokes, int gridW,
                                   int gridH, bool orientation,
                                   std::vector<float> *vec) {
  const int nb = orientation ? 4 : 8;
  // The extra 0.01 keeps p below nb at the largest angle, so u is a valid bin: 360 / 360.01 x 8 is
  // just under 8.
  const double range = orientation ? 180.01 : 360.01;
  const double shift = orientation ? 90 : 180;
  std::vector<float> cells(4 * 4 * nb, 0.0f);
  auto cell = [&](int l, int g, int b) -> float & { return cells[(l * 4 + g) * nb + b]; };
  float cellW = (float)gridW / 3, cellH = (float)gridH / 3;
  long long total = 0;
  std::vector<float> angles;
  for (int s = 0; s < nStrokes; s++) {
    int n = (int)strokes[s].size();
    total += n;
    strokeAngles(strokes[s], orientation, &angles);
    for (int e = 0; e < n; e++) {
      int x = strokes[s][e].x, y = strokes[s][e].y;
      float a = angles[e];
      int g = (int)((double)x / gridW * 3);
      int l = (int)((double)y / gridH * 3);
      float p = (float)(((double)a + shift) / range * nb);
      int u = (int)floor(p);
      double t = 1 - ((double)p - u);
      // The last bin wraps to the first since angles are circular. With eight bins, angle 0 gives
      // p of about 3.9999, so nearly its whole weight goes to bin 4.
      int u2 = (u + 1) % nb;
      // Share of the left node. For gridW 128 a cell is 42.67 wide, and x 64 lies halfway through
      // cell 1, giving 0.5.
      double fx = (cellW - (x - g * (double)cellW)) / cellW;
      double fy = (cellH - (y - l * (double)cellH)) / cellH;
      cell(l, g, u) += (float)(fy * t * fx);
      cell(l, g, u2) += (float)(fy * (1 - t) * fx);
      cell(l + 1, g, u) += (float)((1 - fy) * t * fx);
      cell(l + 1, g, u2) += (float)((1 - fy) * (1 - t) * fx);
      cell(l, g + 1, u) += (float)(fy * t * (1 - fx));
      cell(l, g + 1, u2) += (float)(fy * (1 - t) * (1 - fx));
      cell(l + 1, g + 1, u) += (float)((1 - fy) * t * (1 - fx));
      cell(l + 1, g + 1, u2) += (float)((1 - fy) * (1 - t) * (1 - fx));
    }
  }
  for (float v : cells)
    vec->push_back((float)((double)v / total));
}

void ZORVIfeatures::compute_crossings(GridStrokes &strokes, int nStrokes, int E,
                                      int gridH, std::vector<float> *vec) {
  std::vector<unsigned char> bmp(128 * 128, 0);
  for (int s = 0; s < nStrokes; s++)
    for (const intPoint &pt : strokes[s]) {
      int r = (int)((double)pt.y / gridH * 127), c = (int)((double)pt.x / E * 127);
      bmp[r * 128 + c] = 1;
    }
  // Run starts of every column (scanned top to bottom) and every row
  // (scanned left to right): count, first and last start.
  int colCount[128], colFirst[128], colLast[128];
  int rowCount[128], rowFirst[128], rowLast[128];
  for (int i = 0; i < 128; i++) {
    colCount[i] = rowCount[i] = 0;
    colFirst[i] = rowFirst[i] = -1;
    colLast[i] = rowLast[i] = 128;
  }
  for (int r = 0; r < 128; r++) {
    const unsigned char *row = &bmp[r * 128];
    const unsigned char *above = r > 0 ? &bmp[(r - 1) * 128] : nullptr;
    for (int c = 0; c < 128; c++) {
      if (!row[c])
        continue;
      // A run starts where the cell above is clear; for rows, the cell to the left. A row inked at
      // 10 to 12 and 50 to 60 gives count 2, first 10 and last 50.
      if (!above || !above[c]) {
        if (colCount[c]++ == 0)
          colFirst[c] = r;
        colLast[c] = r;
      }
      if (c == 0 || !row[c - 1]) {
        if (rowCount[r]++ == 0)
          rowFirst[r] = c;
        rowLast[r] = c;
      }
    }
  }
  const int *counts[2] = {colCount, rowCount}, *firsts[2] = {colFirst, rowFirst},
            *lasts[2] = {colLast, rowLast};
  for (int across = 0; across < 2; across++) {
    for (int i = 0; i < 7; i++) {
      // Centres of seven bands: 9, 27 and so on to 118. Each band has 15 lines, and the outermost,
      // 2 to 16 and 111 to 125, still fit, so dividing by 15 gives a true average.
      int ci = (int)((i + 0.5) * 18.285715f);
      float cnt = 0, first = 0, last = 0;
      for (int line = std::max(0, ci - 7); line <= std::min(127, ci + 7); line++) {
        cnt += (float)counts[across][line];
        first += (float)firsts[across][line];
        last += (float)lasts[across][line];
      }
      vec->push_back((float)((double)cnt / 15));
      vec->push_back((float)((double)first / 15 * 0.0078125));
      vec->push_back((float)((double)last / 15 * 0.0078125));
    }
  }
}

// Spreads each grid point over 3 by 3 nodes by closeness, without angles, and divides by the point
// count. At E 128, x 32 gives half to column 0 and half to column 1.
void ZORVIfeatures::compute_offline(GridStrokes &strokes, int nStrokes, int E,
                                    int gridH, std::vector<float> *vec) {
  float nodes[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double hw = E / 2.0, hh = gridH / 2.0;
  long long total = 0;
  for (int s = 0; s < nStrokes; s++)
    for (const intPoint &pt : strokes[s]) {
      total++;
      int gx = (int)((double)pt.x / E * 2), gy = (int)((double)pt.y / gridH * 2);
      double fx = (hw - (pt.x - gx * hw)) / hw;
      double fy = (hh - (pt.y - gy * hh)) / hh;
      nodes[gy][gx] += (float)(fx * fy);
      nodes[gy][gx + 1] += (float)((1 - fx) * fy);
      nodes[gy + 1][gx] += (float)(fx * (1 - fy));
      nodes[gy + 1][gx + 1] += (float)((1 - fx) * (1 - fy));
    }
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      vec->push_back((float)((double)nodes[r][c] / total));
}

// Samples 15 places spaced evenly by point count over the strokes joined end to end, so a long
// stroke gets more samples.
void ZORVIfeatures::compute_sequential(GridStrokes &strokes, int nStrokes, int E,
                                       int gridH, std::vector<float> *vec) {
  long long M = 0;
  for (int s = 0; s < nStrokes; s++)
    M += (long long)strokes[s].size();
  // Fourteen steps reach from first to last: 141 points give a step of 10 and indices 0 to 140.
  float step = (float)((double)(M - 1) / 14);
  for (int k = 0; k < 15; k++) {
    long long idx = (long long)((double)k * step);
    int s = 0;
    while (s < nStrokes && idx >= (long long)strokes[s].size()) {
      idx -= (long long)strokes[s].size();
      s++;
    }
    if (s >= nStrokes || idx < 0) { // no grid points at all
      vec->insert(vec->end(), 3, 0.0f);
      continue;
    }
    const intPoint &pt = strokes[s][idx];
    vec->push_back((float)((double)pt.x / E));
    vec->push_back((float)((double)pt.y / gridH));
    vec->push_back(compute_angle(strokes, s, (int)idx, false));
  }
}

// Node order matches the cells of compute_online with eight bins: g 1, l 2, b 3 gives (1 + 8) x 8
// + 3 = 75.
int ZORVIfeatures::gridPosition(int g, int l, int b) { return (g + 4 * l) * 8 + b; }

long long ZORVIfeatures::mypow(long long a, int n) {
  long long r = 1;
  for (int i = 0; i < n; i++)
    r *= a;
  return r;
}

float ZORVIfeatures::geometric_moment(Sample *sample, SegmentHyp *seg, int p, int q) {
  float sum = 0;
  for (int k : seg->prims) {
    Primitive *pr = sample->getPrimitive(k);
    for (int i = 0; i < pr->getNpuntos(); i++)
      sum += (float)(mypow((int)pr->get(i)->x, p) * mypow((int)pr->get(i)->y, q));
  }
  return sum;
}

// Offsets from the given centre are cut toward zero before the power, so a distance below one unit
// counts as 0.
float ZORVIfeatures::central_moment(Sample *sample, SegmentHyp *seg, int p, int q,
                                    float cx, float cy) {
  float sum = 0;
  for (int k : seg->prims) {
    Primitive *pr = sample->getPrimitive(k);
    for (int i = 0; i < pr->getNpuntos(); i++)
      sum += (float)(mypow((long long)(pr->get(i)->x - cx), p) *
                     mypow((long long)(pr->get(i)->y - cy), q));
  }
  return sum;
}

// Measures the angle at point i between the points up to 7 places before and after: 180 is
// straight, and (0,0), (7,0), (7,7) gives 90.
float ZORVIfeatures::compute_curvature(GridStrokes &strokes, int s, int i) {
  const std::vector<intPoint> &st = strokes[s];
  int n = (int)st.size();
  const intPoint &a = st[std::max(0, i - 7)], &m = st[i], &b = st[std::min(n - 1, i + 7)];
  auto same = [](const intPoint &u, const intPoint &v) { return u.x == v.x && u.y == v.y; };
  // Coincident points would give a zero length to divide by. The first and last point of a stroke
  // therefore report 180.
  if (same(a, m) || same(m, b) || same(a, b))
    return 180.0f;
  double ux = a.x - m.x, uy = a.y - m.y, vx = b.x - m.x, vy = b.y - m.y;
  double c = (ux * vx + uy * vy) / (sqrt(ux * ux + uy * uy) * sqrt(vx * vx + vy * vy));
  // Rounding can push the cosine just past 1, where acos has no value.
  c = std::min(1.0, std::max(-1.0, c));
  return (float)(acos(c) * 180.0 / 3.1416);
}

// Adds up the distance of each point from the first point of its own stroke. A sum of 0, as for a
// single point, is returned as 1, so the result can serve as a divisor.
float ZORVIfeatures::compute_length(Sample *sample, SegmentHyp *seg) {
  double sum = 0;
  for (int k : seg->prims) {
    Primitive *p = sample->getPrimitive(k);
    if (p->getNpuntos() == 0)
      continue;
    Punto *f = p->get(0);
    for (int i = 0; i < p->getNpuntos(); i++) {
      double dx = p->get(i)->x - f->x, dy = p->get(i)->y - f->y;
      sum += sqrt(dx * dx + dy * dy);
    }
  }
  return sum == 0 ? 1.0f : (float)sum;
}
