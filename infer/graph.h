// Graph JSON: nodes in topological order, their attributes and input entries.
#ifndef ZORVI_INFER_GRAPH_H
#define ZORVI_INFER_GRAPH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorvi_infer {

struct GEntry {
  int node;
  int index;
};

struct GNode {
  std::string op;  // "null" for a variable
  std::string name;
  std::map<std::string, std::string> attrs;
  std::vector<GEntry> inputs;
};

struct Graph {
  std::vector<GNode> nodes;
  std::vector<GEntry> heads;
};

// Parses len bytes of graph JSON. Checks the structure (unique names, inputs
// naming earlier nodes, heads naming nodes); operators are checked later.
bool parse_graph(const char *text, size_t len, Graph *g, std::string *err);

// Attribute values as written in the graph. Each returns false on a malformed value.
bool parse_attr_int(const std::string &s, int64_t *v);
bool parse_attr_float(const std::string &s, double *v);
bool parse_attr_bool(const std::string &s, bool *v);
// "(3, 3)", "(3,3)", "[3,3]", "(-1,)", "()" and a bare "3".
bool parse_attr_tuple(const std::string &s, std::vector<int64_t> *v);

}  // namespace zorvi_infer

#endif
