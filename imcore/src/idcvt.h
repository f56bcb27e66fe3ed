#pragma once
// Conversion between identifiers and tiny ids for one user: the two-way in-memory cache.
// The login seeds it with `Put`; remote conversion builds on it.
//
// Thread safety: every method from any thread (one mutex guards both maps).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace imcore {

class IdCvt {
 public:
  explicit IdCvt(std::string identifier) : identifier_(std::move(identifier)) {}

  void Put(const std::string& identifier, uint64_t tinyid);
  // False when the cache does not know it.
  bool GetTinyId(const std::string& identifier, uint64_t* tinyid) const;
  bool GetIdentifier(uint64_t tinyid, std::string* identifier) const;
  const std::string& owner() const { return identifier_; }

 private:
  const std::string identifier_;
  mutable std::mutex mu_;
  std::map<std::string, uint64_t> id_to_tiny_;
  std::map<uint64_t, std::string> tiny_to_id_;
};

}  // namespace imcore
