// Result output: the confidence of the answer, the template-symbol test and
// the MathML of the result tree.
#include <algorithm>
#include <cmath>

#include "math/grammar/grammar.h"
#include "math/parser/meparser.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

float meParser::recognition_symbol_confidence(Hypothesis *h) {
  if (!h->prod)
    return std::min(h->classProb, 1.0f);
  float a = recognition_symbol_confidence(h->childA);
  float b = recognition_symbol_confidence(h->childB);
  return std::min(a, b);
}

float meParser::recognition_structure_confidence(Hypothesis *h, int *terms) {
  if (!h->prod) {
    *terms += 7 * h->cell->size - 3;
    return (float)h->score;
  }
  float a = recognition_structure_confidence(h->childA, terms);
  return a + recognition_structure_confidence(h->childB, terms);
}

int meParser::number_of_primitives(Hypothesis *h) {
  if (!h->prod)
    return h->cell->size;
  return number_of_primitives(h->childA) + number_of_primitives(h->childB);
}

float meParser::recognition_confidence(Hypothesis *R, int n) {
  if (!R->prod) {
    double share = (double)R->cell->size / n;
    return (float)(std::min((double)R->classProb, 1.0) * share * share);
  }
  float S = recognition_symbol_confidence(R);
  int P = number_of_primitives(R);
  double coverage = ((double)P / n) * ((double)P / n);
  int t = 0;
  float sum = recognition_structure_confidence(R->childA, &t);
  sum = sum + recognition_structure_confidence(R->childB, &t);
  int d = 7 * P - 3 - t;
  float x = (float)(R->score - sum) / (float)d;
  float B = expf(x);
  float pS = powf(S, 0.85f);
  return (float)((double)powf(B, 0.15f) * (double)pS * coverage);
}

bool meParser::contains_template_symbols(HandConfig *config, Hypothesis *h) {
  if (!h->prod) {
    if (!(h->classProb > 1.0f))
      return false;
    return h->clase != config->keyClase("dot") && h->clase != config->keyClase("\\cdot") &&
           h->clase != config->keyClase("colon");
  }
  return contains_template_symbols(config, h->childA) ||
         contains_template_symbols(config, h->childB);
}

void meParser::print_out(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out) {
  Grammar *grammar = config->getGrammar(sample);
  *out = "<math>";
  if (h->prodT) {
    const char *tex = h->prodT->getTeX(h->clase);
    if (tex)
      *out += tex;
  } else if (h->prod) {
    h->prod->printOut(grammar, h, out);
  }
  *out += "</math>";
}
