/*
 * Turns grammar text into calls on Grammar, line by line and from inside the constructor, so the
 * Grammar passed in must be ready to take rules by then. nextLine drops blank and comment lines,
 * parse keeps a section counter that each marker advances, and split cuts rule lines into fields.
 * Names have to be declared before a line uses them, since Grammar looks them up at once. A bad
 * probability only skips its line, while an overlong line or a malformed binary rule ends the
 * load. After the last line parse calls Grammar's loadFinished.
 */
#include "math/grammar/gparser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "math/grammar/grammar.h"
#include "platform/platform.h"

// Entry i is the line that closes section i and opens section i + 1; section 6 runs to the end of
// the text.
static const char *const kSectionEnd[] = {
    "START", "PTERM", "PBIN", "DYNAMIC_STATES", "DYNAMIC_TRANSITIONS",
    "DYNAMIC_REDUCTIONS"};

gParser::gParser(Grammar *g, const char *text) : grammar(g) {
  basePath = new char[1];
  basePath[0] = '\0';
  std::istringstream in(text ? text : "");
  if (!text || in.bad() || in.fail()) {
    fprintf(stderr, "Error loading grammar\n");
    platform::exit_now(-1);
  }
  parse(in);
}

gParser::~gParser() {
  delete[] basePath;
}

bool gParser::isFillChar(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void gParser::solvePath(const char *name, char *out) {
  strcpy(out, basePath);
  strcat(out, name);
  size_t n = strlen(out);
  if (n > 1 && out[n - 1] == '\n') {
    out[--n] = '\0';
    if (n > 0 && out[n - 1] == '\r')
      out[--n] = '\0';
  }
}

bool gParser::nextLine(std::istringstream &in, char *line) {
  std::string s;
  while (std::getline(in, s)) {
    // The length is tested before trimming and before the comment check, so trailing blanks and
    // long comments count too. The limit of 1023 leaves room for the terminator.
    if (s.size() > (size_t)lineSize - 1) {
      // A line the buffer cannot hold would be read cut short: refuse it.
      fprintf(stderr, "Error: Grammar line longer than %d characters\n",
              lineSize - 1);
      platform::exit_now(-1);
    }
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' '))
      n--;
    // Only a # in the first column starts a comment. Leading blanks are kept, so an indented
    // section marker would not match in parse.
    if (n == 0 || s[0] == '#')
      continue;
    memcpy(line, s.data(), n);
    line[n] = '\0';
    return true;
  }
  return false;
}

// Returns the number of tokens and hands the caller a new array, closed by a null pointer, to be
// released with freeTokens. Quotes let a field be empty or hold blanks: A "" "x y" gives three
// tokens.
int gParser::split(const char *line, char ***tokens) {
  std::vector<std::string> found;
  const char *p = line;
  while (*p) {
    while (*p && isFillChar(*p))
      p++;
    if (!*p)
      break;
    std::string tok;
    if (*p == '"') {
      p++;
      while (*p && *p != '"') {
        // Only \" is an escape; any other backslash is copied as it stands, so \frac needs no
        // doubling.
        if (p[0] == '\\' && p[1] == '"') {
          tok += '"';
          p += 2;
        } else {
          tok += *p++;
        }
      }
      if (*p == '"')
        p++;
    } else {
      while (*p && !isFillChar(*p))
        tok += *p++;
    }
    found.push_back(tok);
  }
  char **arr = new char *[found.size() + 1];
  for (size_t i = 0; i < found.size(); i++) {
    arr[i] = new char[found[i].size() + 1];
    memcpy(arr[i], found[i].c_str(), found[i].size() + 1);
  }
  arr[found.size()] = nullptr;
  *tokens = arr;
  return (int)found.size();
}

static void freeTokens(char **tokens, int n) {
  for (int i = 0; i < n; i++)
    delete[] tokens[i];
  delete[] tokens;
}

// The output field of a terminal line: everything after the third
// separator, a separator being a run of blanks that starts with a space.
static const char *terminalOutput(const char *line) {
  const char *p = line;
  while (*p == ' ' || *p == '\t')
    p++;
  int separators = 0;
  while (*p && separators < 3) {
    if (*p == ' ') {
      while (*p == ' ' || *p == '\t')
        p++;
      separators++;
    } else {
      p++;
    }
  }
  return separators == 3 ? p : "";
}

static const char *kProbabilityWarning =
    "WARNING: Rule probability must be in ]0 1] (production ignored)\n";

void gParser::parse(std::istringstream &in) {
  char line[lineSize];
  char word1[lineSize], word2[lineSize], output[lineSize];
  std::string category;
  int section = 0;

  while (nextLine(in, line)) {
    // Only the marker that ends the current section is recognised, so the sections must come in
    // order; any other marker is read as data.
    if (section < 6 && strcmp(line, kSectionEnd[section]) == 0) {
      section++;
      continue;
    }
    switch (section) {
    case 0:
    case 1:
    case 4:
      // The width 1023 plus the terminator fills the word buffers exactly. A line holding only
      // tabs gets through nextLine and is dropped here.
      if (sscanf(line, "%1023s", word1) != 1)
        break;
      if (section == 0)
        grammar->addNoTerminal(word1);
      else if (section == 1)
        grammar->addInitSym(word1);
      else
        grammar->addDynamicState(word1);
      break;

    case 2: {
      float prob = 0;
      // The range test is negated as a whole so that a NaN is refused too.
      if (sscanf(line, "%f %1023s %1023s", &prob, word1, word2) != 3 ||
          !(prob > 0.0f && prob <= 1.0f)) {
        fputs(kProbabilityWarning, stderr);
        break;
      }
      // The output is taken from the raw line because %s would stop at its first blank.
      strcpy(output, terminalOutput(line));
      grammar->addTerminal(prob, word1, word2, output);
      break;
    }

    case 3: {
      char **tk;
      int n = split(line, &tk);
      // Three fields open or close a category; nine make a rule: probability, type, S, A, B,
      // output, merge, relation, io. Any other count ends the load.
      if (n == 3) {
        bool isCat = strcmp(tk[1], "Category") == 0;
        if (isCat && strcmp(tk[0], "Begin") == 0) {
          if (!category.empty())
            fprintf(stderr, "Warning: unexpected category beginning\n");
          category = tk[2];
        } else if (isCat && strcmp(tk[0], "End") == 0) {
          // A mismatch only warns. The category is cleared either way, so rules that follow have
          // an empty one until the next Begin.
          if (category != tk[2])
            fprintf(stderr, "Warning: unexpected category in grammar\n");
          category.clear();
        } else {
          fprintf(stderr, "Error: Grammar not valid (PBIN)\n");
          platform::exit_now(-1);
        }
      } else if (n == 9) {
        double prob = atof(tk[0]);
        if (prob <= 0 || prob > 1) {
          fputs(kProbabilityWarning, stderr);
        } else {
          float p = (float)prob;
          char *S = tk[2], *A = tk[3], *B = tk[4], *out = tk[5];
          char *merge = tk[6], *rel = tk[7], *io = tk[8];
          const char *type = tk[1];
          if (!strcmp(type, "H"))
            grammar->addRuleH(p, S, A, B, out, merge, rel, io, category, false, false);
          else if (!strcmp(type, "Hc"))
            grammar->addRuleH(p, S, A, B, out, merge, rel, io, category, true, false);
          else if (!strcmp(type, "Hu"))
            grammar->addRuleH(p, S, A, B, out, merge, rel, io, category, false, true);
          else if (!strcmp(type, "V"))
            grammar->addRuleV(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Fa"))
            grammar->addRuleVe(p, S, A, B, out, merge, rel, io, category, true);
          else if (!strcmp(type, "Fb"))
            grammar->addRuleVe(p, S, A, B, out, merge, rel, io, category, false);
          else if (!strcmp(type, "R"))
            grammar->addRuleRow(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "C"))
            grammar->addRuleCol(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Sup"))
            grammar->addRuleSup(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Sub"))
            grammar->addRuleSub(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "SSE"))
            grammar->addRuleSSE(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "LSSE"))
            grammar->addRuleLSSE(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Ins"))
            grammar->addRuleIns(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Lsup"))
            grammar->addRuleLsup(p, S, A, B, out, merge, rel, io, category);
          else if (!strcmp(type, "Lsub"))
            grammar->addRuleLsub(p, S, A, B, out, merge, rel, io, category);
          else {
            fprintf(stderr, "Error: Binary rule type '%s' nor valid\n", type);
            platform::exit_now(-1);
          }
        }
      } else {
        fprintf(stderr, "Error: Grammar not valid (PBIN)\n");
        platform::exit_now(-1);
      }
      freeTokens(tk, n);
      break;
    }

    case 5: {
      char **tk;
      int n = split(line, &tk);
      if (n > 0) {
        std::list<std::string> followers;
        bool after = false;
        // The line A => B C lets A be followed by B and by C; fields between the first one and the
        // arrow are passed over.
        for (int i = 1; i < n; i++) {
          if (after)
            followers.push_back(tk[i]);
          else if (strcmp(tk[i], "=>") == 0)
            after = true;
        }
        grammar->addDynamicTransition(tk[0], &followers);
      }
      freeTokens(tk, n);
      break;
    }

    case 6: {
      char **tk;
      int n = split(line, &tk);
      if (n > 0) {
        std::list<std::string> left, right;
        bool after = false;
        for (int i = 0; i < n; i++) {
          // Only the first arrow separates the sides: A B => C gives A B on the left and C on the
          // right.
          if (!after && strcmp(tk[i], "=>") == 0)
            after = true;
          else
            (after ? right : left).push_back(tk[i]);
        }
        grammar->addDynamicReductionRule(&left, &right);
      }
      freeTokens(tk, n);
      break;
    }
    }
  }
  grammar->loadFinished();
}
