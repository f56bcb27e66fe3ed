#pragma once
// The node paths' fixed table (internal to the node records): nodes in order with their names
// and predecessors, the end node, and what the path's lines print and test.

#include <cstdint>
#include <vector>

namespace morvane::av::node_path {

struct NodeDef {
  std::int32_t id;
  const char* name;
  std::int32_t after;  // 0: none (the start node)
};

struct PathDef {
  std::int32_t path;
  std::vector<NodeDef> nodes;
  std::int32_t endNode;
  std::int32_t valueCount;
  std::vector<std::int32_t> timeLineNodes;   // node ids printed in the Time line
  std::vector<int> testedValues;             // indices of tested durations
  std::vector<std::int32_t> testedRetCodes;  // node ids whose return codes are tested
  const char* consumingFormat;               // after "%s %s. TimeConsuming. %s"
};

// The path's definition, or null.
const PathDef* FindPath(std::int32_t path);
// Every path in table order.
const std::vector<PathDef>& AllPaths();

}  // namespace morvane::av::node_path
