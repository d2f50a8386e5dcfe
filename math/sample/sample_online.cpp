/*
 * Turns the text of an ink request into strokes scaled to a common height, fills and smooths them
 * within a point budget, and draws them into a grey image with a parallel map of stroke indices.
 * The constructor reads, normalises and draws in that order. Drawing sets the ink box and image
 * size, on which the mapping from points to cells and so the visibility test depend. Later queries
 * read the image and the map together: one tells whether a cell is ink, the other which stroke
 * drew it last.
 */
#include "math/sample/sample_online.h"

#include "math/sample/cell_runs.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

const float SampleOnline::kMaxExtent = 32768.0f;
const long long SampleOnline::kMaxWorkingPoints = 500000;
const int SampleOnline::kMaxImageWidth = 32768;

// The training expressions have at most 99 strokes and 3,150 points (615 in
// one stroke); the parser refuses more than 1000 primitives with the same
// answer, so reading stops at the stroke after the 1000th and no answer
// changes. A full page written at 200 points a second for ten minutes is
// 120,000 points: the point limit lies eight times above that and 300 times
// above the training data, and keeps the strokes of a request under 16 MB.
const int SampleOnline::kMaxStrokes = 1000;
const long long SampleOnline::kMaxInkPoints = 1000000;

// Positions of the segments drawn between consecutive points.
static const double kDrawStep = 0.003125f;
// Together with kDrawStep this covers t from 0 to about 0.997 (319 / 320); the end point's own
// cell is set separately by draw.
static const int kDrawSteps = 320;
// Positions of the occlusion test.
static const double kSeeStep = 0.0003125f;

SampleOnline::SampleOnline(const char *text)
    : stroke_ids(nullptr), inkml_path(nullptr) {
  ink_box.x1 = ink_box.y1 = INT_MAX;
  ink_box.x2 = ink_box.y2 = -INT_MAX;
  loadJSONstring(text);
  // Past a limit the partial ink is dropped as a whole. The draw below still runs and gives a
  // blank image of 266 x 266, so pixels and stroke_ids exist even without strokes.
  if (over_limit) {
    for (Stroke *s : strokes)
      delete s;
    strokes.clear();
  }
  // With no strokes the extents in normalise would keep their INT_MAX start values, so it is
  // skipped.
  if (!strokes.empty())
    normalise();
  pixels = draw(&stroke_ids, &width, &height);
}

SampleOnline::~SampleOnline() {
  free_common();
  for (Stroke *s : strokes)
    delete s;
  // The map has height rows, so height must still be the value set by the draw that allocated it.
  if (stroke_ids) {
    for (int y = 0; y < height; y++)
      delete[] stroke_ids[y];
    delete[] stroke_ids;
  }
  delete[] inkml_path;
}

void SampleOnline::loadJSONstring(const char *text) {
  int p = 0;
  bool inside = false;
  long long points = 0;
  // Strokes already held count too, so the point limit applies to the whole sample and not to one
  // call.
  for (const Stroke *s : strokes)
    points += (long long)s->raw_points.size();
  while (text[p]) {
    // The first '[' or ',' opens the outer list; from then on a '[' starts a stroke.
    if (!inside) {
      if (text[p] == '[' || text[p] == ',')
        inside = true;
      p++;
      continue;
    }
    if (text[p] != '[') {
      p++;
      continue;
    }
    // One point more than the remaining allowance may be read, so that an excess shows. After
    // 999,990 points a stroke can bring at most 11, and the total of 1,000,001 trips the check
    // below.
    Stroke *s = new Stroke(text, &p, kMaxInkPoints - points + 1);
    points += (long long)s->raw_points.size();
    // A stroke without points is dropped and does not count towards kMaxStrokes.
    if (s->getNpuntos() > 0)
      strokes.push_back(s);
    else
      delete s;
    if ((int)strokes.size() > kMaxStrokes || points > kMaxInkPoints) {
      over_limit = true;
      return;
    }
    if (!text[p] || !text[p + 1])
      break;
    // The position is on the stroke's closing ']'. A comma right behind it is stepped over;
    // otherwise the text is skipped up to the next comma, and reading ends if there is none.
    if (text[p + 1] == ',') {
      p += 2;
      continue;
    }
    p++;
    while (text[p] && text[p] != ',')
      p++;
    if (!text[p])
      break;
    p++;
  }
}

// Scales all strokes by their common box, then fills gaps and smooths. It works on points only;
// the raw points keep the coordinates as read.
void SampleOnline::normalise() {
  int xmin = INT_MAX, ymin = INT_MAX, xmax = -INT_MAX, ymax = -INT_MAX;
  for (Stroke *s : strokes) {
    xmin = std::min(xmin, s->x1);
    ymin = std::min(ymin, s->y1);
    xmax = std::max(xmax, s->x2);
    ymax = std::max(ymax, s->y2);
  }
  float W = (float)((double)xmax - xmin + 1);
  float H = (float)((double)ymax - ymin + 1);
  float fx, fy;
  // Flat ink has H = 1, and the general rule would stretch a dash 50 units wide to 12,800. It gets
  // a fixed extent of 100 by 10 instead.
  if (ymax == ymin) {
    fx = 100;
    fy = 10;
  } else {
    // The aspect ratio is kept: ink 200 wide and 100 high is scaled to 512 by 256.
    fx = W * 256 / H;
    fy = 256;
    // Very wide ink is compressed horizontally.
    if (fx > kMaxExtent)
      fx = kMaxExtent;
  }
  for (Stroke *s : strokes) {
    // The stroke boxes are rebuilt from the scaled points. Filling and smoothing below do not
    // update them.
    s->x1 = s->y1 = INT_MAX;
    s->x2 = s->y2 = -INT_MAX;
    for (Punto &p : s->points) {
      p.x = (float)(int)(((double)p.x - xmin) * fx / W);
      p.y = (float)(int)(((double)p.y - ymin) * fy / H);
      if (p.x < s->x1)
        s->x1 = (int)p.x;
      if (p.y < s->y1)
        s->y1 = (int)p.y;
      if (p.x > s->x2)
        s->x2 = (int)p.x;
      if (p.y > s->y2)
        s->y2 = (int)p.y;
    }
  }

  // Point budget. Ink of more points than the budget keeps every k-th point
  // of each stroke (and its last one) and gets no gap filling; otherwise gaps
  // are filled, at a coarser step when plain filling would pass the budget.
  long long base = 0, inserted = 0, gaps = 0;
  for (Stroke *s : strokes)
    base += s->getNpuntos();
  if (base > kMaxWorkingPoints) {
    // Rounded up, so one point over the budget already gives k = 2.
    long long k = (base + kMaxWorkingPoints - 1) / kMaxWorkingPoints;
    for (Stroke *s : strokes) {
      std::vector<Punto> kept;
      int n = s->getNpuntos();
      for (long long j = 0; j < n; j += k)
        kept.push_back(s->points[j]);
      // The last point is added only if the stride missed it: with k = 3, 10 points keep 0, 3, 6,
      // 9 and 9 points keep 0, 3, 6, 8.
      if ((n - 1) % k != 0)
        kept.push_back(s->points[n - 1]);
      s->points.swap(kept);
    }
    for (Stroke *s : strokes)
      s->smooth(7);
    return;
  }
  for (Stroke *s : strokes) {
    long long n = s->interpolationCount();
    inserted += n;
    // Counts an upper bound of the gaps. Each one may round up to one extra point at a coarser
    // step, so that many points are set aside below.
    if (n > 0)
      gaps += s->getNpuntos() - 1;
  }
  int step = 1;
  bool fill = true;
  if (base + inserted > kMaxWorkingPoints) {
    // With base 100,000, inserted 900,000 and gaps 99,000, room is 301,000 and step becomes 3. At
    // most 300,000 + 99,000 points are then inserted, which keeps the total under 500,000.
    long long room = kMaxWorkingPoints - base - gaps;
    if (room <= 0)
      fill = false;
    else
      step = (int)std::min<long long>(INT_MAX, (inserted + room - 1) / room);
  }
  for (Stroke *s : strokes) {
    if (fill)
      s->interpolate(step);
    s->smooth(7);
  }
}

// Builds a new image and map from the current points and resets ink_box, width and height. The
// returned image belongs to the caller; the map goes out through ids without freeing an earlier
// one.
int **SampleOnline::draw(int ***ids, int *w, int *h) {
  ink_box.x1 = ink_box.y1 = INT_MAX;
  ink_box.x2 = ink_box.y2 = -INT_MAX;
  float minx = FLT_MAX, miny = FLT_MAX, maxx = -FLT_MAX, maxy = -FLT_MAX;
  bool any = false;
  for (Stroke *s : strokes)
    for (const Punto &p : s->points) {
      minx = std::min(minx, p.x);
      miny = std::min(miny, p.y);
      maxx = std::max(maxx, p.x);
      maxy = std::max(maxy, p.y);
      any = true;
    }
  int m = 256;
  if (any) {
    ink_box.x1 = (int)minx;
    ink_box.y1 = (int)miny;
    ink_box.x2 = (int)maxx;
    ink_box.y2 = (int)maxy;
    int Wb = ink_box.x2 - ink_box.x1 + 1;
    int Hb = ink_box.y2 - ink_box.y1 + 1;
    // The ink area is 256 rows high and as wide as the aspect ratio asks: a box of 512 by 256
    // gives 512 columns, and 522 with the margins.
    float q = (float)Wb / (float)Hb;
    double mm = (double)q * 256;
    m = mm > kMaxImageWidth ? kMaxImageWidth : (int)mm;
    if (m < 1)
      m = 1;
  }
  // Five cells of margin on each side keep the 3 x 3 pen inside the image for points within the
  // box.
  int W = m + 10, H = 266;
  int **image = new int *[H];
  int **map = new int *[H];
  for (int y = 0; y < H; y++) {
    image[y] = new int[W];
    map[y] = new int[W];
    std::fill(image[y], image[y] + W, 255);
    std::fill(map[y], map[y] + W, -1);
  }
  *w = W;
  *h = H;
  // cellOf reads width, height and ink_box, so all three must be set before the first point is
  // placed.
  width = W;
  height = H;
  for (int i = 0; i < (int)strokes.size(); i++) {
    Stroke *s = strokes[i];
    int prow = 0, pcol = 0;
    for (int j = 0; j < s->getNpuntos(); j++) {
      int row, col;
      cellOf(s->get(j), &row, &col);
      image[row][col] = 0;
      // The map holds one index per cell, so where strokes cross the later one wins.
      map[row][col] = i;
      if (j > 0) {
        int dr = row - prow, dc = col - pcol;
        for_each_cell_run(
            kDrawSteps,
            [&](int k, int *r, int *q) {
              double t = k * kDrawStep;
              *r = prow + (int)(t * dr + 0.5);
              *q = pcol + (int)(t * dc + 0.5);
            },
            [&](int r, int q) {
              block(image, map, r, q, i, W, H);
              return false;
            },
            LineRunGuess{prow, pcol, dr, dc, kDrawStep});
      }
      prow = row;
      pcol = col;
    }
  }
  *ids = map;
  return image;
}

// Image cell of a working point; points that fall outside the image (negative
// fractional input coordinates) are clipped to its border.
void SampleOnline::cellOf(const Punto *p, int *row, int *col) {
  int Wb = ink_box.x2 - ink_box.x1 + 1;
  int Hb = ink_box.y2 - ink_box.y1 + 1;
  int m = width - 10;
  // Scales the box to the image less its margins, then shifts by 5. With a box 256 high, the
  // offset 255 lands on row 260 of 266.
  int r = (int)(((double)p->y - ink_box.y1) * (height - 10) / Hb + 5);
  int c = (int)(((double)p->x - ink_box.x1) * m / Wb + 5);
  *row = std::min(std::max(r, 0), height - 1);
  *col = std::min(std::max(c, 0), width - 1);
}

// Stamps a 3 x 3 pen around (r, q). The first branch handles cells with all neighbours inside; at
// the border each cell is checked. A null ids leaves the map alone.
void SampleOnline::block(int **image, int **ids, int r, int q, int id, int w,
                         int h) {
  if (r >= 1 && r < h - 1 && q >= 1 && q < w - 1) {
    for (int y = r - 1; y <= r + 1; y++) {
      int *row = image[y] + q - 1;
      row[0] = row[1] = row[2] = 0;
      if (ids) {
        int *m = ids[y] + q - 1;
        m[0] = m[1] = m[2] = id;
      }
    }
    return;
  }
  for (int y = r - 1; y <= r + 1; y++) {
    if (y < 0 || y >= h)
      continue;
    for (int x = q - 1; x <= q + 1; x++) {
      if (x < 0 || x >= w)
        continue;
      image[y][x] = 0;
      if (ids)
        ids[y][x] = id;
    }
  }
}

int **SampleOnline::render(int *w, int *h) {
  // The old map is freed while height still gives its row count, since draw sets a new size.
  if (stroke_ids) {
    for (int y = 0; y < height; y++)
      delete[] stroke_ids[y];
    delete[] stroke_ids;
    stroke_ids = nullptr;
  }
  return draw(&stroke_ids, w, h);
}

// The points are taken as image cells (x column, y row), not working units. A negative id draws
// without touching the stroke map.
void SampleOnline::linea(int **image, Punto *p, Punto *q, int id) {
  int prow = (int)p->y, pcol = (int)p->x;
  int dr = (int)q->y - prow, dc = (int)q->x - pcol;
  for (int k = 0; k < kDrawSteps; k++) {
    double t = k * kDrawStep;
    block(image, id >= 0 ? stroke_ids : nullptr, prow + (int)(t * dr + 0.5),
          pcol + (int)(t * dc + 0.5), id, width, height);
  }
}

// Draws a line one cell thick into a row-major array. Rows have no upper check here, so the
// caller's array must reach down to the lower end point.
void SampleOnline::linea_pbm(int *image, Punto *p, Punto *q, int, int rowLength) {
  int prow = (int)p->y, pcol = (int)p->x;
  int dr = (int)q->y - prow, dc = (int)q->x - pcol;
  for (int k = 0; k < kDrawSteps; k++) {
    double t = k * kDrawStep;
    int r = prow + (int)(t * dr + 0.5), c = pcol + (int)(t * dc + 0.5);
    if (r >= 0 && c >= 0 && c < rowLength)
      image[(long long)r * rowLength + c] = 0;
  }
}

// True when ink of a stroke other than a and b lies on the straight line between the two points'
// cells.
bool SampleOnline::not_visible(int a, int b, Punto *p, Punto *q) {
  int r0, c0, r1, c1;
  cellOf(p, &r0, &c0);
  cellOf(q, &r1, &c1);
  int dr = r1 - r0, dc = c1 - c0;
  // Counted once with the same product as t below, because the float constant is not exactly
  // 1/3200 and the walk must stay below t = 1.
  static const int steps = [] {
    int k = 0;
    while (k * kSeeStep < 1)
      k++;
    return k;
  }();
  return for_each_cell_run(
      steps,
      [&](int k, int *r, int *c) {
        double t = k * kSeeStep;
        *r = r0 + (int)(t * dr + 0.5);
        *c = c0 + (int)(t * dc + 0.5);
      },
      [&](int r, int c) {
        return pixels[r][c] == 0 && stroke_ids[r][c] != a && stroke_ids[r][c] != b;
      },
      LineRunGuess{r0, c0, dr, dc, kSeeStep});
}

Primitive *SampleOnline::getPrimitive(int i) { return strokes[i]; }

Stroke *SampleOnline::getStroke(int i) { return strokes[i]; }

int SampleOnline::nPrimitives() { return (int)strokes.size(); }

// Needs at least one stroke, as the count is the divisor.
float SampleOnline::getAVGpoints() {
  long long total = 0;
  for (Stroke *s : strokes)
    total += s->getNpuntos();
  return (float)total / (float)strokes.size();
}

// Mean row of the ink cells of the flagged strokes; flags is indexed by stroke. At least one such
// cell must exist for the division.
float SampleOnline::baseline_projection_mean(bool *flags) {
  double sum = 0, count = 0;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      int id = stroke_ids[y][x];
      if (pixels[y][x] <= 254 && id >= 0 && flags[id]) {
        sum += y;
        count += 1;
      }
    }
  return (float)sum / (float)count;
}

float SampleOnline::primitive_distance(int i, int j) {
  return visible_min_distance(i, j);
}

void SampleOnline::print() {
  printf("Online Sample with %d primitives\n", nPrimitives());
}

std::string SampleOnline::getSampleType() { return "ONLINE_HAND"; }

void SampleOnline::set_out_inkml(const char *path) {
  // The old copy is freed first, so path must not point to it. The sample keeps its own copy of
  // the string.
  delete[] inkml_path;
  inkml_path = new char[strlen(path) + 1];
  strcpy(inkml_path, path);
}
