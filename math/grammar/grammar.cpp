/*
 * Keeps the grammar as names mapped to ids, rules listed by kind, and lookup tables by pair of
 * child symbols. The constructor runs a gParser, whose add calls fill the lists; only then are the
 * tables built, because their size depends on the final number of non-terminals. The lists own the
 * rules and the tables only point at them. An undeclared non-terminal ends the load through error,
 * while an unknown class or a name that is no dynamic state is just reported. Work on dynamic
 * states is passed on to DynProds.
 */
#include "math/grammar/grammar.h"

#include <cstdio>
#include <cstring>

#include "math/grammar/gparser.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "platform/platform.h"

static const char *kDynamicName = "_DYNAMIC_HYP_";

Grammar::Grammar(const char *text, HandConfig *cfg)
    : isInitSym(nullptr), config(cfg), tableH(nullptr), tableSup(nullptr),
      tableSub(nullptr), tableV(nullptr), tableVe(nullptr), tableIns(nullptr),
      tableLsup(nullptr), tableLsub(nullptr), tableCol(nullptr),
      tableRow(nullptr) {
  // dynProds and dynamicRule must be set before the reader runs: gParser calls the add operations
  // from its constructor, and they use the one and test the other.
  dynProds = new DynProds();
  dynamicRule = nullptr;
  {
    gParser reader(this, text);
  }
  int n = (int)noTermIds.size();
  isInitSym = new bool[n > 0 ? n : 1]();
  for (int id : initSyms)
    isInitSym[id] = true;
  tableH = buildTable(rulesH);
  tableSup = buildTable(rulesSup);
  tableSub = buildTable(rulesSub);
  tableV = buildTable(rulesV);
  tableVe = buildTable(rulesVe);
  tableIns = buildTable(rulesIns);
  tableLsup = buildTable(rulesLsup);
  tableLsub = buildTable(rulesLsub);
  tableCol = buildTable(rulesCol);
  tableRow = buildTable(rulesRow);
}

// Builds a flat n by n table in which the rules for children A and B sit at A * n + B: with n =
// 10, A = 2 and B = 3 the slot is 23. Rules sharing a pair keep the order of the text. A rule
// added to a list afterwards would not show up here.
std::vector<ProductionB *> *Grammar::buildTable(std::vector<ProductionB *> &rules) {
  size_t n = noTermIds.size();
  auto *t = new std::vector<ProductionB *>[n * n > 0 ? n * n : 1];
  for (ProductionB *r : rules)
    t[(size_t)r->A * n + r->B].push_back(r);
  return t;
}

Grammar::~Grammar() {
  delete[] isInitSym;
  for (auto *list : {&rulesH, &rulesSup, &rulesSub, &rulesV, &rulesVe,
                     &rulesIns, &rulesLsup, &rulesLsub, &rulesSSE, &rulesLSSE,
                     &rulesCol, &rulesRow})
    for (ProductionB *r : *list)
      delete r;
  for (ProductionT *t : termRules)
    delete t;
  for (auto *t : {tableH, tableSup, tableSub, tableV, tableVe, tableIns,
                  tableLsup, tableLsub, tableCol, tableRow})
    delete[] t;
  // The dynamic rule and those it replaced are in none of the lists above, so they need their own
  // release.
  for (ProductionB *r : replacedDynamicRules)
    delete r;
  delete dynamicRule;
  delete dynProds;
}

void Grammar::error(const char *message) {
  fprintf(stderr, "Grammar err[%s]\n", message);
  platform::exit_now(-1);
}

// Only the first %s is replaced, and the result is printed as data, so a percent sign in a name
// comes out as it stands. Callers go on to use the id of -1 after this call, so they depend on
// exit_now not returning.
void Grammar::error(const char *format, const char *name) {
  std::string f = format;
  size_t at = f.find("%s");
  if (at != std::string::npos)
    f.replace(at, 2, name);
  fprintf(stderr, "Grammar err[%s]\n", f.c_str());
  platform::exit_now(-1);
}

int Grammar::nameId(const char *name) {
  auto it = noTermIds.find(name);
  return it == noTermIds.end() ? -1 : it->second;
}

void Grammar::addNoTerminal(char *name) {
  if (noTermIds.count(name)) {
    fprintf(stderr, "WARNING! duplicated nonterminal '%s'\n", name);
    return;
  }
  // The next id is the current count, which keeps keyNames[id] the name of id. A duplicate has
  // returned above and uses up no id.
  int id = (int)noTermIds.size();
  noTermIds[name] = id;
  keyNames.push_back(name);
}

void Grammar::addInitSym(char *name) {
  int id = nameId(name);
  if (id < 0)
    error("addInitSym: Non-terminal '%s' not defined.", name);
  initSyms.push_back(id);
}

void Grammar::addTerminal(float probability, char *nonTerminal,
                          char *className, char *output) {
  int id = nameId(nonTerminal);
  if (id < 0)
    error("addTerminal: Non-terminal '%s' not defined.", nonTerminal);
  ProductionT *rule = nullptr;
  // Each left-hand symbol has one ProductionT with room for the classes, so lines with the same
  // symbol add to one object.
  for (ProductionT *t : termRules) {
    if (t->getNoTerm() == id) {
      rule = t;
      break;
    }
  }
  bool created = false;
  if (!rule) {
    rule = new ProductionT(id, config->getNClases());
    created = true;
  }
  int cls = config->keyClase(className);
  // With an unknown class just this entry is left out: the symbol's rule is still stored below,
  // and loading goes on.
  if (cls < 0)
    fprintf(stderr, "ERROR: %s -> %s (id < 0)\n", nonTerminal, className);
  else
    rule->setClase(cls, probability, output, 'x');
  if (created)
    termRules.push_back(rule);
}

bool Grammar::declaredNames(char *S, char *A, char *B, int ids[3]) {
  char *names[3] = {S, A, B};
  for (int i = 0; i < 3; i++) {
    ids[i] = nameId(names[i]);
    if (ids[i] < 0)
      error("Rule: Non-terminal '%s' not defined.", names[i]);
  }
  return true;
}

// Finishes what the binary rules have in common and returns the same rule, so that ADD_RULE can
// create, set up and store it in one expression. Only the first letter of merge is read.
ProductionB *Grammar::setupRule(ProductionB *rule, char *merge, char *relation,
                                char *io, const std::string &category) {
  char m = merge[0];
  // A merge letter the parser cannot use is refused here, not mid-request.
  if (m != 'M' && m != 'A' && m != 'B' && m != 'C') {
    fprintf(stderr, "Error: Unrecognized option '%c' in merge regions\n", m);
    platform::exit_now(-1);
  }
  rule->setMerges(m);
  rule->setNGrams(relation, io);
  rule->setCategory(category);
  return rule;
}

// Generates the add operations that differ only in rule class and list; H and Ve rules are written
// out below because they take extra flags. Names are resolved before the rule is created, so an
// undeclared one leaves no half-made rule in a list.
#define ADD_RULE(Method, Cls, list)                                           \
  void Grammar::Method(float p, char *S, char *A, char *B, char *out,         \
                       char *merge, char *relation, char *io,                 \
                       std::string category) {                                \
    int ids[3];                                                               \
    declaredNames(S, A, B, ids);                                              \
    list.push_back(setupRule(new Cls(ids[0], ids[1], ids[2], p, out), merge,  \
                             relation, io, category));                        \
  }

ADD_RULE(addRuleV, ProductionV, rulesV)
ADD_RULE(addRuleSup, ProductionSup, rulesSup)
ADD_RULE(addRuleSub, ProductionSub, rulesSub)
ADD_RULE(addRuleSSE, ProductionSSE, rulesSSE)
ADD_RULE(addRuleLSSE, ProductionLSSE, rulesLSSE)
ADD_RULE(addRuleIns, ProductionIns, rulesIns)
ADD_RULE(addRuleLsup, ProductionLsup, rulesLsup)
ADD_RULE(addRuleLsub, ProductionLsub, rulesLsub)
ADD_RULE(addRuleCol, ProductionCol, rulesCol)
ADD_RULE(addRuleRow, ProductionRow, rulesRow)
#undef ADD_RULE

void Grammar::addRuleH(float p, char *S, char *A, char *B, char *out,
                       char *merge, char *relation, char *io,
                       std::string category, bool columnsAllowed,
                       bool unconstrained) {
  int ids[3];
  declaredNames(S, A, B, ids);
  ProductionH *rule = new ProductionH(ids[0], ids[1], ids[2], p, out);
  setupRule(rule, merge, relation, io, category);
  if (columnsAllowed)
    rule->setColumnsAllowed();
  if (unconstrained)
    rule->setUnconstrained();
  // A rule whose three symbols all carry the dynamic name stays out of rulesH, and thus out of
  // tableH, and is held by dynamicRule. The last such line wins; earlier rules are kept for the
  // destructor to delete.
  if (!strcmp(S, kDynamicName) && !strcmp(A, kDynamicName) &&
      !strcmp(B, kDynamicName)) {
    if (dynamicRule)
      replacedDynamicRules.push_back(dynamicRule);
    dynamicRule = rule;
  } else {
    rulesH.push_back(rule);
  }
}

void Grammar::addRuleVe(float p, char *S, char *A, char *B, char *out,
                        char *merge, char *relation, char *io,
                        std::string category, bool referenceFirst) {
  int ids[3];
  declaredNames(S, A, B, ids);
  ProductionVe *rule = new ProductionVe(ids[0], ids[1], ids[2], p, out);
  setupRule(rule, merge, relation, io, category);
  rule->setReference(referenceFirst);
  rulesVe.push_back(rule);
}

void Grammar::addDynamicState(char *name) {
  int id = nameId(name);
  if (id < 0)
    error("addDynamicState: '%s' not defined.", name);
  dynProds->addState(id);
}

void Grammar::addDynamicTransition(char *from, std::list<std::string> *followers) {
  int f = nameId(from);
  if (f < 0)
    error("addDynamicTransition: '%s' not defined.", from);
  std::vector<int> to;
  for (const std::string &name : *followers) {
    int t = nameId(name.c_str());
    if (t < 0)
      error("addDynamicTransition: '%s' not defined.", name.c_str());
    to.push_back(t);
  }
  // Only declared dynamic states take part in transitions.
  if (!dynProds->isDynamicState(f)) {
    fprintf(stderr, "WARNING: '%s' is not a dynamic state (line ignored)\n", from);
    return;
  }
  // The followers are all checked before the first is added, so a line takes effect whole or not
  // at all.
  for (size_t i = 0; i < to.size(); i++) {
    if (!dynProds->isDynamicState(to[i])) {
      std::string name = keyNames[to[i]];
      fprintf(stderr, "WARNING: '%s' is not a dynamic state (line ignored)\n",
              name.c_str());
      return;
    }
  }
  for (int t : to)
    dynProds->addTransition(f, t);
}

void Grammar::addDynamicReductionRule(std::list<std::string> *left,
                                      std::list<std::string> *right) {
  std::vector<int> l, r;
  // One pass serves both sides: ids go to l or r by comparing list pointers, so left and right
  // must be two different lists.
  for (auto *side : {left, right}) {
    for (const std::string &name : *side) {
      int id = nameId(name.c_str());
      if (id < 0)
        error("addDynamicReductionRule: '%s' not defined.", name.c_str());
      (side == left ? l : r).push_back(id);
    }
  }
  if (l.empty()) {
    fprintf(stderr, "WARNING: dynamic reduction without left side (line ignored)\n");
    return;
  }
  for (int id : l)
    if (!dynProds->isDynamicState(id)) {
      fprintf(stderr, "WARNING: '%s' is not a dynamic state (line ignored)\n",
              keyNames[id].c_str());
      return;
    }
  for (int id : r)
    if (!dynProds->isDynamicState(id)) {
      fprintf(stderr, "WARNING: '%s' is not a dynamic state (line ignored)\n",
              keyNames[id].c_str());
      return;
    }
  dynProds->addReductionRule(&l, &r);
}

void Grammar::loadFinished() {
  dynProds->loadFinished();
}

void Grammar::getRules(std::vector<ProductionB *> *table, CellCYK *a,
                       CellCYK *b, std::vector<ProductionB *> *out) {
  // The rules found are added to what out already holds; it is not cleared first.
  eachRule(table, a->noTermList, b->noTermList, [out](ProductionB *P) {
    out->push_back(P);
    return true;
  });
}

// The text belongs to the grammar, so callers must neither free nor change it. An id out of range,
// such as -1, gives the text NULL, so printing never meets a null pointer.
char *Grammar::key2str(int id) {
  static char nullText[] = "NULL";
  if (id < 0 || id >= (int)keyNames.size())
    return nullText;
  return const_cast<char *>(keyNames[id].c_str());
}

bool Grammar::isDynamicState(int nt) {
  return dynProds->isDynamicState(nt);
}

void Grammar::mergeDynamicHyps(Hypothesis *a, Hypothesis *b,
                               SmallIntList *out) {
  dynProds->mergeDynamicHyps(a, b, out);
}

int Grammar::getReducedNonterm(int nt) {
  return dynProds->getReducedNonterm(nt);
}

// Writes to standard output. The dynamic rule does not appear, since it is in none of the lists
// walked here.
void Grammar::print() {
  printf("=== INI GRAMMAR ===\n");
  printf("nonTerminals:\n");
  for (const auto &kv : noTermIds)
    printf("  <%s,%d>\n", kv.first.c_str(), kv.second);
  printf("terminal productions:\n");
  for (ProductionT *t : termRules)
    for (int c = 0; c < t->nClases; c++)
      if (t->getClase(c) && t->getTeX(c))
        printf("  T %s -> %s\n", key2str(t->getNoTerm()), t->getTeX(c));
  printf("binary productions:\n");
  for (auto *list : {&rulesH, &rulesSup, &rulesSub, &rulesV, &rulesVe,
                     &rulesIns, &rulesLsup, &rulesLsub, &rulesSSE, &rulesLSSE,
                     &rulesCol, &rulesRow})
    for (ProductionB *r : *list)
      printf("%c %s -> %s %s\n", r->tipo(), key2str(r->S), key2str(r->A),
             key2str(r->B));
  printf("=== END GRAMMAR ===\n");
}

// Bracket form of a hypothesis tree; it needs the grammar's names.
void Hypothesis::mostrar_arbol(Grammar *grammar, FILE *out) {
  // A node with prod is binary and needs both children; one without is a leaf. S built from the
  // leaves A and B prints as S (A (T{x}))c(B (T{y})), where c is the letter from tipo.
  if (prod) {
    fprintf(out, "%s (", grammar->key2str(noTerm));
    childA->mostrar_arbol(grammar, out);
    fprintf(out, ")%c(", prod->tipo());
    childB->mostrar_arbol(grammar, out);
    fprintf(out, ")");
  } else {
    // A leaf without a terminal rule, or whose class has no text, prints empty braces.
    const char *t = prodT ? prodT->getTeX(clase) : nullptr;
    fprintf(out, "%s (T{%s})", grammar->key2str(noTerm), t ? t : "");
  }
}
