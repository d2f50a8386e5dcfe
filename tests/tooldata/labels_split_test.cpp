/*
 * Checks the label table and the writer-based data split that prepare handwriting samples for
 * training. The label tests compare class numbers and mapped names with fixed expectations. The
 * split tests treat the validation choice as a pure function of writer name, seed and share. The
 * dataset tests then load small ink files from a temporary folder, or build expressions in memory,
 * and ask the same writer predicates whether each expression landed on the right side.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tools/data/dataset.h"
#include "tools/data/labels.h"
#include "tools/data/split.h"

using namespace tooldata;

TEST(LabelTable, EveryTargetIsAClass) {
  EXPECT_EQ(class_names().size(), 178u);
  EXPECT_EQ(class_index("none"), 98);
  EXPECT_EQ(class_index("|"), 0);
  EXPECT_EQ(class_index("Equal"), -1);
  std::vector<std::string> errors = label_table_errors();
  // The message is evaluated only when the expectation fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(LabelTable, EdgeCases) {
  struct Case {
    const char* label;
    bool bar;
    const char* want;
  };
  // The bar flag matters for "-": it gives "\\frac" when set and "-" otherwise. Mapped names are
  // not accepted back as input, so "lpar" and "\\frac" give an empty string, as does a known
  // letter with a leading space.
  const std::vector<Case> cases = {
      {"(", false, "lpar"},      {")", false, "rpar"},
      {"[", false, "lbracket"},  {"\\}", false, "rbrace"},
      {"\\{", false, "lbrace"},  {",", false, "comma"},
      {".", false, "dot"},       {"=", false, "equal"},
      {"/", false, "dbar"},      {"\\lt", false, "\\lt"},
      {"\\gt", false, "\\gt"},   {"|", false, "|"},
      {"-", false, "-"},         {"-", true, "\\frac"},
      {"+", true, "+"},          {"\\ldots", false, "\\ldots"},
      {"\\prime", false, "\\prime"}, {"o", false, "o"},
      {"l", false, "l"},
      // not data labels: the wrapper group's text, look-alikes, case
      {"Segmentation", false, ""}, {"<", false, ""},
      {"\\frac", false, ""},     {"lpar", false, ""},
      {"\\Sin", false, ""},      {"", false, ""},
      {" x", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_label(c.label, c.bar), c.want) << c.label << (c.bar ? " (bar)" : "");
  }
}

TEST(LabelTable, CoversLettersAndDigits) {
  std::set<std::string> labels;
  // Digits are looked up in the table's first column, while letters go through map_label and must
  // come back unchanged in both cases.
  for (const auto& row : label_table()) labels.insert(row.first);
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(labels.count(std::string(1, c))) << c;
  for (char c = 'a'; c <= 'z'; ++c) {
    EXPECT_EQ(map_label(std::string(1, c), false), std::string(1, c));
    std::string up(1, static_cast<char>(c - 'a' + 'A'));
    EXPECT_EQ(map_label(up, false), up);
  }
}

TEST(WriterSplit, DeterministicAndNearTheShare) {
  std::vector<std::string> writers;
  for (int i = 0; i < 2000; ++i) writers.push_back("writer" + std::to_string(i));
  int held = 0;
  std::set<std::string> first, other_seed;
  for (const std::string& w : writers) {
    bool v = is_validation_writer(w);
    // Spelling out the seed and share must match the short call, which pins the default arguments
    // as well as repeatability.
    EXPECT_EQ(v, is_validation_writer(w, kSplitSeed, kValidationShare));
    if (v) {
      ++held;
      first.insert(w);
    }
    if (is_validation_writer(w, kSplitSeed + 1, kValidationShare)) other_seed.insert(w);
  }
  // The accepted 141 to 259 writers centre on 200, a tenth of the 2000 names.
  EXPECT_GT(held, 140);
  EXPECT_LT(held, 260);
  EXPECT_NE(first, other_seed);
  // a larger share only adds writers: nobody moves from validation to train
  for (const std::string& w : first) EXPECT_TRUE(is_validation_writer(w, kSplitSeed, 0.3));
}

TEST(WriterSplit, ShareBounds) {
  // Share 0 selects nobody and share 1 everybody, even for an empty writer name.
  for (const char* w : {"a", "", "200922-949", "User145"}) {
    EXPECT_FALSE(is_validation_writer(w, 7, 0.0)) << w;
    EXPECT_TRUE(is_validation_writer(w, 7, 1.0)) << w;
  }
  // the hash is pinned: a change would reshuffle the split every trained
  // model was validated on
  EXPECT_EQ(writer_hash("User145", kSplitSeed), 1844612602592589088ull);
  EXPECT_NE(writer_hash("User145", kSplitSeed), writer_hash("User146", kSplitSeed));
  // Same letters in another order must hash differently, so a plain sum of characters would fail.
  EXPECT_NE(writer_hash("ab", 1), writer_hash("ba", 1));
}

namespace {

struct TempFolder {
  std::string dir;
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/tooldata-setXXXXXX";
    dir = mkdtemp(tmpl);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test loads the folder.
    std::ofstream(dir + "/" + name) << text;
    names.push_back(name);
  }
  ~TempFolder() {
    // rmdir removes only empty folders, so the files recorded by write go first.
    for (const std::string& n : names) std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
  }
  std::vector<std::string> names;
};

std::string one_trace_ink(const std::string& writer_annotation) {
  return "<ink>" + writer_annotation + "<trace id=\"0\">1 2, 3 4</trace></ink>";
}

}  // namespace

TEST(Dataset, LoadsBothSidesByWriter) {
  TempFolder f;
  // Without an annotation the writer comes from the file name: "w1-1.inkml" gives "w1". The
  // annotation in x.inkml supplies "w2" instead.
  f.write("w1-1.inkml", one_trace_ink(""));
  f.write("w1-2.inkml", one_trace_ink(""));
  f.write("x.inkml", one_trace_ink("<annotation type=\"writer\">w2</annotation>"));
  f.write("bad.inkml", "<ink><trace>");
  f.write("notes.txt", "not ink");

  Dataset all_train;
  ASSERT_TRUE(load_dataset(f.dir, &all_train, 1, 0.0));
  EXPECT_EQ(all_train.train.size(), 3u);
  EXPECT_TRUE(all_train.validation.empty());
  // Of five files, three load, the malformed one is reported without failing the load, and the
  // .txt file counts nowhere.
  ASSERT_EQ(all_train.failures.size(), 1u);
  EXPECT_EQ(all_train.failures[0].rfind("bad.inkml: ", 0), 0u);
  EXPECT_EQ(all_train.train[0].file, "w1-1.inkml");  // file-name order
  EXPECT_EQ(all_train.train[0].writer, "w1");

  Dataset held;
  ASSERT_TRUE(load_dataset(f.dir, &held, 1, 1.0));
  EXPECT_TRUE(held.train.empty());
  EXPECT_EQ(held.validation.size(), 3u);

  // a writer's expressions stay together on the side the writer test picks
  Dataset split;
  ASSERT_TRUE(load_dataset(f.dir, &split));
  for (const Expression& e : split.train) EXPECT_FALSE(is_validation_writer(e.writer));
  for (const Expression& e : split.validation) EXPECT_TRUE(is_validation_writer(e.writer));
  EXPECT_EQ(split.train.size() + split.validation.size(), 3u);

  TempFolder empty;
  Dataset none;
  // A folder with no ink makes the load itself return false.
  EXPECT_FALSE(load_dataset(empty.dir, &none));
}

TEST(Dataset, HoldsOutTuningWritersInPlaceOfValidation) {
  Dataset d;
  for (int i = 0; i < 200; ++i) {
    Expression e;
    e.writer = "w" + std::to_string(i / 2);  // two expressions per writer
    // Starting at 1000 keeps all numbers four digits long, so string order equals numeric order
    // for the final check.
    e.file = "f" + std::to_string(1000 + i);
    d.train.push_back(e);
  }
  Expression v;
  v.writer = "validation-writer";
  d.validation.push_back(v);

  Dataset none = d;
  hold_out_tuning_writers(&none, 0.0);
  EXPECT_EQ(none.train.size(), 200u);
  EXPECT_TRUE(none.validation.empty());

  hold_out_tuning_writers(&d, 0.3);
  // The total is 200, not 201, because the earlier validation expression is dropped rather than
  // moved into training.
  EXPECT_EQ(d.train.size() + d.validation.size(), 200u);
  // A share of 0.3 of 200 expressions is 60; the wide band allows for whole writers moving two
  // expressions at a time.
  EXPECT_GT(d.validation.size(), 30u);
  EXPECT_LT(d.validation.size(), 90u);
  for (const Expression& e : d.train) EXPECT_FALSE(is_tuning_writer(e.writer, 0.3)) << e.writer;
  for (const Expression& e : d.validation) {
    EXPECT_TRUE(is_tuning_writer(e.writer, 0.3)) << e.writer;
    // the writers every earlier held-out run left out: the split's test under the next seed
    EXPECT_TRUE(is_validation_writer(e.writer, kSplitSeed + 1, 0.3)) << e.writer;
  }
  // Moving writers out must preserve file order on both sides; starting at 1 also copes with an
  // empty side.
  for (const std::vector<Expression>* side : {&d.train, &d.validation})
    for (size_t i = 1; i < side->size(); ++i) EXPECT_LT((*side)[i - 1].file, (*side)[i].file);
}
