// Normalisation of the MathML that the rule templates expand: a fixed
// sequence of rewriting passes, each printing a new text from the XML tree
// of the previous one. The result is one line, valid inside a JSON string.
#ifndef ZORVI_MATHML_NORMALIZE_H
#define ZORVI_MATHML_NORMALIZE_H

#include <string>

#include <rapidxml/rapidxml.hpp>

class Sample;

typedef rapidxml::xml_node<char> xml_node;

// Whole pipeline. Returns false, leaving *out empty, when a text on the way
// is not well-formed XML; the caller then answers that no expression was
// recognised. The chemistry passes run only when the sample's structure
// restriction is set and allows "Chemistry".
bool normalize_mathml(Sample *sample, const std::string &mathml, std::string *out);
bool normalize_mathml(const std::string &mathml, bool chemistry, std::string *out);

// Replaces the first occurrence of from in text by to; false when absent.
bool replace(std::string *text, const std::string &from, const std::string &to);

// The passes. Each appends to *out the text of node rewritten; the flags are
// the context a parent hands its children (false / true at the root as in
// the pipeline).
void remove_redundant_mrow(xml_node *node, bool insideRow, std::string *out);
void remove_redundant_mn(xml_node *node, bool previousIsMn, bool nextIsMn, std::string *out);
void join_consecutive_letters(xml_node *node, bool previousIsMi, bool nextIsMi,
                              std::string *out);
void join_consecutive_letters_with_scripts(xml_node *node, std::string *out);
void make_mathnormal_mi(xml_node *node, bool previousIsMi, bool nextIsMi, std::string *out);
void handle_movable_limits(xml_node *node, std::string *out, bool display);
void remove_unitary_mrow(xml_node *node, std::string *out);
void match_fences(xml_node *node, std::string *out);
void remove_implicit_mrow(xml_node *node, std::string *out, bool printTags);
void remove_implicit_mrow_mfenced(xml_node *node, std::string *out, bool printTags);

// True for an mo holding one of the four big operators.
bool is_movablelimits(xml_node *node);

#endif
