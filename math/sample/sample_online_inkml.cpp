// InkML record of a recognised ink sample: the traces, the result as an
// annotated MathML tree with one id per symbol, and one trace group per
// symbol pointing back to that id.
#include <cstdio>
#include <string>

#include "math/grammar/grammar.h"
#include "math/grammar/production.h"
#include "math/sample/sample_online.h"
#include "math/table/cellcyk.h"
#include "math/table/hypothesis.h"
#include "platform/platform.h"

// Falls back to an empty string, so the result can be passed to %s without a null check.
static const char *terminalText(Hypothesis *h) {
  const char *t = h->prodT ? h->prodT->getTeX(h->clase) : nullptr;
  return t ? t : "";
}

void SampleOnline::printInkML(Grammar *grammar, Hypothesis *root) {
  if (!inkml_path)
    return;
  FILE *f = fopen(inkml_path, "w");
  if (!f) {
    fprintf(stderr, "Error: Can't create inkml output file '%s'\n", inkml_path);
    platform::exit_now(1);
  }
  fprintf(f, "<ink xmlns=\"http://www.w3.org/2003/InkML\">\n");
  fprintf(f, "<annotation type=\"UI\">%s</annotation>\n", ui_annotation.c_str());
  fprintf(f, "<annotationXML type=\"truth\" encoding=\"Content-MathML\">\n");
  fprintf(f, "<math xmlns='http://www.w3.org/1998/Math/MathML'>\n");

  int c = 1;
  // A result that is a single symbol has no tree to walk, so its id is made here. With c = 1, a
  // symbol x gets x_2, which printSymRecInkML later reads back from xmlId for its href.
  if (root->prodT) {
    char type = root->prodT->getMLtype(root->clase);
    const char *tex = terminalText(root);
    char num[16];
    snprintf(num, sizeof num, "_%d", c + 1);
    root->xmlId = std::string(tex) + num;
    fprintf(f, "<m%c xml:id=\"%s\">%s</m%c>\n", type,
            xml_escape_attr(root->xmlId).c_str(), tex, type);
  } else if (root->prod) {
    root->prod->print_mathml(grammar, root, f, &c);
  }

  // Numbering restarts for the trace groups: the enclosing group gets 1 and the symbols get 2, 3
  // and so on.
  c = 0;
  fprintf(f, "</math>\n");
  fprintf(f, "</annotationXML>\n");
  for (int i = 0; i < nPrimitives(); i++) {
    fprintf(f, "<trace id=\"%d\">\n", i);
    Primitive *p = getPrimitive(i);
    for (int k = 0; k < p->getNpuntos(); k++) {
      Punto *pt = p->get(k);
      // The traces hold the working points, scaled and smoothed, cut to whole units.
      fprintf(f, k == 0 ? "%d %d" : ", %d %d", (int)pt->x, (int)pt->y);
    }
    fprintf(f, "\n</trace>\n");
  }
  c = c + 1;
  fprintf(f, "<traceGroup xml:id=\"%d\">\n", c);
  fprintf(f, "<annotation type=\"truth\">Segmentation</annotation>\n");
  printSymRecInkML(root, f, &c);
  fprintf(f, "</traceGroup>\n");
  fprintf(f, "</ink>\n");
  fclose(f);
}

// Visits the symbols from childA to childB, recursing into the first and looping on the second, so
// long childB chains do not deepen the stack. A node without a terminal production needs both
// children.
void SampleOnline::printSymRecInkML(Hypothesis *h, FILE *file, int *counter) {
  while (h->prod && !h->prodT) {
    printSymRecInkML(h->childA, file, counter);
    h = h->childB;
  }
  *counter = *counter + 1;
  fprintf(file, "<traceGroup xml:id=\"%d\">\n", *counter);
  fprintf(file, "  <annotation type=\"truth\">%s</annotation>\n", terminalText(h));
  CellCYK *cell = h->cell;
  // Index k is the primitive's number and matches the trace id written by printInkML. Without a
  // cell the group lists no traces.
  for (int k = 0; cell && k < cell->nPrims; k++)
    if (cell->members[k])
      fprintf(file, "  <traceView traceDataRef=\"%d\"/>\n", k);
  fprintf(file, "  <annotationXML href=\"%s\"/>", xml_escape_attr(h->xmlId).c_str());
  fprintf(file, "</traceGroup>\n");
}
