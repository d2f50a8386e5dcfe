/*
 * Scores a finished recognition tree and writes it out in several text forms. The functions
 * recurse through childA and childB and keep no state between calls; scores and counts travel up
 * as return values, text goes to a string, a file or standard output. Two stopping tests are in
 * use and they differ: the scores, viterbi and print_sparels stop where there is no binary rule,
 * while the markup, symbol and graph writers stop at a terminal rule, even if a binary rule is
 * present too.
 */
#include "math/parser/confidence.h"

#include <algorithm>
#include <cmath>

#include "math/grammar/grammar.h"
#include "math/grammar/production.h"
#include "math/grammar/sparel.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"

namespace {

bool is_leaf(Hypothesis *h) { return h->prod == nullptr; }

// The cap matters because classProb can exceed 1, which is how template_leaf recognises a template
// symbol.
float capped_class_prob(Hypothesis *h) { return std::min(h->classProb, 1.0f); }

// The primitives a leaf reads: its cell less what a completion padded it with.
int leaf_size(Hypothesis *h) { return h->cell->size - h->padding; }

// Gives an empty string in place of null, so callers can print it or build a std::string from it.
const char *tex_of(Hypothesis *h) {
  const char *t = h->prodT ? h->prodT->getTeX(h->clase) : nullptr;
  return t ? t : "";
}

bool template_leaf(Hypothesis *h, int dot, int cdot, int colon) {
  if (is_leaf(h))
    return h->classProb > 1.0f && h->clase != dot && h->clase != cdot && h->clase != colon;
  return template_leaf(h->childA, dot, cdot, colon) || template_leaf(h->childB, dot, cdot, colon);
}

// Writes the corners of the cell's box, the symbol text and the indexes of the primitives set in
// the cell.
void print_symrec_terminal(Hypothesis *h) {
  CellCYK *c = h->cell;
  printf("%%SYM%% %d_%d_%d_%d %s {", c->x1, c->y1, c->x2, c->y2, tex_of(h));
  for (int i = 0; i < c->nPrims; ++i)
    if (c->members[i]) printf(" %d", i);
  printf(" }\n");
}

}  // namespace

// Taking the minimum lets a single doubtful symbol limit the whole tree, however many good ones
// surround it.
float recognition_symbol_confidence(Hypothesis *h) {
  if (is_leaf(h)) return capped_class_prob(h);
  float a = recognition_symbol_confidence(h->childA);
  float b = recognition_symbol_confidence(h->childB);
  return std::min(a, b);
}

float recognition_structure_confidence(Hypothesis *h, int *terms) {
  if (is_leaf(h)) {
    *terms += 7 * leaf_size(h) - 3;
    return (float)h->score;
  }
  float a = recognition_structure_confidence(h->childA, terms);
  return a + recognition_structure_confidence(h->childB, terms);
}

int number_of_primitives(Hypothesis *h) {
  if (is_leaf(h)) return leaf_size(h);
  return number_of_primitives(h->childA) + number_of_primitives(h->childB);
}

float recognition_confidence(Hypothesis *R, int n) {
  if (is_leaf(R)) {
    double share = (double)leaf_size(R) / n;
    return (float)(std::min((double)R->classProb, 1.0) * share * share);
  }
  float S = recognition_symbol_confidence(R);
  int P = number_of_primitives(R);
  double coverage = (double)P / n;
  coverage *= coverage;

  int t = 0;
  float sum = recognition_structure_confidence(R->childA, &t);
  sum = sum + recognition_structure_confidence(R->childB, &t);
  // Each leaf put 7 * size - 3 into t, so k leaves leave d = 3 * (k - 1), three for each binary
  // node. Leaves of sizes 1 and 2 give t = 4 + 11 = 15 and d = 21 - 3 - 15 = 3. A root that is not
  // a leaf has at least two, so d is not 0.
  int d = 7 * P - 3 - t;
  float x = (float)(R->score - sum) / d;
  // x is the score left after removing the leaves, averaged over d; the exponential takes it out
  // of the log domain.
  float B = expf(x);
  float symbols = powf(S, 0.85f);
  return (float)((double)powf(B, 0.15f) * symbols * coverage);
}

bool contains_template_symbols(HandConfig *config, Hypothesis *h) {
  return template_leaf(h, config->keyClase("dot"), config->keyClase("\\cdot"),
                       config->keyClase("colon"));
}

void print_out(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out) {
  *out = "<math>";
  // Testing prodT first prints a symbol that a binary rule put together as one symbol, not as its
  // parts.
  if (h->prodT)
    *out += tex_of(h);
  else
    h->prod->printOut(config->getGrammar(sample), h, out);
  *out += "</math>";
}

void print_mathml(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out) {
  out->clear();
  if (h->prodT) {
    // The letter completes the element name: i gives an mi element.
    char type = h->prodT->getMLtype(h->clase);
    *out += "<m";
    *out += type;
    *out += '>';
    *out += tex_of(h);
    *out += "</m";
    *out += type;
    *out += '>';
  } else {
    h->prod->print_mathml_str(config->getGrammar(sample), h, out);
  }
}

void print_symrec(Hypothesis *h) {
  if (h->prodT) {
    print_symrec_terminal(h);
    return;
  }
  print_symrec(h->childA);
  print_symrec(h->childB);
}

// A terminal uses up one number and a binary node passes on what its subtrees return. From id 0
// with two terminals, the left one gets 1 and returns 2, the right one gets 2 and returns 3.
int tree2dot(HandConfig *config, Sample *sample, FILE *file, Hypothesis *h, int id) {
  Grammar *g = config->getGrammar(sample);
  if (h->prodT) {
    std::string text = tex_of(h), node = text;
    // Node names are written without quotes, so characters that would break an identifier become
    // letters; the quoted label keeps the original text.
    for (char &ch : node) {
      switch (ch) {
        case '\\': ch = 's'; break;
        case '+': ch = 'p'; break;
        case '-': ch = 'm'; break;
        case '(': ch = 'L'; break;
        case ')': ch = 'R'; break;
        case '=': ch = 'e'; break;
        default: break;
      }
    }
    fprintf(file, "T%s%d [shape=box,label=\"%s\"]\n", node.c_str(), id, text.c_str());
    fprintf(file, "%s%d -> T%s%d\n", g->key2str(h->prodT->getNoTerm()), id, node.c_str(), id);
    return id + 1;
  }
  ProductionB *r = h->prod;
  char c = r->tipo();
  fprintf(file, "%s%d -> %s%d [label=%c]\n", g->key2str(h->noTerm), id, g->key2str(r->A),
          id + 1, c);
  // The right edge can be written only after this call, because m, the first number free after the
  // left subtree, names its target.
  int m = tree2dot(config, sample, file, h->childA, id + 1);
  fprintf(file, "%s%d -> %s%d [label=%c]\n", g->key2str(h->noTerm), id, g->key2str(r->B), m, c);
  return tree2dot(config, sample, file, h->childB, m);
}

void save_dot(HandConfig *config, Sample *sample, Hypothesis *h, char *path) {
  FILE *file = fopen(path, "w");
  if (!file) {
    fprintf(stderr, "Error creating '%s' file\n", path);
    return;
  }
  fprintf(file, "digraph mathExp{\n");
  tree2dot(config, sample, file, h, 0);
  fprintf(file, "}\n");
  fclose(file);
}

void viterbi(HandConfig *config, Sample *sample, Hypothesis *h) {
  Grammar *g = config->getGrammar(sample);
  if (is_leaf(h)) {
    printf("%%VT%% T %s -> %s\n", h->prodT ? g->key2str(h->prodT->getNoTerm()) : "",
           tex_of(h));
    return;
  }
  ProductionB *r = h->prod;
  printf("%%VT%% %c %s -> %s %s\n", r->tipo(), g->key2str(h->noTerm), g->key2str(r->A),
         g->key2str(r->B));
  r->trigramProbability(config, nullptr, h->childA, h->childB, true);
  // prodSup is read only for nodes of type S, and may be null there.
  if (r->tipo() == 'S' && h->prodSup) {
    ProductionB *s = h->prodSup;
    printf("%%VT%% %c %s -> %s %s\n", s->tipo(), g->key2str(s->S), g->key2str(s->A),
           g->key2str(s->B));
  }
  viterbi(config, sample, h->childA);
  viterbi(config, sample, h->childB);
}

void print_sparels(Hypothesis *h, SpaRel *sparel, Sample *sample) {
  if (is_leaf(h)) return;
  char c = h->prod->tipo();
  // For type S the left operand sits one level deeper, so the left child must itself have a
  // childA.
  Hypothesis *a = c == 'S' ? h->childA->childA : h->childA;
  float features[9];
  sparel->getFeas(a, h->childB, features, sample);
  printf("%%SR%% %c", c);
  for (float f : features) printf(" %.8f", f);
  printf("\n");
  print_sparels(h->childA, sparel, sample);
  print_sparels(h->childB, sparel, sample);
}
