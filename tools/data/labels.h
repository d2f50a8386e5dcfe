// Mapping from the labels of the handwriting data to the recognizer's
// symbol classes.
#ifndef ZORVI_TOOLDATA_LABELS_H
#define ZORVI_TOOLDATA_LABELS_H

#include <string>
#include <utility>
#include <vector>

namespace tooldata {

// The data label -> class name table, in source order.
const std::vector<std::pair<std::string, std::string>>& label_table();

// Class of a data label; "" when the table has none. A "-" that is a
// fraction's bar is the class "\frac".
std::string map_label(const std::string& label, bool fraction_bar);

// The recognizer's class names in class-index order (the embedded list).
const std::vector<std::string>& class_names();
// Index of a class name in class_names(), -1 when absent.
int class_index(const std::string& name);

// Table targets that are not class names, and labels listed twice.
std::vector<std::string> label_table_errors();

}  // namespace tooldata

#endif
