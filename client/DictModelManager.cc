#include "client/DictModelManager.h"

namespace lantrel {

const std::vector<std::string>& DictModelManager::fieldList(
    const char* typeName, const std::vector<std::string>& (*names)()) {
  auto it = modelCache_.find(typeName);
  if (it == modelCache_.end()) it = modelCache_.emplace(typeName, names()).first;
  return it->second;
}

}  // namespace lantrel
