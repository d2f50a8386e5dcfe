#include "math/parser/meparser.h"

#include <sstream>

#include "math/grammar/grammar.h"
#include "math/sample/sample.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

meParser::meParser() : interrupted(false) {}

meParser::~meParser() {}

void meParser::interrupt() { interrupted.store(true, std::memory_order_relaxed); }

void meParser::parse_me(HandConfig *config, Sample *sample, std::string *out) {
  interrupted.store(false, std::memory_order_relaxed);

  sample->detRefSymbol();
  sample->compute_primitives_distances(sample->ref_width, sample->ref_height);

  int n = sample->nPrimitives();
  Grammar *grammar = config->getGrammar(sample);
  int K = grammar ? (int)grammar->noTermIds.size() : 0;
  TableCYK table(n, K);
  table.setNprimitivesAsKey(config->nPrimAsKey);

  // The symbol hypotheses (single and multi-primitive), the reference size
  // from the table for inputs below cykLimit, and the parse with the main
  // grammar go here. Without them the table stays empty and holds no result.

  Outcome outcome;
  outcome.interrupted = interrupted.load(std::memory_order_relaxed);
  outcome.found = false;
  outcome.incomplete = false;
  outcome.templateSymbols = false;
  outcome.confidence = 0.0f;
  if (!outcome.interrupted && grammar) {
    Hypothesis *result = table.getMLH(grammar->isInitSym);
    outcome.found = result != nullptr;
    // The MathML, confidence and template test of a result, and its InkML
    // record, are built here together with the symbol hypotheses.
  }

  *out = answer_text(outcome);
}

bool meParser::is_incomplete_name(const std::string &name) {
  return name == "Incomplete" || name == "MLincomplete";
}

std::string meParser::answer_text(const Outcome &outcome) {
  if (outcome.interrupted)
    return "{\"status\": \"error\", \"errors\": [\"Recognition interrupted\"]}";
  if (!outcome.found)
    return "{\"status\": \"error\", \"errors\": [\"Could not recognize any expression\"]}";

  std::ostringstream score;
  score << (double)outcome.confidence;

  std::string text;
  if (outcome.incomplete)
    text = "{\"status\": \"warning\", \"warnings\": [\"Incomplete math expression\"], "
           "\"result\": {\"mathml\": \"";
  else
    text = "{\"status\": \"ok\", \"result\": {\"mathml\": \"";
  text += outcome.mathml;
  text += "\", \"score\": ";
  text += score.str();
  text += outcome.templateSymbols ? ", \"info\": \"editor\"}}" : "}}";
  return text;
}
