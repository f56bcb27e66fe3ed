#pragma once
// The facade's calls into neighbours that tests replace: the crash component handed to the
// messaging SDK, the login SDK's initialisation, event reports, the messaging SDK's group API
// and its conversations. Each entry starts as the real neighbour; tests replace entries (and may
// call the previous one through). Replace entries before the facade runs; the record is read
// without a lock.
//
// The group entries return the group API's immediate code and answer through exactly one of
// their blocks later (on the main loop) when it is 0, or through the failure block before
// returning for a nil argument (6017), as the group API does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orlet {
struct VixEventReportItem;
class VixMessage;
}  // namespace orlet

namespace kivra {

struct KivraPorts {
  using Succ = std::function<void()>;
  using Fail = std::function<void(int32_t code, const std::string& msg)>;
  using CreateSucc = std::function<void(const std::string& groupId)>;

  // `OrletInt::setFennickComponentIdentifier(identifier, version)`.
  std::function<void(const std::string& identifier, const std::string& version)> setCrashComponent;
  // `gant::GantHelper::getInstance().init(appId, appVersion)`; the result is not used.
  std::function<void(int32_t appId, const std::string& appVersion)> initGant;
  // `OrletInt::reportEvent`.
  std::function<void(const orlet::VixEventReportItem& item)> reportEvent;

  // `VixGroupManager` (no members; the group id is also the group's name).
  std::function<int32_t(const std::optional<std::string>& type,
                        const std::optional<std::string>& groupId, CreateSucc succ, Fail fail)>
      createGroup;
  std::function<int32_t(const std::optional<std::string>& groupId, Succ succ, Fail fail)>
      deleteGroup;
  // No request message.
  std::function<int32_t(const std::optional<std::string>& groupId, Succ succ, Fail fail)> joinGroup;
  std::function<int32_t(const std::optional<std::string>& groupId, Succ succ, Fail fail)> quitGroup;

  // The conversation of `type` (1 one-to-one, 2 group) with `receiver`, then its
  // `sendOnlineMessage` (online) or `sendMessage`; the send's immediate code.
  std::function<int32_t(uint32_t type, const std::string& receiver,
                        const std::shared_ptr<orlet::VixMessage>& msg, bool online, Succ succ,
                        Fail fail)>
      sendMessage;
};

KivraPorts& kivraPorts();

}  // namespace kivra
