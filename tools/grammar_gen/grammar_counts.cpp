// Counts, over the training writers' expressions, how often each symbol
// class and each kind of structure occurs in the truth trees; generate.py
// turns the counts into the grammar's terminal and rule probabilities.
//
//   grammar_counts [--hold-out SHARE] OUT_FILE
//
// --hold-out SHARE leaves out the training writers that models_online
// --hold-out SHARE measures on (for choosing settings on them).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "tools/data/dataset.h"
#include "tools/data/split.h"
#include "tools/models_layout/layout_tree.h"

using modlayout::Node;

namespace {

void count(const Node& n, std::map<std::string, long>* kinds) {
  static const std::map<Node::Kind, const char*> names = {
      {Node::Sup, "sup"},       {Node::Sub, "sub"},       {Node::SubSup, "subsup"},
      {Node::Under, "under"},   {Node::Over, "over"},     {Node::UnderOver, "underover"},
      {Node::Frac, "frac"},     {Node::Sqrt, "sqrt"},     {Node::Root, "root"},
      {Node::Matrix, "matrix"}, {Node::LSub, "lsub"},     {Node::LSup, "lsup"},
      {Node::Lines, "lines"}};
  if (n.kind == Node::Row && n.kids.size() > 1) (*kinds)["row"] += (long)n.kids.size() - 1;
  auto it = names.find(n.kind);
  if (it != names.end()) (*kinds)[it->second]++;
  for (const Node& k : n.kids) count(k, kinds);
}

}  // namespace

int main(int argc, char** argv) {
  double holdOut = 0;
  if (argc == 4 && std::string(argv[1]) == "--hold-out") {
    holdOut = atof(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: grammar_counts [--hold-out SHARE] OUT_FILE\n");
    return 2;
  }
  tooldata::Dataset data;
  if (!tooldata::load_dataset(tooldata::expression_dir(), &data)) {
    fprintf(stderr, "no expressions in %s\n", tooldata::expression_dir().c_str());
    return 1;
  }
  std::map<std::string, long> symbols, kinds;
  long used = 0, skipped = 0;
  for (const tooldata::Expression& e : data.train) {
    if (tooldata::is_tuning_writer(e.writer, holdOut)) continue;
    modlayout::Layout l;
    std::string why;
    if (!modlayout::tree_from_expression(e, &l, &why)) {
      skipped++;
      continue;
    }
    used++;
    for (const modlayout::Symbol& s : l.symbols) symbols[s.clase]++;
    count(l.root, &kinds);
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << "# Counts over the truth trees of " << used << " training expressions ("
      << skipped << " not readable); written by grammar_counts.\n";
  for (const auto& kv : kinds) out << "structure " << kv.first << " " << kv.second << "\n";
  for (const auto& kv : symbols) out << "symbol " << kv.first << " " << kv.second << "\n";
  if (!out) {
    fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  printf("grammar counts: %ld expressions used, %ld skipped\n", used, skipped);
  return 0;
}
