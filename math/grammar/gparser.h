// Reader of the grammar text: seven sections (non-terminals, start symbols,
// terminal rules, binary rules, dynamic states, transitions, reductions),
// each line handed to the grammar's add operations at once.
#ifndef ZORVI_GPARSER_H
#define ZORVI_GPARSER_H

#include <sstream>

class Grammar;

class gParser {
public:
  Grammar *grammar;
  char *basePath;

  static const int lineSize = 1024;

  gParser(Grammar *grammar, const char *text);
  ~gParser();

  gParser(const gParser &) = delete;
  gParser &operator=(const gParser &) = delete;

  void parse(std::istringstream &in);
  bool nextLine(std::istringstream &in, char *line);
  int split(const char *line, char ***tokens);
  void solvePath(const char *name, char *out);
  bool isFillChar(char c);
};

#endif
