// Summary of the handwritten-expression data as the trainers will see it:
// expressions, writers, the split, symbols per class with their stroke counts,
// layout relations, and whatever could not be read or mapped.
//
//   crohme_stats [inkml-folder] [--relations relations.txt]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/data/dataset.h"
#include "tools/data/labels.h"
#include "tools/data/layout.h"
#include "tools/data/split.h"

using namespace tooldata;

namespace {

// Tally for one class, filled in main's loop over both splits. A symbol of seven strokes counts in
// strokes[5]; one without strokes raises train or validation alone, so the stroke columns can add
// up to less than the symbol count.
struct ClassCount {
  int train = 0;
  int validation = 0;
  int strokes[6] = {0, 0, 0, 0, 0, 0};  // 1, 2, 3, 4, 5 and more; [0] unused
};

// The relation file names a comma COMMA; everything else is the data label.
std::string relation_file_label(const std::string& token) {
  return token == "COMMA" ? "," : token;
}

// Sums over the checked expressions. NoRel entries are not counted, so found out of listed is a
// hit rate over real relations.
struct RelationCheck {
  long listed = 0;
  long found = 0;
};

// Each "A Rel B" of the relation file (Rel not NoRel) is looked up among the
// derived pairs of the same expression by labels and relation name.
void check_relations(const std::string& line, const Expression& e,
                     const std::vector<LayoutPair>& pairs, RelationCheck* rc) {
  std::istringstream in(line);
  std::vector<std::string> tok;
  std::string t;
  while (in >> t) tok.push_back(t);
  // A set keeps one key per label pair and relation, so in an expression with two equal "x Right
  // 2" pairs a single derived pair satisfies both listed ones. The tab cannot occur in the file's
  // tokens, which are split at white space.
  std::set<std::string> have;
  for (const LayoutPair& p : pairs) {
    have.insert(e.symbols[p.from_symbol].label + "\t" + relation_name(p.relation) +
                "\t" + e.symbols[p.to_symbol].label);
  }
  // Labels stand at even positions and relations at odd ones, and neighbouring triples share a
  // label: "x Sup 2 NoRel y" gives x-Sup-2 at i = 1 and a skipped NoRel at i = 3. The bound i + 1
  // drops a trailing relation that has no right label.
  for (size_t i = 1; i + 1 < tok.size(); i += 2) {
    if (tok[i] == "NoRel") continue;
    ++rc->listed;
    std::string key = relation_file_label(tok[i - 1]) + "\t" + tok[i] + "\t" +
                      relation_file_label(tok[i + 1]);
    if (have.count(key)) ++rc->found;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = expression_dir();
  std::string relations_path;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--relations") && i + 1 < argc) {
      relations_path = argv[++i];
    } else {
      dir = argv[i];
    }
  }
  std::map<std::string, std::string> relation_lines;
  if (!relations_path.empty()) {
    std::ifstream in(relations_path);
    std::string line;
    // Lines read "path, tab, relations" and are keyed by bare file name to match Expression::file:
    // "a/b.inkml" becomes "b.inkml". Without a slash, npos + 1 wraps to 0 and the whole path is
    // kept. A repeated name keeps its last line.
    while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      std::string path = line.substr(0, tab);
      relation_lines[path.substr(path.find_last_of('/') + 1)] = line.substr(tab + 1);
    }
  }

  Dataset data;
  if (!load_dataset(dir, &data)) {
    std::fprintf(stderr, "no .inkml files in %s (run tools/data/unpack.sh)\n",
                 dir.c_str());
    return 1;
  }

  // In these two-element arrays index 0 is train and index 1 is validation, the same as val in the
  // loop below.
  std::set<std::string> writer_set[2];
  long exprs[2] = {0, 0};
  long symbols_total = 0, strokes_total = 0, no_math = 0;
  long strokes_unowned = 0, strokes_shared = 0;
  std::map<std::string, ClassCount> by_class;
  std::map<std::string, int> unmapped;
  std::map<std::string, int> relations[2];
  std::vector<std::string> notes;
  long with_problems = 0;
  RelationCheck rc;

  for (int val = 0; val < 2; ++val) {
    for (const Expression& e : val ? data.validation : data.train) {
      ++exprs[val];
      writer_set[val].insert(e.writer);
      strokes_total += static_cast<long>(e.traces.size());
      // Counts how many symbols hold each trace. Owners of {1, 0, 2} add one stroke to the unowned
      // total and one to the shared total.
      std::vector<int> owners(e.traces.size(), 0);
      for (const SymbolGroup& s : e.symbols)
        for (int t : s.strokes) ++owners[t];
      for (int n : owners) {
        if (n == 0) ++strokes_unowned;
        if (n > 1) ++strokes_shared;
      }
      if (!e.has_math) ++no_math;
      for (const SymbolGroup& s : e.symbols) {
        ++symbols_total;
        // A label without a class still counts in symbols_total, but goes to the unmapped list
        // instead of the class table.
        if (s.class_name.empty()) {
          ++unmapped[s.label];
          continue;
        }
        ClassCount& cc = by_class[s.class_name];
        (val ? cc.validation : cc.train)++;
        size_t n = s.strokes.size();
        if (n >= 1) ++cc.strokes[n > 5 ? 5 : n];
      }
      // The expression is const, so layout_pairs gets a copy of its problems to add to; both kinds
      // then appear in the notes.
      std::vector<std::string> problems = e.problems;
      std::vector<LayoutPair> pairs = layout_pairs(e, &problems);
      for (const LayoutPair& p : pairs) ++relations[val][relation_name(p.relation)];
      if (!problems.empty()) ++with_problems;
      for (const std::string& p : problems) notes.push_back(e.file + ": " + p);
      auto rl = relation_lines.find(e.file);
      if (rl != relation_lines.end()) check_relations(rl->second, e, pairs, &rc);
    }
  }
  const std::vector<std::string>& failures = data.failures;
  // load_dataset puts every file either in one split or in failures, so this sum is the number of
  // files found.
  size_t files = exprs[0] + exprs[1] + failures.size();

  size_t writers[2] = {writer_set[0].size(), writer_set[1].size()};

  std::printf("# Handwritten expression data\n\n");
  std::printf("Folder: %s\n\n", dir.c_str());
  std::printf("| | train | validation | all |\n|---|---|---|---|\n");
  std::printf("| expressions | %ld | %ld | %ld |\n", exprs[0], exprs[1],
              exprs[0] + exprs[1]);
  // The two counts may be added because the split is decided by writer id: no writer is in both
  // sets.
  std::printf("| writers | %zu | %zu | %zu |\n\n", writers[0], writers[1],
              writers[0] + writers[1]);
  std::printf("Files: %zu, unreadable: %zu; strokes: %ld; symbols: %ld; "
              "without MathML: %ld; with reader notes: %ld\n",
              files, failures.size(), strokes_total, symbols_total,
              no_math, with_problems);
  std::printf("Strokes in no symbol: %ld; in more than one symbol: %ld\n",
              strokes_unowned, strokes_shared);
  std::printf("Split: seed %llu, validation share %.2f of writers, by writer id "
              "(annotation, else the file name)\n\n",
              static_cast<unsigned long long>(kSplitSeed), kValidationShare);
  for (const std::string& f : failures) std::printf("- unreadable: %s\n", f.c_str());
  if (!failures.empty()) std::printf("\n");

  std::printf("## Unmapped labels\n\n");
  if (unmapped.empty()) std::printf("none\n");
  for (const auto& u : unmapped) std::printf("- '%s': %d\n", u.first.c_str(), u.second);

  std::printf("\n## Reader notes\n\n");
  if (notes.empty()) std::printf("none\n");
  const size_t shown = 20;
  // At most 20 notes are printed; with 23, the line below reports 3 more.
  for (size_t i = 0; i < notes.size() && i < shown; ++i) {
    std::printf("- %s\n", notes[i].c_str());
  }
  if (notes.size() > shown) std::printf("- ... and %zu more\n", notes.size() - shown);

  std::printf("\n## Layout relations (symbol pairs from the MathML truth)\n\n");
  std::printf("| relation | train | validation |\n|---|---|---|\n");
  for (const char* r : {"Right", "Sup", "Sub", "Above", "Below", "Inside"}) {
    // Indexing the map with a relation that never occurred inserts a zero, so its row is still
    // printed.
    std::printf("| %s | %d | %d |\n", r, relations[0][r], relations[1][r]);
  }
  if (rc.listed) {
    std::printf("\nRelation file check: %ld of %ld listed relations found among "
                "the derived pairs\n", rc.found, rc.listed);
  }

  std::printf("\n## Symbols per class (index order; strokes per symbol)\n\n");
  std::printf("| class | train | validation | 1 | 2 | 3 | 4 | 5+ |\n"
              "|---|---|---|---|---|---|---|---|\n");
  int absent = 0;
  for (const std::string& name : class_names()) {
    // Walking class_names() rather than by_class keeps index order and shows classes without
    // samples: operator[] creates an all-zero entry for them, which then counts as absent.
    const ClassCount& cc = by_class[name];
    if (cc.train + cc.validation == 0) ++absent;
    std::string shown = name == "|" ? "\\|" : name;  // a bar would end the cell
    std::printf("| %s | %d | %d | %d | %d | %d | %d | %d |\n", shown.c_str(),
                cc.train, cc.validation, cc.strokes[1], cc.strokes[2],
                cc.strokes[3], cc.strokes[4], cc.strokes[5]);
  }
  std::printf("\nClasses without any sample: %d of %zu\n", absent,
              class_names().size());
  return 0;
}
