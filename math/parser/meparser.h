// Recognition driver: one object per process, holding only the flag through
// which the request reader stops a running recognition.
#ifndef ZORVI_MEPARSER_H
#define ZORVI_MEPARSER_H

#include <atomic>
#include <string>

class HandConfig;
class Sample;

class meParser {
public:
  // Set by interrupt(), cleared at the start of every parse_me.
  std::atomic<bool> interrupted;

  meParser();
  ~meParser();

  // Asks a running recognition to stop at its next poll.
  void interrupt();

  // Recognizes one sample and replaces *out with its one-line JSON answer
  // (without a line end). Neither frees the sample nor writes any output.
  void parse_me(HandConfig *config, Sample *sample, std::string *out);

  // What the answer of a recognition is built from once the parse is over.
  struct Outcome {
    bool interrupted;       // the flag was set during the parse
    bool found;             // the table holds a start-symbol hypothesis
    bool incomplete;        // the result's non-terminal is an incomplete form
    bool templateSymbols;   // the result uses a hand-font template symbol
    std::string mathml;     // normalised MathML of the result
    float confidence;
  };
  // The answer text, decided in this order: interrupted, no result, result.
  static std::string answer_text(const Outcome &outcome);
  // True for the non-terminal names of incomplete results.
  static bool is_incomplete_name(const std::string &name);

private:
  meParser(const meParser &) = delete;
  meParser &operator=(const meParser &) = delete;
};

#endif
