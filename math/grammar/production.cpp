/*
 * Scores the join of two sub-expressions with symbol trigrams and writes the recognised tree as
 * template text or MathML. A binary rule first gets its relation from setNGrams;
 * trigramProbability then scores a join, trigramChain stores the symbol sequence that the next
 * join reads, and trigramProbabilityCorrection adjusts terms that were scored before their left
 * context was known. Output walks the Hypothesis tree from parent to child: a rule writes its own
 * element and passes operands to writeOperand, which numbers them in a stream, or to
 * appendOperand, which builds a string without ids. Terminal rules supply the text, element letter
 * and log prior of a symbol class.
 */
#include "math/grammar/production.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "math/grammar/grammar.h"
#include "math/grammar/trigrams.h"
#include "math/service/handconfig.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "platform/platform.h"

// Log prior for a probability of zero or less. It is finite, unlike the true logarithm of zero,
// and lies far below the log of any positive float.
static const float kLowestFloat = -FLT_MAX;

// Gives the offset of the first match, so looking for "cd" in "abcd" gives 2. Null or empty
// arguments give -1, the same answer as no match.
int check_str(char *str, char *pat) {
  if (!str || !pat || !*str || !*pat)
    return -1;
  const char *p = strstr(str, pat);
  return p ? (int)(p - str) : -1;
}

// Names the codes for trace output. The names are not a full inverse of setNGrams: code 5 is read
// there as "lsp" but printed here as "mrt".
const char *relkeyToString(int code) {
  switch (code) {
  case 0: return "rig";
  case 1: return "sub";
  case 2: return "sup";
  case 3: return "bel";
  case 4: return "ins";
  case 5: return "mrt";
  case 6: return "abo";
  case 7: return "cel";
  case 127: return "non";
  default: return "xxx";
  }
}

// Works character by character on the source, so the ampersand of an inserted entity is not
// escaped again. Ids need this because they are built from terminal text, which may itself contain
// markup.
std::string xml_escape_attr(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    default: out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------- ProductionB

ProductionB::ProductionB(int s, int a, int b)
    : outstr(nullptr), merges('C'), ngramRelation{0, 0, 0}, ngramIO{0, 0},
      S(s), A(a), B(b), prior(0), outHasOperands(false) {}

// Keeps the prior as a natural logarithm, so a probability of 0.5 is stored as about -0.693 and
// priors combine by addition.
ProductionB::ProductionB(int s, int a, int b, float probability,
                         const char *out)
    : merges('C'), ngramRelation{0, 0, 0}, ngramIO{0, 0}, S(s), A(a), B(b) {
  prior = probability > 0 ? logf(probability) : kLowestFloat;
  // A null template becomes an empty one, so with this constructor get_outstr does not return
  // null.
  if (!out)
    out = "";
  // The rule owns this copy, so the caller may reuse its buffer after the call.
  outstr = new char[strlen(out) + 1];
  strcpy(outstr, out);
  outHasOperands = strstr(outstr, "$1") || strstr(outstr, "$2");
}

ProductionB::~ProductionB() {
  // The three-argument constructor leaves this null, which delete[] accepts.
  delete[] outstr;
}

void ProductionB::setMerges(char m) {
  merges = m;
}

// Expects seven characters such as A:rig:B, read as the earlier operand, a three-letter relation
// name and the later operand, plus a two-letter io. The characters at positions 1 and 5 are not
// checked. Wrong lengths or operand letters end the process.
void ProductionB::setNGrams(char *relation, char *io) {
  if (strlen(relation) != 7) {
    fprintf(stderr, "Error in production ng-re property\n");
    platform::exit_now(-1);
  }
  char first = relation[0], last = relation[6];
  // Only A-first or B-first chains can be scored and joined later.
  if (!((first == 'A' && last == 'B') || (first == 'B' && last == 'A'))) {
    fprintf(stderr, "Error in production ng-re property\n");
    platform::exit_now(-1);
  }
  ngramRelation[0] = first;
  ngramRelation[2] = last;
  // Cuts the caller's string in place so that the name at offset 2 ends after three letters. The
  // same buffer cannot be passed again: its length is now 5 and would fail the length check.
  relation[5] = '\0';
  const char *name = relation + 2;
  static const struct {
    const char *name;
    int code;
  } codes[] = {{"rig", 0}, {"sub", 1}, {"sup", 2}, {"bel", 3}, {"ins", 4},
               {"lsp", 5}, {"abo", 6}, {"cel", 7}, {"non", 127}};
  int code = -1;
  for (const auto &c : codes)
    if (strcmp(name, c.name) == 0)
      code = c.code;
  // An unknown name is only a warning and is treated as "non", whereas bad operand letters stop
  // the process.
  if (code < 0) {
    fprintf(stderr, "WARNING: 3g-relation '%s'\n", name);
    code = 127;
  }
  // The codes must fit a signed char, because the scoring code reads this byte back through that
  // cast; 127 is the largest value that does.
  ngramRelation[1] = (char)code;
  if (strlen(io) != 2 || (io[0] != 'A' && io[0] != 'B') ||
      (io[1] != 'A' && io[1] != 'B')) {
    fprintf(stderr, "Error in production ng-io property\n");
    platform::exit_now(-1);
  }
  ngramIO[0] = io[0];
  ngramIO[1] = io[1];
}

void ProductionB::setCategory(std::string name) {
  category = name;
}

const std::string &ProductionB::getCategory() {
  return category;
}

char *ProductionB::get_outstr() {
  return outstr;
}

bool ProductionB::check_out() { return outHasOperands; }

char *ProductionB::getNgramRelation() {
  return ngramRelation;
}

// Gives the share of a's box that b covers, so swapping the arguments can change the answer. If a
// spans 0 to 9 on both axes and b spans 5 to 14 across and 0 to 9 down, the result is 50 / 100 =
// 0.5.
float ProductionB::solape(Hypothesis *a, Hypothesis *b) {
  CellCYK *ca = a->cell, *cb = b->cell;
  int ix1 = std::max(ca->x1, cb->x1), iy1 = std::max(ca->y1, cb->y1);
  int ix2 = std::min(ca->x2, cb->x2), iy2 = std::min(ca->y2, cb->y2);
  // Box edges are inclusive, so equal edges still share one column or row. That is also why 1 is
  // added to the lengths below.
  if (ix2 < ix1 || iy2 < iy1)
    return 0;
  float inter = (float)((double)(ix2 - ix1 + 1) * (double)(iy2 - iy1 + 1));
  float area = (float)((double)(ca->x2 - ca->x1 + 1) * (double)(ca->y2 - ca->y1 + 1));
  return inter / area;
}

// Sets the first and last Hypothesis of the region that the result stands for. Null ends mean the
// result stands for itself, which is why an operand without ends is used directly. Joining x and y
// under 'M' in a horizontal rule gives x to y; joining that with z gives x to z.
void ProductionB::mergeRegions(Hypothesis *a, Hypothesis *b,
                               Hypothesis *result) {
  result->regionFirst = nullptr;
  result->regionLast = nullptr;
  switch (merges) {
  case 'M':
    if (tipo() == 'H') {
      result->regionFirst = a->regionFirst ? a->regionFirst : a;
      result->regionLast = b->regionLast ? b->regionLast : b;
    }
    break;
  // A script rule marked 'A' passes on only the base's region, leaving the script out of it.
  case 'A':
    if (tipo() == 'P' || tipo() == 'B') {
      result->regionFirst = a->regionFirst ? a->regionFirst : a;
      result->regionLast = a->regionLast ? a->regionLast : a;
    }
    break;
  case 'B':
  case 'C':
    break;
  default:
    fprintf(stderr, "Error: Unrecognized option '%c' in merge regions\n",
            merges);
    platform::exit_now(-1);
  }
}

// Text of one child in the answer's MathML: the terminal text of a symbol,
// else the expansion of its own rule.
static void appendChild(Grammar *g, Hypothesis *c, std::string *out) {
  if (c->clase >= 0 && c->prodT) {
    const char *t = c->prodT->getTeX(c->clase);
    if (t)
      *out += t;
  } else if (c->prod) {
    c->prod->printOut(g, c, out);
  }
}

// Expands the template by replacing $1 and $2 with the text of the two children, recursing through
// rules without a symbol of their own. An empty template prints nothing, not even the children.
void ProductionB::printOut(Grammar *g, Hypothesis *h, std::string *out) {
  if (!outstr || !*outstr)
    return;
  // Only the first occurrence of each mark is located, so a second $1 in the same template is
  // copied out as plain text.
  const char *p1 = strstr(outstr, "$1");
  const char *p2 = strstr(outstr, "$2");
  for (const char *p = outstr; *p;) {
    if (p == p1) {
      appendChild(g, h->childA, out);
      p += 2;
    } else if (p == p2) {
      appendChild(g, h->childB, out);
      p += 2;
    } else {
      *out += *p++;
    }
  }
}

// ------------------------------------------------------------- trigram terms

typedef std::vector<std::pair<Hypothesis *, int>> Chain;

// Relation code of the join between two cells of a table row. The cells are
// separate expressions: the later cell's first symbol is scored as the
// first symbol of an expression and its other terms keep that start, so
// nothing is scored across the boundary.
static const int kCellJoin = 7;

// The earlier and later operand's chains of a relation "A?B" or "B?A";
// false for a rule without such a relation.
static bool ngramOperands(const char *relation, Hypothesis *a, Hypothesis *b,
                          const Chain **E, const Chain **L, Hypothesis **later) {
  if (relation[0] == 'A' && relation[2] == 'B') {
    *E = &a->ngramChain;
    *L = &b->ngramChain;
    *later = b;
    return true;
  }
  if (relation[0] == 'B' && relation[2] == 'A') {
    *E = &b->ngramChain;
    *L = &a->ngramChain;
    *later = a;
    return true;
  }
  return false;
}

// Gives result the symbol chain that later joins will see. Each chain element pairs a symbol with
// its relation to the symbol before it. result may be a or b.
void ProductionB::trigramChain(Hypothesis *result, Hypothesis *a, Hypothesis *b) {
  int c = (signed char)ngramRelation[1];
  Hypothesis *later;
  const Chain *E, *L;
  if (!ngramOperands(ngramRelation, a, b, &E, &L, &later))
    return;
  // Equal letters expose one operand only: with "AA" on a superscript rule, the next symbol to the
  // right follows the base and not the exponent.
  if (ngramIO[0] == ngramIO[1]) {
    Hypothesis *src = ngramIO[0] == 'A' ? a : ngramIO[0] == 'B' ? b : later;
    result->ngramChain = src->ngramChain;
  } else {
    // Built in a local first, since result may own one of the two source chains.
    Chain joined;
    joined.reserve(E->size() + L->size());
    joined.insert(joined.end(), E->begin(), E->end());
    joined.insert(joined.end(), L->begin(), L->end());
    // The later chain's first symbol now has a predecessor, so its relation becomes this rule's
    // code. Joining (x,127) and (2,127) with code 2 gives (x,127), (2,2). This requires a
    // non-empty later chain.
    joined[E->size()].second = c;
    result->ngramChain = std::move(joined);
  }
}

// Scores the later operand's first symbol given the last two symbols of the earlier one, then
// multiplies by the correction for terms already scored inside the later operand. A null result
// asks for the score alone and leaves the chains untouched.
double ProductionB::trigramProbability(HandConfig *config, Hypothesis *result,
                                       Hypothesis *a, Hypothesis *b,
                                       bool trace, CorrectionMemo *memo) {
  int c = (signed char)ngramRelation[1];
  Hypothesis *later;
  const Chain *E, *L;
  if (!ngramOperands(ngramRelation, a, b, &E, &L, &later)) {
    // A rule without a relation scores 0 when its template uses its operands. Otherwise its
    // template may name a symbol class, whose trigram prior is returned.
    if (check_out())
      return 0;
    if (outstr && config->checkClase(outstr))
      return config->getTrigrams()->getPrior(config->keyClase(outstr));
    return 0;
  }
  TriGrams *tg = config->getTrigrams();
  int none = config->getNoneKey();
  // A cell start takes no context from the earlier cell, so no correction is needed and the score
  // is returned at once.
  if (c == kCellJoin) {
    int first = L->front().first->clase;
    double p = tg->prob(none, 127, none, 127, first, 127);
    if (result)
      trigramChain(result, a, b);
    if (trace)
      printf("trigram( none non, none non, %s non ) = %.12f (cell start)\n",
             config->strClase(first).c_str(), p);
    return p;
  }
  // Copies: writing the result's chain may replace an operand's chain when
  // the result is one of the operands.
  const std::pair<Hypothesis *, int> e1 = E->back(), l0 = L->front();
  const std::pair<Hypothesis *, int> e2 =
      E->size() >= 2 ? (*E)[E->size() - 2] : std::make_pair((Hypothesis *)nullptr, 127);
  // Saved before trigramChain runs, because E may point into result and grow during that call.
  const size_t eSize = E->size();
  double p;
  // With a single earlier symbol the missing position is filled by the none key and relation 127,
  // the form that marks the start of an expression.
  if (eSize >= 2)
    p = tg->prob(e2.first->clase, e2.second, e1.first->clase, e1.second, l0.first->clase, c);
  else
    p = tg->prob(none, 127, e1.first->clase, e1.second, l0.first->clase, c);

  if (result)
    trigramChain(result, a, b);

  if (trace) {
    if (result) {
      for (const auto &el : result->ngramChain)
        printf("  (%s,%s)", config->strClase(el.first->clase).c_str(),
               relkeyToString(el.second));
      printf("\n");
    }
    if (eSize == 1) {
      printf("trigram( none %s, %s %s, %s %s ) = %.12f\n", "non",
             config->strClase(e1.first->clase).c_str(), relkeyToString(e1.second),
             config->strClase(l0.first->clase).c_str(), relkeyToString(c), p);
    } else {
      printf("trigram( %s %s, %s %s, %s %s ) = %.12f\n",
             config->strClase(e2.first->clase).c_str(), relkeyToString(e2.second),
             config->strClase(e1.first->clase).c_str(), relkeyToString(e1.second),
             config->strClase(l0.first->clase).c_str(), relkeyToString(c), p);
    }
  }

  // The correction reads later (whose chain starts with l0) and what lies
  // below it, c, and e1's class and relation.
  float k;
  // Tracing bypasses the memo, because the correction prints its individual factors only while it
  // is being computed.
  if (!memo || trace || !memo->find(later, c, e1.first->clase, e1.second, &k)) {
    k = trigramProbabilityCorrection(config, later, std::make_pair(l0.first, c), e1, trace);
    if (memo && !trace)
      memo->keep(later, c, e1.first->clase, e1.second, k);
  }
  if (trace && k != 1.0f)
    printf("  correction=%.12f\n", k);
  return (long double)p * (long double)k;
}

static void traceTrigram(HandConfig *config, const char *sign, int s1, int r1,
                         int s2, int r2, int s3, int r3, bool noneContext) {
  if (noneContext)
    printf("  %s trigram( none %s, %s %s, %s %s )\n", sign, "non",
           config->strClase(s2).c_str(), relkeyToString(r2),
           config->strClase(s3).c_str(), relkeyToString(r3));
  else
    printf("  %s trigram( %s %s, %s %s, %s %s )\n", sign,
           config->strClase(s1).c_str(), relkeyToString(r1),
           config->strClase(s2).c_str(), relkeyToString(r2),
           config->strClase(s3).c_str(), relkeyToString(r3));
}

// Compares by identity and not by class, so two separate x symbols are not confused.
static bool chainHas(const Chain &ch, Hypothesis *x) {
  for (const auto &e : ch)
    if (e.first == x)
      return true;
  return false;
}

// Returns the factor that updates the terms inside h once its first symbol x has p before it. For
// each affected term the new trigram is multiplied in and the old one divided out. If "b c" was
// scored as c after none and b with 0.02, and c after a and b scores 0.06, joining a in front
// gives the factor 3. h must have both children when it has a rule.
float ProductionB::trigramProbabilityCorrection(HandConfig *config,
                                                Hypothesis *h,
                                                std::pair<Hypothesis *, int> x,
                                                std::pair<Hypothesis *, int> p,
                                                bool trace) {
  // A single symbol holds no term of its own, so nothing changes.
  if (h->prodT)
    return 1.0f;
  ProductionB *R = h->prod;
  if (!R)
    return 1.0f;
  TriGrams *tg = config->getTrigrams();
  int none = config->getNoneKey();
  int c = (signed char)R->ngramRelation[1];
  float f = 1.0f;
  const Chain *E = nullptr, *L = nullptr;
  Hypothesis *lOwner = nullptr;
  // As in scoring, the first relation letter tells which child is read earlier. Without a relation
  // both chains stay null and only the recursion below can contribute.
  if (R->ngramRelation[0] == 'A') {
    E = &h->childA->ngramChain;
    L = &h->childB->ngramChain;
    lOwner = h->childB;
  } else if (R->ngramRelation[0] == 'B') {
    E = &h->childB->ngramChain;
    L = &h->childA->ngramChain;
    lOwner = h->childA;
  }
  // A cell join was scored without the earlier chain, so a new left neighbour does not affect it.
  if (E && !E->empty() && !L->empty() && c != kCellJoin) {
    int xc = x.first->clase;
    const auto &e1 = E->back();
    const auto &l0 = L->front();
    if (e1.first == x.first) {
      // x stands alone in the earlier chain, so its term was scored with the none context, which p
      // now replaces.
      if (E->size() == 1) {
        float num = tg->prob(p.first->clase, p.second, xc, x.second,
                             l0.first->clase, c);
        float den = tg->prob(none, 127, e1.first->clase, e1.second,
                             l0.first->clase, c);
        if (trace) {
          traceTrigram(config, "*", p.first->clase, p.second, xc, x.second,
                       l0.first->clase, c, false);
          traceTrigram(config, "/", none, 127, e1.first->clase, e1.second,
                       l0.first->clase, c, true);
        }
        f = (float)((long double)num / den);
      } else {
        // x already has a predecessor in this chain, so the symbols of the context stay the same
        // and only the relation attached to x changes.
        const auto &e2 = (*E)[E->size() - 2];
        float num = tg->prob(e2.first->clase, e2.second, xc, x.second,
                             l0.first->clase, c);
        float den = tg->prob(e2.first->clase, e2.second, e1.first->clase,
                             e1.second, l0.first->clase, c);
        if (trace) {
          traceTrigram(config, "*", e2.first->clase, e2.second, xc, x.second,
                       l0.first->clase, c, false);
          traceTrigram(config, "/", e2.first->clase, e2.second,
                       e1.first->clase, e1.second, l0.first->clase, c, false);
        }
        f = (float)((long double)num / den);
      }
      // The second symbol of the later chain has x two places before it, so its term also holds
      // x's old relation and needs its own ratio. It is left out if that symbol starts a new cell,
      // since it was then scored without context.
      if (!lOwner->prodT && L->size() >= 2 && (*L)[1].second != kCellJoin) {
        const auto &l1 = (*L)[1];
        float num = (float)((long double)tg->prob(xc, x.second, l0.first->clase,
                                                  c, l1.first->clase,
                                                  l1.second) * f);
        float den = tg->prob(e1.first->clase, e1.second, l0.first->clase, c,
                             l1.first->clase, l1.second);
        if (trace) {
          traceTrigram(config, "*", xc, x.second, l0.first->clase, c,
                       l1.first->clase, l1.second, false);
          traceTrigram(config, "/", e1.first->clase, e1.second,
                       l0.first->clase, c, l1.first->clase, l1.second, false);
        }
        f = (float)((long double)num / den);
      }
    } else if (E->size() >= 2 && (*E)[E->size() - 2].first == x.first) {
      const auto &e2 = (*E)[E->size() - 2];
      float num = tg->prob(e2.first->clase, x.second, e1.first->clase,
                           e1.second, l0.first->clase, c);
      float den = tg->prob(e2.first->clase, e2.second, e1.first->clase,
                           e1.second, l0.first->clase, c);
      if (trace) {
        traceTrigram(config, "*", e2.first->clase, x.second, e1.first->clase,
                     e1.second, l0.first->clase, c, false);
        traceTrigram(config, "/", e2.first->clase, e2.second, e1.first->clase,
                     e1.second, l0.first->clase, c, false);
      }
      f = (float)((long double)num / den);
    }
  }
  // Terms deeper down involve x only where the child's chain contains it. The factors multiply, so
  // the result covers the whole subtree.
  if (chainHas(h->childA->ngramChain, x.first))
    f = (float)(trigramProbabilityCorrection(config, h->childA, x, p, trace) * f);
  if (chainHas(h->childB->ngramChain, x.first))
    f = (float)(trigramProbabilityCorrection(config, h->childB, x, p, trace) * f);
  return f;
}

// ------------------------------------------------------ annotation writers

static const char *texOf(Hypothesis *h) {
  const char *t = h->prodT ? h->prodT->getTeX(h->clase) : nullptr;
  return t ? t : "";
}

// The letter completes the element name: 'i' makes mi and 'n' makes mn. A Hypothesis without a
// terminal rule gets 'z'.
static char letterOf(Hypothesis *h) {
  return h->prodT ? h->prodT->getMLtype(h->clase) : 'z';
}

// Writes one operand, as a numbered element for a symbol or through its own rule for a compound.
// The counter is shared by the whole walk, which keeps the number suffixes distinct: if two ids
// were given out before, an x becomes x_3. The id is also stored in the Hypothesis, tying the
// symbol to its element.
void ProductionB::writeOperand(Grammar *g, Hypothesis *c, FILE *out,
                               int *counter) {
  if (c->prodT) {
    (*counter)++;
    char num[16];
    snprintf(num, sizeof num, "_%d", *counter);
    c->xmlId = std::string(texOf(c)) + num;
    char L = letterOf(c);
    fprintf(out, "<m%c xml:id=\"%s\">%s</m%c>\n", L,
            xml_escape_attr(c->xmlId).c_str(), texOf(c), L);
  } else if (c->prod) {
    c->prod->print_mathml(g, c, out, counter);
  }
}

// Mirrors writeOperand without ids, counter or line breaks, and leaves the Hypothesis unchanged.
void ProductionB::appendOperand(Grammar *g, Hypothesis *c, std::string *out) {
  if (c->prodT) {
    char L = letterOf(c);
    *out += "<m";
    *out += L;
    *out += ">";
    *out += texOf(c);
    *out += "</m";
    *out += L;
    *out += ">";
  } else if (c->prod) {
    c->prod->print_mathml_str(g, c, out);
  }
}

static std::string numberedId(const char *prefix, int n) {
  // The buffer holds 31 characters plus the terminator, and snprintf cuts longer results. The
  // prefixes used here are short.
  char buf[32];
  snprintf(buf, sizeof buf, "%s_%d", prefix, n);
  return buf;
}

// Accepts a null Hypothesis, so callers can pass a child without checking it first.
static bool isSymbolWithText(Hypothesis *h, const char *text) {
  return h && h->prodT && h->prodT->getTeX(h->clase) &&
         strcmp(h->prodT->getTeX(h->clase), text) == 0;
}

// A fraction bar's text is the bare "-" or, in the main grammar, <mo>-</mo>.
static bool isFractionBar(Hypothesis *h) {
  return isSymbolWithText(h, "-") || isSymbolWithText(h, "<mo>-</mo>");
}

// Both writers of H, Row, Col and the two-operand forms share this shape.
#define WRAP2(Cls, open, close)                                               \
  void Cls::print_mathml(Grammar *g, Hypothesis *h, FILE *out, int *counter) { \
    fputs(open "\n", out);                                                    \
    writeOperand(g, h->childA, out, counter);                                 \
    writeOperand(g, h->childB, out, counter);                                 \
    fputs(close "\n", out);                                                   \
  }                                                                           \
  std::string *Cls::print_mathml_str(Grammar *g, Hypothesis *h,               \
                                     std::string *out) {                      \
    *out += open;                                                             \
    appendOperand(g, h->childA, out);                                         \
    appendOperand(g, h->childB, out);                                         \
    *out += close;                                                            \
    return out;                                                               \
  }

// The tags must be string literals, because the stream version adds its line break by literal
// concatenation. A tag pair such as the one for columns has to close in reverse order.
WRAP2(ProductionH, "<mrow>", "</mrow>")
WRAP2(ProductionRow, "<mtr>", "</mtr>")
WRAP2(ProductionCol, "<mtr><mtd>", "</mtd></mtr>")
#undef WRAP2

void ProductionSub::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                                 int *counter) {
  // Code 0 is "rig": the operands then merely stand side by side and go into an mrow. A rule whose
  // relation was not set also holds 0 here.
  bool row = ngramRelation[1] == 0;
  fputs(row ? "<mrow>\n" : "<msub>\n", out);
  writeOperand(g, h->childA, out, counter);
  writeOperand(g, h->childB, out, counter);
  fputs(row ? "</mrow>\n" : "</msub>\n", out);
}

std::string *ProductionSub::print_mathml_str(Grammar *g, Hypothesis *h,
                                             std::string *out) {
  *out += "<msub>";
  appendOperand(g, h->childA, out);
  appendOperand(g, h->childB, out);
  *out += "</msub>";
  return out;
}

// The first child must itself be a two-operand node, as its children supply the base and the first
// script. They are written in the order msubsup expects: base, subscript, superscript.
void ProductionSSE::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                                 int *counter) {
  fputs("<msubsup>\n", out);
  writeOperand(g, h->childA->childA, out, counter);
  writeOperand(g, h->childA->childB, out, counter);
  writeOperand(g, h->childB, out, counter);
  fputs("</msubsup>\n", out);
}

std::string *ProductionSSE::print_mathml_str(Grammar *g, Hypothesis *h,
                                             std::string *out) {
  *out += "<msubsup>";
  appendOperand(g, h->childA->childA, out);
  appendOperand(g, h->childA->childB, out);
  appendOperand(g, h->childB, out);
  *out += "</msubsup>";
  return out;
}

void ProductionLSSE::print_mathml(Grammar *, Hypothesis *, FILE *out, int *) {
  fputs("<mlsubsup/>\n", out);
}

std::string *ProductionLSSE::print_mathml_str(Grammar *, Hypothesis *,
                                              std::string *out) {
  *out += "<mlsubsup/>";
  return out;
}

void ProductionLsup::print_mathml(Grammar *, Hypothesis *h, FILE *out,
                                  int *counter) {
  (*counter)++;
  h->childA->xmlId = numberedId("\\sqrt", *counter);
  fputs("<mroot></mroot>\n", out);
}

std::string *ProductionLsup::print_mathml_str(Grammar *, Hypothesis *,
                                              std::string *out) {
  *out += "<mroot></mroot>";
  return out;
}

void ProductionLsub::print_mathml(Grammar *, Hypothesis *h, FILE *out,
                                  int *counter) {
  (*counter)++;
  h->childA->xmlId = numberedId("\\sqrt", *counter);
  fputs("<mlsub/>\n", out);
}

std::string *ProductionLsub::print_mathml_str(Grammar *, Hypothesis *,
                                              std::string *out) {
  *out += "<mlsub/>";
  return out;
}

// Takes the root's number before visiting any operand, so with the counter at 2 the root becomes
// \sqrt_3 and an x below it x_4.
void ProductionIns::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                                 int *counter) {
  (*counter)++;
  std::string id = numberedId("\\sqrt", *counter);
  Hypothesis *a = h->childA;
  // Letter 'M' means the root sign was already joined with an index. The id then belongs to the
  // sign inside that node, and the index is written second because mroot expects the radicand
  // first.
  if (!a->prodT && a->prod && a->prod->tipo() == 'M') {
    a->childA->xmlId = id;
    fprintf(out, "<mroot xml:id=\"%s\">\n", xml_escape_attr(id).c_str());
    writeOperand(g, h->childB, out, counter);
    writeOperand(g, a->childB, out, counter);
    fputs("</mroot>\n", out);
  } else {
    a->xmlId = id;
    fprintf(out, "<msqrt xml:id=\"%s\">\n", xml_escape_attr(id).c_str());
    writeOperand(g, h->childB, out, counter);
    fputs("</msqrt>\n", out);
  }
}

std::string *ProductionIns::print_mathml_str(Grammar *g, Hypothesis *h,
                                             std::string *out) {
  // Makes the same choice between mroot and msqrt as the stream writer, so a change to the test
  // belongs in both.
  Hypothesis *a = h->childA;
  if (!a->prodT && a->prod && a->prod->tipo() == 'M') {
    *out += "<mroot>";
    appendOperand(g, h->childB, out);
    appendOperand(g, a->childB, out);
    *out += "</mroot>";
  } else {
    *out += "<msqrt>";
    appendOperand(g, h->childB, out);
    *out += "</msqrt>";
  }
  return out;
}

// A above B; big operators and fraction bars are recognised by the text of
// the first symbol of B.
static void vertical_mathml(Grammar *g, Hypothesis *h, FILE *out, int *counter,
                            void (*write)(Grammar *, Hypothesis *, FILE *, int *)) {
  // The grammar joins a big operator or bar with what lies below it first, so the symbol to test
  // is the first child of B and not B itself.
  Hypothesis *b = h->childB;
  if (!b->prodT && b->prod && b->childA && b->childA->prodT &&
      b->childA->prodT->getTeX(b->childA->clase)) {
    Hypothesis *ba = b->childA;
    // munderover takes operator, lower part, upper part. A lies above the operator and is
    // therefore written last.
    if (isSymbolWithText(ba, "\\sum") || isSymbolWithText(ba, "\\int")) {
      fputs("<munderover>\n", out);
      write(g, ba, out, counter);
      write(g, b->childB, out, counter);
      write(g, h->childA, out, counter);
      fputs("</munderover>\n", out);
      return;
    }
    // The bar is not written as a symbol; its id goes on the mfrac element. A is the numerator and
    // the bar's partner in B the denominator.
    if (isFractionBar(ba)) {
      (*counter)++;
      ba->xmlId = numberedId("-", *counter);
      fprintf(out, "<mfrac xml:id=\"%s\">\n", xml_escape_attr(ba->xmlId).c_str());
      write(g, h->childA, out, counter);
      write(g, b->childB, out, counter);
      fputs("</mfrac>\n", out);
      return;
    }
  }
  fputs("<munder>\n", out);
  write(g, h->childA, out, counter);
  write(g, b, out, counter);
  fputs("</munder>\n", out);
}

static void vertical_mathml_str(Grammar *g, Hypothesis *h, std::string *out,
                                void (*append)(Grammar *, Hypothesis *,
                                               std::string *)) {
  // Follows the same three cases as vertical_mathml but writes no ids, so both need the same
  // change when a case is added.
  Hypothesis *b = h->childB;
  if (!b->prodT && b->prod && b->childA && b->childA->prodT &&
      b->childA->prodT->getTeX(b->childA->clase)) {
    Hypothesis *ba = b->childA;
    if (isSymbolWithText(ba, "\\sum") || isSymbolWithText(ba, "\\int")) {
      *out += "<munderover>";
      append(g, ba, out);
      append(g, b->childB, out);
      append(g, h->childA, out);
      *out += "</munderover>";
      return;
    }
    if (isFractionBar(ba)) {
      *out += "<mfrac>";
      append(g, h->childA, out);
      append(g, b->childB, out);
      *out += "</mfrac>";
      return;
    }
  }
  *out += "<munder>";
  append(g, h->childA, out);
  append(g, b, out);
  *out += "</munder>";
}

void ProductionV::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                               int *counter) {
  // writeOperand can be passed as a plain function pointer only because it needs no object; it has
  // to remain a static member.
  vertical_mathml(g, h, out, counter, writeOperand);
}

std::string *ProductionV::print_mathml_str(Grammar *g, Hypothesis *h,
                                           std::string *out) {
  vertical_mathml_str(g, h, out, appendOperand);
  return out;
}

void ProductionVe::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                                int *counter) {
  vertical_mathml(g, h, out, counter, writeOperand);
}

std::string *ProductionVe::print_mathml_str(Grammar *g, Hypothesis *h,
                                            std::string *out) {
  vertical_mathml_str(g, h, out, appendOperand);
  return out;
}

void ProductionSup::print_mathml(Grammar *g, Hypothesis *h, FILE *out,
                                 int *counter) {
  // Three cases follow: a bracketed group, an integral with a lower limit, and an ordinary base
  // with its script.
  Hypothesis *a = h->childA;
  if (!a->prodT && a->prod) {
    Hypothesis *aa = a->childA, *ab = a->childB;
    if (isSymbolWithText(aa, "(") && ab && !ab->prodT && ab->prod) {
      // The superscript belongs to the closing symbol of the group.
      Hypothesis *c = ab, *p = a;
      while (!c->childB->prodT) {
        p = c;
        c = c->childB;
      }
      Hypothesis *last = c->childB;
      Hypothesis *saved = p->childB;
      // Takes the last symbol out of the tree for a moment. For (x) with exponent 2, the group a
      // now reads "( x", and the closing bracket is held in last.
      p->childB = c->childA;
      Hypothesis m(-1, 0.0, nullptr, 0);
      // m is the closing symbol with the superscript. Its base is a plain symbol, so printing it
      // takes the ordinary path below and does not come back here.
      m.prod = this;
      m.childA = last;
      m.childB = h->childB;
      Hypothesis t(-1, 0.0, nullptr, 0);
      // t joins the shortened group and m under the group's own rule. For (x) squared this prints
      // "( x" followed by an msup of ")" and 2.
      t.prod = a->prod;
      t.childA = a;
      t.childB = &m;
      a->prod->print_mathml(g, &t, out, counter);
      // Puts the tree back as it was, since its nodes outlive this call while m and t do not.
      p->childB = saved;
      return;
    }
    // An integral with its lower limit set below it and this superscript become one msubsup, in
    // the order sign, lower limit, upper limit.
    if (a->prod->tipo() == 'V' && isSymbolWithText(aa, "\\int")) {
      fputs("<msubsup>\n", out);
      writeOperand(g, aa, out, counter);
      writeOperand(g, ab, out, counter);
      writeOperand(g, h->childB, out, counter);
      fputs("</msubsup>\n", out);
      return;
    }
  }
  bool row = ngramRelation[1] == 0;
  fputs(row ? "<mrow>\n" : "<msup>\n", out);
  writeOperand(g, a, out, counter);
  writeOperand(g, h->childB, out, counter);
  fputs(row ? "</mrow>\n" : "</msup>\n", out);
}

// Only the integral is treated specially here. A bracketed group is kept as one base of msup, and
// the tree is not altered.
std::string *ProductionSup::print_mathml_str(Grammar *g, Hypothesis *h,
                                             std::string *out) {
  Hypothesis *a = h->childA;
  if (!a->prodT && a->prod && a->prod->tipo() == 'V' &&
      isSymbolWithText(a->childA, "\\int")) {
    *out += "<msubsup>";
    appendOperand(g, a->childA, out);
    appendOperand(g, a->childB, out);
    appendOperand(g, h->childB, out);
    *out += "</msubsup>";
    return out;
  }
  *out += "<msup>";
  appendOperand(g, a, out);
  appendOperand(g, h->childB, out);
  *out += "</msup>";
  return out;
}

// ------------------------------------------------------ letters and lines

#define LETTER_AND_LINE(Cls, letter, fmt)                                     \
  char Cls::tipo() { return letter; }                                         \
  void Cls::print() { printf(fmt, S, A, B); }

// The letters must stay distinct, because mergeRegions and the writers choose their case by them.
// They are separate from the merge letters: 'B' here is a subscript rule and 'M' a left
// superscript rule.
LETTER_AND_LINE(ProductionH, 'H', "%d -> %d : %d\n")
LETTER_AND_LINE(ProductionV, 'V', "%d -> %d / %d\n")
LETTER_AND_LINE(ProductionVe, 'e', "%d -> %d /e %d\n")
LETTER_AND_LINE(ProductionSSE, 'S', "%d -> %d sse %d\n")
LETTER_AND_LINE(ProductionLSSE, 'Z', "%d -> %d lsse %d\n")
LETTER_AND_LINE(ProductionSup, 'P', "%d -> %d ^ %d\n")
LETTER_AND_LINE(ProductionSub, 'B', "%d -> %d _ %d\n")
LETTER_AND_LINE(ProductionIns, 'I', "%d -> %d /e %d\n")
LETTER_AND_LINE(ProductionLsup, 'M', "%d -> %d /m %d\n")
LETTER_AND_LINE(ProductionLsub, 'L', "%d -> %d /m %d\n")
LETTER_AND_LINE(ProductionCol, 'C', "%d -> %d column %d\n")
LETTER_AND_LINE(ProductionRow, 'R', "%d -> %d row %d\n")
#undef LETTER_AND_LINE

// ---------------------------------------------------------------- ProductionT

ProductionT::ProductionT(int nt, int n) : noTerm(nt), nClases(n) {
  // The four arrays run in parallel and are indexed by symbol class, from 0 to n - 1.
  clase = new bool[n];
  tex = new char *[n];
  mltype = new char[n];
  prior = new float[n];
  for (int i = 0; i < n; i++) {
    clase[i] = false;
    tex[i] = nullptr;
    mltype[i] = 'z';
    // Zero is the logarithm of 1, so an unset class looks certain by its prior alone; getClase
    // tells whether the class belongs to this rule.
    prior[i] = 0;
  }
}

ProductionT::~ProductionT() {
  // Texts that were not set are null, which delete[] accepts.
  for (int i = 0; i < nClases; i++)
    delete[] tex[i];
  delete[] clase;
  delete[] tex;
  delete[] mltype;
  delete[] prior;
}

// Adds a symbol class to the rule. cls must lie between 0 and nClases - 1, as it is used as an
// index without a check.
void ProductionT::setClase(int cls, float probability, const char *text,
                           char type) {
  clase[cls] = true;
  if (tex[cls]) {
    // The first definition wins: a repeated class keeps its earlier text, prior and letter, and
    // the new values are dropped with a warning.
    fprintf(stderr, "WARNING: Terminal %d redefined with label '%s'\n", cls,
            text);
    return;
  }
  tex[cls] = new char[strlen(text) + 1];
  strcpy(tex[cls], text);
  // Stored as a logarithm, like the prior of a binary rule, with the same floor for zero or less.
  prior[cls] = probability > 0 ? logf(probability) : kLowestFloat;
  mltype[cls] = type;
}

bool ProductionT::getClase(int cls) { return clase[cls]; }
// Null for a class that was not set, which the writers check before using the text.
const char *ProductionT::getTeX(int cls) { return tex[cls]; }
char ProductionT::getMLtype(int cls) { return mltype[cls]; }
float ProductionT::getPrior(int cls) { return prior[cls]; }
int ProductionT::getNoTerm() { return noTerm; }

void ProductionT::print() {
  // Counts the classes that were set, so the printed number can be smaller than nClases.
  int n = 0;
  for (int i = 0; i < nClases; i++)
    if (clase[i])
      n++;
  printf("%d -> [%d clases]\n", noTerm, n);
}
