#pragma once
// The identifier table behind the relay's two conversions (identifier to tiny id, tiny id to
// identifier), with per-direction switches:
//   - `leftOut`: identifiers whose entries the answer leaves out (a subset is answered);
//   - `omitUserId`: the answered entries carry their tiny id without the identifier;
//   - `errorCode`: the whole conversion fails with that code (no entries);
//   - `delayMs`: the answer waits that long (real time, on the answering side).
// Unknown entries are left out of an answer. The table answers from its own entries, or from a
// group peer's users when built on one (the real relay's stand-in serves it that way).
//
// Thread safety: every method from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace peer::group {
class GroupPeer;
}

namespace peer::avapp {

class AvIdTable {
 public:
  enum class Direction { kToTinyId, kToIdentifier };
  struct Switches {
    std::set<std::string> leftOut;
    bool omitUserId = false;
    std::int32_t errorCode = 0;
    std::int64_t delayMs = 0;
  };
  struct Entry {
    std::optional<std::string> identifier;  // absent under `omitUserId`
    std::uint64_t tinyId = 0;
  };
  struct Answer {
    std::int32_t code = 0;  // != 0: the conversion failed, no entries
    std::int64_t delayMs = 0;
    std::vector<Entry> entries;
  };

  AvIdTable() = default;
  // Answers from `users` (which outlives the table); `Add` is then ignored.
  explicit AvIdTable(const peer::group::GroupPeer& users) : users_(&users) {}

  void Add(const std::string& identifier, std::uint64_t tinyId);
  void SetSwitches(Direction direction, const Switches& switches);
  // Both directions at once.
  void SetSwitches(const Switches& switches);

  Answer ToTinyIds(const std::vector<std::string>& identifiers) const;
  Answer ToIdentifiers(const std::vector<std::uint64_t>& tinyIds) const;

 private:
  std::vector<std::pair<std::string, std::uint64_t>> Lookup(const std::string* identifier,
                                                            std::uint64_t tinyId) const;
  Answer Make(Direction direction,
              const std::vector<std::pair<std::string, std::uint64_t>>& found) const;

  const peer::group::GroupPeer* users_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::uint64_t>> entries_;  // guarded by mu_
  Switches toTiny_, toIdentifier_;                              // guarded by mu_
};

}  // namespace peer::avapp
