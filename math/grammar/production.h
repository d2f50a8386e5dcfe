// Grammar rules: binary rules S -> A B of the twelve spatial arrangements,
// and the terminal rule of one non-terminal over all symbol classes.
#ifndef ZORVI_PRODUCTION_H
#define ZORVI_PRODUCTION_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class Grammar;
class Hypothesis;
class HandConfig;

// Position of the first occurrence of pat in str, -1 when there is none or
// either text is empty.
int check_str(char *str, char *pat);

// Three-letter name of a trigram relation code ("xxx" for unknown codes).
const char *relkeyToString(int code);

// Text escaped for use inside a double- or single-quoted XML attribute.
std::string xml_escape_attr(const std::string &text);

// The trigram corrections of the operands that trigramProbability has found,
// by operand and context. The user clears it whenever a hypothesis it has
// passed, or one below it, may have changed or gone.
class CorrectionMemo {
public:
  // 2^slotBits slots; a key that lands on a taken slot replaces its entry.
  explicit CorrectionMemo(int slotBits = 14)
      : mask(((size_t)1 << slotBits) - 1), entries(mask + 1) {}
  void clear() { gen++; }
  bool find(const Hypothesis *h, int c, int pClase, int pRel, float *value) const {
    const Entry &e = entries[slot(h, c, pClase, pRel)];
    if (e.gen != gen || e.h != h || e.c != c || e.pClase != pClase || e.pRel != pRel)
      return false;
    *value = e.value;
    return true;
  }
  void keep(const Hypothesis *h, int c, int pClase, int pRel, float value) {
    entries[slot(h, c, pClase, pRel)] = {h, c, pClase, pRel, gen, value};
  }

private:
  struct Entry {
    const Hypothesis *h = nullptr;
    int c = 0, pClase = 0, pRel = 0;
    unsigned gen = 0;
    float value = 0;
  };
  size_t mask;
  std::vector<Entry> entries;
  unsigned gen = 1;

  size_t slot(const Hypothesis *h, int c, int pClase, int pRel) const {
    uint64_t k = (uint64_t)(uintptr_t)h * 0x9E3779B97F4A7C15ull ^
                 ((uint64_t)(uint32_t)pClase << 16 | (uint32_t)(pRel & 0xff) << 8 |
                  (uint32_t)(c & 0xff)) * 0xC2B2AE3D27D4EB4Full;
    return (size_t)(k ^ (k >> 31)) & mask;
  }
};

class ProductionB {
public:
  char *outstr;
  char merges;
  char ngramRelation[3];
  char ngramIO[2];
  int S, A, B;
  float prior;
  std::string category;

  ProductionB(int s, int a, int b);
  ProductionB(int s, int a, int b, float probability, const char *out);
  virtual ~ProductionB();

  ProductionB(const ProductionB &) = delete;
  ProductionB &operator=(const ProductionB &) = delete;

  virtual char tipo() = 0;
  virtual void print() = 0;
  virtual void print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                            int *counter) = 0;
  virtual std::string *print_mathml_str(Grammar *g, Hypothesis *h,
                                        std::string *out) = 0;

  void setMerges(char m);
  // Parses the relation field ("A-rig-B") and the io field ("AB"); a field
  // the parser could not use ends the process.
  void setNGrams(char *relation, char *io);
  void setCategory(std::string name);
  const std::string &getCategory();
  char *get_outstr();
  // Whether the output text names an operand ($1 or $2).
  bool check_out();
  char *getNgramRelation();

  static float solape(Hypothesis *a, Hypothesis *b);
  void mergeRegions(Hypothesis *a, Hypothesis *b, Hypothesis *result);
  void printOut(Grammar *g, Hypothesis *h, std::string *out);

  // Writes result's trigram chain for the combination of a and b (nothing
  // for a rule that keeps no chain).
  void trigramChain(Hypothesis *result, Hypothesis *a, Hypothesis *b);
  // memo: corrections found before (see CorrectionMemo), or null.
  double trigramProbability(HandConfig *config, Hypothesis *result,
                            Hypothesis *a, Hypothesis *b, bool trace,
                            CorrectionMemo *memo = nullptr);
  static float trigramProbabilityCorrection(HandConfig *config, Hypothesis *h,
                                            std::pair<Hypothesis *, int> x,
                                            std::pair<Hypothesis *, int> p,
                                            bool trace);

private:
  // check_out of the output text, which is set once.
  bool outHasOperands;

protected:
  // Writes one operand of the annotation MathML: a symbol as its own
  // element with a fresh id, a combination through its rule.
  static void writeOperand(Grammar *g, Hypothesis *c, FILE *out, int *counter);
  static void appendOperand(Grammar *g, Hypothesis *c, std::string *out);
};

#define ZORVI_PRODUCTION_CLASS(Name)                                          \
  class Name : public ProductionB {                                           \
  public:                                                                     \
    Name(int s, int a, int b) : ProductionB(s, a, b) {}                       \
    Name(int s, int a, int b, float probability, const char *out)             \
        : ProductionB(s, a, b, probability, out) {}                           \
    char tipo() override;                                                     \
    void print() override;                                                    \
    void print_mathml(Grammar *g, Hypothesis *h, FILE *out,                   \
                      int *counter) override;                                 \
    std::string *print_mathml_str(Grammar *g, Hypothesis *h,                  \
                                  std::string *out) override;                 \
  };

class ProductionH : public ProductionB {
public:
  bool columnsAllowed;
  bool unconstrained;
  ProductionH(int s, int a, int b)
      : ProductionB(s, a, b), columnsAllowed(false), unconstrained(false) {}
  ProductionH(int s, int a, int b, float probability, const char *out)
      : ProductionB(s, a, b, probability, out), columnsAllowed(false),
        unconstrained(false) {}
  void setColumnsAllowed() { columnsAllowed = true; }
  void setUnconstrained() { unconstrained = true; }
  bool areColumnsAllowed() { return columnsAllowed; }
  bool isUnconstrained() { return unconstrained; }
  char tipo() override;
  void print() override;
  void print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                    int *counter) override;
  std::string *print_mathml_str(Grammar *g, Hypothesis *h,
                                std::string *out) override;
};

ZORVI_PRODUCTION_CLASS(ProductionV)

class ProductionVe : public ProductionB {
public:
  bool reference;
  ProductionVe(int s, int a, int b) : ProductionB(s, a, b), reference(false) {}
  ProductionVe(int s, int a, int b, float probability, const char *out)
      : ProductionB(s, a, b, probability, out), reference(false) {}
  void setReference(bool first) { reference = first; }
  bool referenceIsFirst() { return reference; }
  char tipo() override;
  void print() override;
  void print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                    int *counter) override;
  std::string *print_mathml_str(Grammar *g, Hypothesis *h,
                                std::string *out) override;
};

ZORVI_PRODUCTION_CLASS(ProductionSSE)
ZORVI_PRODUCTION_CLASS(ProductionLSSE)
ZORVI_PRODUCTION_CLASS(ProductionSup)
ZORVI_PRODUCTION_CLASS(ProductionSub)
ZORVI_PRODUCTION_CLASS(ProductionIns)
ZORVI_PRODUCTION_CLASS(ProductionLsup)
ZORVI_PRODUCTION_CLASS(ProductionLsub)
ZORVI_PRODUCTION_CLASS(ProductionCol)
ZORVI_PRODUCTION_CLASS(ProductionRow)

#undef ZORVI_PRODUCTION_CLASS

class ProductionT {
public:
  int noTerm;
  bool *clase;
  char **tex;
  char *mltype;
  float *prior;
  int nClases;

  ProductionT(int noTerm, int nClases);
  ~ProductionT();

  ProductionT(const ProductionT &) = delete;
  ProductionT &operator=(const ProductionT &) = delete;

  void setClase(int cls, float probability, const char *text, char mltype);
  bool getClase(int cls);
  const char *getTeX(int cls);
  char getMLtype(int cls);
  float getPrior(int cls);
  int getNoTerm();
  void print();
};

#endif
