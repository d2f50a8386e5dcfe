// Result output members: the tree walks live with the MathML output.
#include "math/parser/confidence.h"
#include "math/parser/meparser.h"

// The leading :: picks the free function; without it the name would resolve to this member and
// recurse until the stack ran out. The same holds for every forwarder below.
float meParser::recognition_confidence(Hypothesis *R, int n) {
  return ::recognition_confidence(R, n);
}

float meParser::recognition_symbol_confidence(Hypothesis *h) {
  return ::recognition_symbol_confidence(h);
}

float meParser::recognition_structure_confidence(Hypothesis *h, int *terms) {
  return ::recognition_structure_confidence(h, terms);
}

int meParser::number_of_primitives(Hypothesis *h) { return ::number_of_primitives(h); }

bool meParser::contains_template_symbols(HandConfig *config, Hypothesis *h) {
  return ::contains_template_symbols(config, h);
}

// The pointers go through unchecked, so whatever the free function expects of h and out must
// already hold at the call.
void meParser::print_out(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out) {
  ::print_out(config, sample, h, out);
}

void meParser::print_mathml(HandConfig *config, Sample *sample, Hypothesis *h,
                            std::string *out) {
  ::print_mathml(config, sample, h, out);
}

void meParser::print_symrec(Hypothesis *h) { ::print_symrec(h); }

// The id goes in and the free function's int comes back unaltered; the parser keeps no numbering
// of its own between calls.
int meParser::tree2dot(HandConfig *config, Sample *sample, FILE *file, Hypothesis *h, int id) {
  return ::tree2dot(config, sample, file, h, id);
}

void meParser::save_dot(HandConfig *config, Sample *sample, Hypothesis *h, char *path) {
  ::save_dot(config, sample, h, path);
}

void meParser::viterbi(HandConfig *config, Sample *sample, Hypothesis *h) {
  ::viterbi(config, sample, h);
}

void meParser::print_sparels(Hypothesis *h, SpaRel *sparel, Sample *sample) {
  ::print_sparels(h, sparel, sample);
}
