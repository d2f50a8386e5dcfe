// Result output of a recognition: the MathML of the result tree, its
// confidence score, whether it used hand-font template symbols, and debug
// dumps of the tree. A leaf is a hypothesis without a binary rule; a
// terminal is one with a terminal rule (a binary rule may have made a
// symbol, which is then both). A leaf's size is the number of primitives it
// reads: a leaf copied into a padded full-size cell keeps its own.
#ifndef ZORVI_CONFIDENCE_H
#define ZORVI_CONFIDENCE_H

#include <cstdio>
#include <string>

class HandConfig;
class Sample;
class Hypothesis;
class SpaRel;

// Confidence of result R in a sample of n primitives.
float recognition_confidence(Hypothesis *R, int n);
// Smallest classifier probability, capped at 1, over the leaves of h.
float recognition_symbol_confidence(Hypothesis *h);
// Float sum of the leaf scores of h; adds 7*size - 3 per leaf to *terms.
float recognition_structure_confidence(Hypothesis *h, int *terms);
// Sum of the leaf sizes of h: the primitives the tree reads.
int number_of_primitives(Hypothesis *h);
// True when a leaf of h is a hand-font template symbol other than a dot,
// a centred dot or a colon.
bool contains_template_symbols(HandConfig *config, Hypothesis *h);
// *out = "<math>" + the expanded MathML of h + "</math>".
void print_out(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out);

// Debug dumps; nothing on the recognition road calls them.
void print_mathml(HandConfig *config, Sample *sample, Hypothesis *h, std::string *out);
void print_symrec(Hypothesis *h);
// Writes the tree as graph lines from node number id; the next free number.
int tree2dot(HandConfig *config, Sample *sample, FILE *file, Hypothesis *h, int id);
void save_dot(HandConfig *config, Sample *sample, Hypothesis *h, char *path);
void viterbi(HandConfig *config, Sample *sample, Hypothesis *h);
void print_sparels(Hypothesis *h, SpaRel *sparel, Sample *sample);

#endif
