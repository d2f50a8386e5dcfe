/*
 * Splits classes between network outputs and those reached through a morph source, then maps a
 * training class to its output. Parsed morph lines feed the split. The split's result feeds the
 * label lookup.
 */
#include "tools/models_online/netclasses.h"

#include <set>
#include <sstream>

namespace modelsonline {

// Lines read before a bad one stay in out, and text after the third field is ignored.
bool parse_morph_table(const std::string& text, std::vector<MorphLine>* out) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream ls(line);
    MorphLine m;
    if (!(ls >> m.source >> m.target >> m.weight)) return false;
    out->push_back(m);
  }
  return true;
}

NetClasses choose_net_classes(const std::vector<std::string>& classTable,
                              const std::vector<MorphLine>& morph) {
  std::set<std::string> sources;
  for (const auto& m : morph) sources.insert(m.source);
  NetClasses nc;
  std::map<std::string, double> best;
  for (const auto& m : morph) {
    if (sources.count(m.target) || m.source == "2orz" || m.source == "9orq") continue;
    if (m.weight < 0.8) continue;
    auto it = best.find(m.target);
    // Strictly greater, so of two sources with equal weight the earlier line wins.
    if (it == best.end() || m.weight > it->second) {
      best[m.target] = m.weight;
      nc.viaMorph[m.target] = m.source;
    }
  }
  for (const auto& c : classTable) {
    if (c == "none" || c == "cdots" || c == "2orz" || c == "9orq") continue;
    if (nc.viaMorph.count(c)) continue;
    nc.index[c] = (int)nc.outputs.size();
    nc.outputs.push_back(c);
  }
  return nc;
}

// One step suffices, since no key of viaMorph is itself a source. A source that is not an output
// gives "".
std::string net_label(const NetClasses& nc, const std::string& cls) {
  auto v = nc.viaMorph.find(cls);
  const std::string& c = v == nc.viaMorph.end() ? cls : v->second;
  return nc.index.count(c) ? c : std::string();
}

}  // namespace modelsonline
