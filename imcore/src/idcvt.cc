#include "imcore/src/idcvt.h"

namespace imcore {

void IdCvt::Put(const std::string& identifier, uint64_t tinyid) {
  std::lock_guard<std::mutex> lock(mu_);
  id_to_tiny_[identifier] = tinyid;
  tiny_to_id_[tinyid] = identifier;
}

bool IdCvt::GetTinyId(const std::string& identifier, uint64_t* tinyid) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = id_to_tiny_.find(identifier);
  if (it == id_to_tiny_.end()) return false;
  *tinyid = it->second;
  return true;
}

bool IdCvt::GetIdentifier(uint64_t tinyid, std::string* identifier) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tiny_to_id_.find(tinyid);
  if (it == tiny_to_id_.end()) return false;
  *identifier = it->second;
  return true;
}

}  // namespace imcore
