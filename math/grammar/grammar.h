// Two-dimensional probabilistic grammar: non-terminals, start symbols,
// terminal rules, binary rules per spatial arrangement with dense tables by
// child pair, and the dynamic-production automaton.
#ifndef ZORVI_GRAMMAR_H
#define ZORVI_GRAMMAR_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include "math/grammar/dynprods.h"
#include "math/grammar/production.h"

class HandConfig;
class CellCYK;
class Hypothesis;

// Rules enter through the add methods, and the parser reads them back by child pair. The rule
// lists, tables and automaton are linked by raw pointers, so an address stored here must stay
// valid for as long as the parser uses it.
class Grammar {
public:
  // The number of entries is also the row width of the tables in eachRule. Ids must therefore run
  // from 0 to n - 1, or two child pairs could land on the same table entry.
  std::map<std::string, int> noTermIds;
  std::list<int> initSyms;
  bool *isInitSym;
  HandConfig *config;

  std::vector<ProductionB *> rulesH;
  std::vector<ProductionB *> rulesSup;
  std::vector<ProductionB *> rulesSub;
  std::vector<ProductionB *> rulesV;
  std::vector<ProductionB *> rulesVe;
  std::vector<ProductionB *> rulesIns;
  std::vector<ProductionB *> rulesLsup;
  std::vector<ProductionB *> rulesLsub;
  // The SSE and LSSE lists have no table among the members below, unlike the other ten
  // arrangements, so there is no member to pass to eachRule for them.
  std::vector<ProductionB *> rulesSSE;
  std::vector<ProductionB *> rulesLSSE;
  std::vector<ProductionB *> rulesCol;
  std::vector<ProductionB *> rulesRow;
  std::vector<ProductionT *> termRules;

  // Each table is a flat array of rule lists read at x * n + y, where x is the first child's id, y
  // the second's and n the number of non-terminals. With n = 5, the pair (2, 3) is entry 13 and
  // (3, 2) is entry 17, so operand order matters. Adding a non-terminal after the tables exist
  // would change n and shift the lookups.
  std::vector<ProductionB *> *tableH;
  std::vector<ProductionB *> *tableSup;
  std::vector<ProductionB *> *tableSub;
  std::vector<ProductionB *> *tableV;
  std::vector<ProductionB *> *tableVe;
  std::vector<ProductionB *> *tableIns;
  std::vector<ProductionB *> *tableLsup;
  std::vector<ProductionB *> *tableLsub;
  std::vector<ProductionB *> *tableCol;
  std::vector<ProductionB *> *tableRow;

  DynProds *dynProds;
  ProductionB *dynamicRule;

  // Reads the whole grammar text; a malformed text ends the process.
  Grammar(const char *text, HandConfig *config);
  ~Grammar();

  // A member-wise copy would share the raw arrays and rule pointers with the source, so copying is
  // ruled out at compile time.
  Grammar(const Grammar &) = delete;
  Grammar &operator=(const Grammar &) = delete;

  // Filled by the reader.
  void addNoTerminal(char *name);
  void addInitSym(char *name);
  void addTerminal(float probability, char *nonTerminal, char *className,
                   char *output);
  void addRuleH(float p, char *S, char *A, char *B, char *out, char *merge,
                char *relation, char *io, std::string category,
                bool columnsAllowed, bool unconstrained);
  void addRuleV(float p, char *S, char *A, char *B, char *out, char *merge,
                char *relation, char *io, std::string category);
  void addRuleVe(float p, char *S, char *A, char *B, char *out, char *merge,
                 char *relation, char *io, std::string category,
                 bool referenceFirst);
  void addRuleSup(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addRuleSub(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addRuleSSE(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addRuleLSSE(float p, char *S, char *A, char *B, char *out, char *merge,
                   char *relation, char *io, std::string category);
  void addRuleIns(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addRuleLsup(float p, char *S, char *A, char *B, char *out, char *merge,
                   char *relation, char *io, std::string category);
  void addRuleLsub(float p, char *S, char *A, char *B, char *out, char *merge,
                   char *relation, char *io, std::string category);
  void addRuleCol(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addRuleRow(float p, char *S, char *A, char *B, char *out, char *merge,
                  char *relation, char *io, std::string category);
  void addDynamicState(char *name);
  void addDynamicTransition(char *from, std::list<std::string> *followers);
  void addDynamicReductionRule(std::list<std::string> *left,
                               std::list<std::string> *right);
  void loadFinished();

  // For the parser.
  void getRules(std::vector<ProductionB *> *table, CellCYK *a, CellCYK *b,
                std::vector<ProductionB *> *out);
  // Calls f(P) for the rules getRules lists for cells with the slots first
  // and second, in its order, while f returns true; answers whether every
  // call did.
  template <class Slots1, class Slots2, class F>
  bool eachRule(std::vector<ProductionB *> *table, const Slots1 &first, const Slots2 &second,
                F f) {
    // This must be the same count the table was laid out with, since it sets the length of a row.
    size_t n = noTermIds.size();
    // First slots vary slowest, then second slots, then the rules of the pair in table order. The
    // slot types need only yield ids in a range loop. An id listed twice has its rules visited
    // twice, and the first false from f stops all three loops.
    for (int x : first)
      for (int y : second)
        for (ProductionB *P : table[(size_t)x * n + y])
          if (!f(P))
            return false;
    // This is also reached when a slot list is empty or no pair has a rule, so true does not prove
    // that f was called.
    return true;
  }
  char *key2str(int id);
  bool isDynamicState(int nt);
  // Requires dynProds to be set, because the call goes straight through the pointer.
  bool isDynamicHyp(Hypothesis *h) { return dynProds->isDynamicHyp(h); }
  void mergeDynamicHyps(Hypothesis *a, Hypothesis *b, SmallIntList *out);
  int getReducedNonterm(int nt);

  void print();
  void error(const char *message);
  void error(const char *format, const char *name);

private:
  // Checks the three names and the merge letter, then sets up the rule.
  ProductionB *setupRule(ProductionB *rule, char *merge, char *relation,
                         char *io, const std::string &category);
  // The array parameter is really a pointer, so the compiler does not check that the caller
  // provides three elements.
  bool declaredNames(char *S, char *A, char *B, int ids[3]);
  std::vector<ProductionB *> *buildTable(std::vector<ProductionB *> &rules);
  int nameId(const char *name);
  std::vector<std::string> keyNames;
  std::vector<ProductionB *> replacedDynamicRules;
};

#endif
