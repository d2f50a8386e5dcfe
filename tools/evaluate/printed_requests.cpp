// Writes the printed-image requests of the end-to-end tests: a few small
// expressions rendered with one font and size, one JSON line each with the
// case name, the MathML the worker should answer, and the request. With
// --mathml, the one line of that expression (no answer given).
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recognition/worker_session.h"
#include "tools/evaluate/printed_layout.h"

namespace {

const char *kUsage =
    "usage: zorvi_printed_requests --font PATH [--size PX] [--out PATH] [--mathml TEXT]\n";

struct Case {
  const char *name;
  const char *truth;   // laid out and drawn
  const char *answer;  // MathML of the right answer, as the worker writes it
};

const Case kCases[] = {
    {"row", "<math><mi>a</mi><mo>+</mo><mn>3</mn></math>",
     "<math><mi>a</mi><mo>+</mo><mn>3</mn></math>"},
    {"fraction", "<math><mfrac><mn>1</mn><mi>x</mi></mfrac></math>",
     "<math><mfrac><mn>1</mn><mi>x</mi></mfrac></math>"},
    {"script", "<math><msup><mi>y</mi><mn>2</mn></msup></math>",
     "<math><msup><mi>y</mi><mn>2</mn></msup></math>"},
    {"root", "<math><msqrt><mi>b</mi></msqrt></math>",
     "<math><msqrt><mi>b</mi></msqrt></math>"},
};

} // namespace

int main(int argc, char **argv) {
  std::string font, out, mathml;
  int size = 40;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      fputs(kUsage, stderr);
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--font")
      font = v;
    else if (a == "--size")
      size = atoi(v.c_str());
    else if (a == "--out")
      out = v;
    else if (a == "--mathml")
      mathml = v;
    else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  if (font.empty() || size < 8 || size > 400) {
    fputs(kUsage, stderr);
    return 2;
  }
  evaluate::PrintedLayout layout(font);
  if (!layout.ok()) {
    fprintf(stderr, "cannot open font %s\n", font.c_str());
    return 1;
  }
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  if (!mathml.empty())
    cases = {{"mathml", mathml.c_str(), ""}};
  std::string text;
  for (const Case &c : cases) {
    evaluate::MathTree tree;
    std::string why;
    modelsprinted::Rendering r;
    if (!evaluate::mathml_tree(c.truth, &tree, &why) || !layout.render(tree, size, &r, &why)) {
      fprintf(stderr, "%s: not rendered (%s)\n", c.name, why.c_str());
      return 1;
    }
    std::string request = evaluate::printed_request(modelsprinted::png_base64(r));
    request.pop_back();  // its line end
    text += "{\"name\": " + workersession::json_quote(c.name) +
            ", \"mathml\": " + workersession::json_quote(c.answer) + ", \"request\": " + request +
            "}\n";
  }
  FILE *f = out.empty() ? stdout : fopen(out.c_str(), "w");
  bool written = f && fputs(text.c_str(), f) >= 0;
  if (f && f != stdout && fclose(f) != 0)
    written = false;
  if (!written) {
    fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
