// The input of one recognition: primitives, request restrictions, reference
// symbol size, normalised distances with neighbour lists, and a grey image.
#ifndef ZORVI_SAMPLE_H
#define ZORVI_SAMPLE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "math/sample/primitive.h"
#include "math/table/cellcyk.h"
#include "math/table/tablecyk.h"

class Sample {
public:
  float **dist_matrix;
  std::vector<int> *neighbours;
  char *dot_path;
  int **pixels;
  int width;
  int height;
  std::map<std::string, bool> allowed_symbols;
  // Changed through set_structure_info only: checkConstrainedStruct keeps
  // its last answers.
  std::map<std::string, bool> allowed_structures;
  std::string grammar_name;
  int ref_width;
  int ref_height;
  float infinite_distance;
  float norm_factor;
  // True when the input passed one of the subclass's reading limits: reading
  // stopped there and the sample was left without primitives, so that its
  // recognition answers "Could not recognize any expression".
  bool over_limit;

  Sample();

  // True when the segment p-q crosses ink of a primitive other than a and b.
  virtual bool not_visible(int a, int b, Punto *p, Punto *q) = 0;
  virtual ~Sample() = 0;
  virtual Primitive *getPrimitive(int i) = 0;
  virtual int nPrimitives() = 0;
  virtual float getAVGpoints() = 0;
  virtual float baseline_projection_mean(bool *flags) = 0;
  // Occlusion-aware closest-point distance in sample units, or FLT_MAX.
  virtual float primitive_distance(int i, int j) = 0;
  virtual void print() = 0;
  virtual std::string getSampleType() = 0;

  // Request restrictions.
  void set_symbols_info(const char *text);
  void set_structure_info(const char *text);
  void set_grammar(const char *name);
  std::string get_grammar();
  bool hasSymbolsInfo();
  bool hasStructureInfo();
  bool checkConstrainedSymbol(const std::string &name);
  bool checkConstrainedStruct(const std::string &name);
  bool checkConstrainedStruct(char tipo);

  // Table cells.
  void setRegion(CellCYK *cell, int i);
  void setRegion(CellCYK *cell, const std::vector<int> *list);
  void setRegion(CellCYK *cell, int *list, int n);

  // Reference size and distances.
  void detRefSymbol();
  void detRefSymbol(TableCYK *table);
  // Builds the matrix and the neighbour lists; false (the lists left empty)
  // when *stop was seen set before every pair was measured.
  bool compute_primitives_distances(int w, int h, const std::atomic<bool> *stop = nullptr);
  float getDist(int i, int j);
  std::vector<int> *getDistList(int i);
  float group_penalty(CellCYK *a, CellCYK *b);
  // While a pair scope is open the caller promises that no cell passed to
  // group_penalty changes or goes away, so the last few penalties are kept
  // by cell until the scope closes.
  void beginPairScope();
  void endPairScope();
  void get_close_primitives(int n, std::vector<std::pair<float, int>> *out,
                            float limit);
  void getAVG_primitive_size(float *w, float *h);
  bool visibility(std::vector<int> *list);

  // Image access and debug output.
  int getPixel(int x, int y);
  int dimX();
  int dimY();
  void save_img(const char *path);
  const char *getOutDot();
  void set_out_dot(const char *path);
  bool isRelation(const char *s);

private:
  // The last answers of checkConstrainedStruct by name, in slots chosen by
  // the name's address (the parsers ask about the same rule names over and
  // over); set_structure_info empties them.
  struct KeptStruct {
    const std::string *at = nullptr;
    std::string name;
    bool allowed = false;
  };
  static const int kKeptStructs = 32;
  KeptStruct keptStructs[kKeptStructs];
  struct KeptPenalty {
    CellCYK *a, *b;
    float value;
  };
  static const int kKeptPenalties = 4;
  KeptPenalty keptPenalties[kKeptPenalties];
  int nKeptPenalties = 0, nextKeptPenalty = 0;
  bool pairScope = false;
  float penalty_of(CellCYK *a, CellCYK *b);
  // For a sample of at most 64 primitives whose neighbour lists were all
  // built: entry i * n + k holds the first k + 1 neighbours of primitive i
  // as bits (empty otherwise). The matrix is not changed after it is built.
  std::vector<uint64_t> nearBits;

protected:
  // Closest-point distance of primitives i and j (over their
  // distance_points when set, else every point, every third of more than
  // 10), or FLT_MAX when the closest pair and the five quartile pairs (of all
  // points) are all blocked by other ink (not_visible).
  float visible_min_distance(int i, int j);

  // Frees the distance matrix, the neighbour lists, the pixel rows and the
  // dump path; the subclasses' destructors call it.
  void free_common();

private:
  // The stop flag of the distance computation while it runs.
  const std::atomic<bool> *stop_ = nullptr;

  void add_names(std::map<std::string, bool> &map, const char *text);

  Sample(const Sample &) = delete;
  Sample &operator=(const Sample &) = delete;
};

#endif
