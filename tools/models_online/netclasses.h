// Which classes the two online networks answer, and the class each training
// symbol teaches them.
#ifndef ZORVI_MODELS_ONLINE_NETCLASSES_H
#define ZORVI_MODELS_ONLINE_NETCLASSES_H

#include <map>
#include <string>
#include <vector>

namespace modelsonline {

struct MorphLine {
  std::string source, target;
  double weight;
};

// Lines "source target weight"; false when a line does not read.
bool parse_morph_table(const std::string& text, std::vector<MorphLine>* out);

struct NetClasses {
  std::vector<std::string> outputs;            // network outputs in order
  std::map<std::string, int> index;            // output name -> position
  std::map<std::string, std::string> viaMorph; // morph-only class -> its source
};

// A morph target is reached only through the morph table when it is not a
// source itself and some source other than the split classes "2orz"/"9orq"
// gives it a weight of at least 0.8 (a shape drawn like that source: "C"
// from "c", "\frac" from "-"); it is taught to the networks as the source of
// highest weight. "5" (0.75 from "s") and the targets of the split classes
// stay outputs of their own. The outputs are every class of the table but
// these, "none", "cdots" and the split classes, which no data labels.
NetClasses choose_net_classes(const std::vector<std::string>& classTable,
                              const std::vector<MorphLine>& morph);

// The output a symbol of class cls teaches; "" when none does.
std::string net_label(const NetClasses& nc, const std::string& cls);

}  // namespace modelsonline

#endif
