#pragma once
// The user-defined status of the logged-in user and of others. Holds only the identifier of the
// user object it belongs to; every other value is looked up through the context at each use.

#include <string>

namespace imcore {

class StatusManager {
 public:
  explicit StatusManager(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace imcore
