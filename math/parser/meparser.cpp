#include "math/parser/meparser.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "math/fast/fast_parsing.h"
#include "math/grammar/grammar.h"
#include "math/grammar/sparel.h"
#include "math/parser/mathml_normalize.h"
#include "math/sample/sample.h"
#include "math/sample/sample_online.h"
#include "math/service/handconfig.h"
#include "math/table/tablecyk.h"

meParser::meParser() : interrupted(false) {}

meParser::~meParser() {}

void meParser::interrupt() { interrupted.store(true, std::memory_order_relaxed); }

// The work budget, chosen from the 1098 expressions of the validation
// writers (zorvi_evaluate --split validation) so that none of their answers
// changes: at most 1,029 candidate sets classified (36 strokes), at most
// 3,865,409 cells offered to the table (38 strokes, with a CYK region of 37
// primitives) and CYK regions of at most 50 primitives. The limits leave
// about 5 times, 1.3 times and 1.28 times that room; the cell limit is the
// one that bounds time and memory, since a parse of that many cells costs
// about as much as the slowest of those expressions. Above 64 primitives
// the cell limit shrinks in proportion, so that the member flags the cells
// carry stay within the same bound (no validation expression reaches it).
// The region limit was not lowered to bound time: the largest validation
// region (50) lies too near. A region of 64 side-by-side bars, the slowest
// generated one at the limit, parses in about 6 s (5.5 s at 60).
const int meParser::kMaxTableRegion = 64;
const long long meParser::kSymbolSetBudget = 5000;
const long long meParser::kCellBudget = 5000000;
const int meParser::kBudgetPrimitives = 64;

// A configuration recognizes only once every model it parses with exists.
static bool has_models(HandConfig *config, Sample *sample) {
  return config->getGrammar(sample) && config->getSymbolClassifier() &&
         config->getDurationModel() && config->getSegmentationModel() &&
         config->getSpatialRelations() && config->getTrigrams();
}

void meParser::parse_me(HandConfig *config, Sample *sample, std::string *out) {
  interrupted.store(false, std::memory_order_relaxed);

  if (sample->nPrimitives() > kMaxPrimitives) {
    *out = answer_text(Outcome());
    return;
  }

  sample->detRefSymbol();
  if (!sample->compute_primitives_distances(sample->ref_width, sample->ref_height,
                                            &interrupted)) {
    Outcome stopped;
    stopped.interrupted = true;
    *out = answer_text(stopped);
    return;
  }

  int n = sample->nPrimitives();
  Grammar *grammar = config->getGrammar(sample);
  int K = grammar ? (int)grammar->noTermIds.size() : 0;
  TableCYK table(n, K);
  table.setNprimitivesAsKey(config->nPrimAsKey);
  budgetCells = &table.cellsOffered;
  cellLimit = kCellBudget * kBudgetPrimitives / std::max(n, kBudgetPrimitives);
  overBudget = regionCompleted = false;

  bool models = has_models(config, sample);
  if (models) {
    // The spatial model's one-entry cache must not answer from an earlier
    // recognition.
    config->getSpatialRelations()->clearCache();
    config->getSpatialRelations()->beginRecognition(sample, &interrupted);
    initCYKterms(config, sample, &table, n, K);
    combine_primitives(config, sample, &table, n);
    if (n < config->cykLimit)
      sample->detRefSymbol(&table);
    fast_parse_me(config, sample, &table);
    if (overBudget && !interrupted.load(std::memory_order_relaxed)) {
      std::unique_ptr<bool[]> mask(new bool[n > 0 ? n : 1]);
      std::fill(mask.get(), mask.get() + (n > 0 ? n : 1), true);
      FastParsing::complete_parse(config, sample, &table, mask.get(), n);
    }
  }
  budgetCells = nullptr;
  if (models)
    config->getSpatialRelations()->endRecognition();

  Outcome outcome;
  outcome.interrupted = interrupted.load(std::memory_order_relaxed);
  Hypothesis *result = nullptr;
  if (!outcome.interrupted && models) {
    result = table.getMLH(grammar->isInitSym);
    if (result) {
      std::string expanded;
      print_out(config, sample, result, &expanded);
      // A text the normalisation cannot read gives no expression.
      outcome.found = postprocess_mathml(sample, expanded, &outcome.mathml);
      outcome.confidence = recognition_confidence(result, n);
      outcome.templateSymbols = contains_template_symbols(config, result);
      // A result that leaves ink unread is incomplete whatever its name, and
      // so is one of a parse that the work budget cut short.
      outcome.incomplete = is_incomplete_name(grammar->key2str(result->noTerm)) ||
                           number_of_primitives(result) < n || overBudget ||
                           regionCompleted;
    }
  }

  *out = answer_text(outcome);

  if (outcome.found && sample->getSampleType() == "ONLINE_HAND") {
    SampleOnline *online = dynamic_cast<SampleOnline *>(sample);
    if (online)
      online->printInkML(grammar, result);
  }
}

bool meParser::postprocess_mathml(Sample *sample, const std::string &in, std::string *out) {
  return normalize_mathml(sample, in, out);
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
