/*
 * Adapts the messaging SDK's singletons to the port interfaces that the AV stack finds in the
 * component registry. Requests go straight to the singleton, with the caller's callbacks wrapped
 * so that the SDK's reply and error records shrink to the body, code and text the AV side expects.
 * The two id conversions also translate user records between the SDK's type and the AV stack's.
 * The adapters hold no state of their own, and registration puts them in place before the AV
 * start-up is registered.
 */
#include "kivra/KivraAVPorts.h"

#include <any>
#include <memory>

#include "av/client/AVStartup.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "orlet/OrletInt.h"
#include "orlet/VixManager.h"
#include "platform/ComponentRegistry.h"

namespace kivra {

namespace {

using morvane::av::AVRelayPorts;
using morvane::av::AVRelayUserId;

// `userid` is optional on the AV side but a plain string in the SDK record, so empty becomes unset
// here; `userIdToTinyId` below does the reverse.
AVRelayUserId FromIMUserId(const orlet::IMUserId& user) {
  AVRelayUserId out;
  out.uidtype = user.uidtype;
  // The service left the identifier out: the record carries none.
  if (!user.userid.empty()) out.userid = user.userid;
  out.userappid = user.userappid;
  out.tinyid = user.tinyid;
  return out;
}

// The whole list is converted before `ok` runs, once; an empty reply still calls it, with an empty
// vector.
void DeliverUsers(const AVRelayPorts::UsersOk& ok, const orlet::OMUserIdResp& resp) {
  std::vector<AVRelayUserId> users;
  users.reserve(resp.userList.size());
  for (const orlet::IMUserId& u : resp.userList) users.push_back(FromIMUserId(u));
  ok(users);
}

class RelayPorts final : public AVRelayPorts {
 public:
  // Fetched on each call, so constructing and registering the adapter does not touch the
  // singleton.
  orlet::OrletInt& relay() { return orlet::OrletInt::sharedInstance(); }

  std::uint64_t getTinyId() override { return relay().getTinyId(); }
  void setReqTimeout(std::int32_t timeout) override { relay().setReqTimeout(timeout); }
  // The callbacks are captured by value, so they stay valid if the reply arrives after this call
  // has returned. The return value is the SDK's own immediate result, passed on unchanged.
  std::int32_t requestMultiVideoApp(const std::string& body, CmdOk ok, CmdErr err) override {
    return relay().requestMultiVideoApp(
        body, [ok](const orlet::OMCommandResp& r) { ok(r.rspbody); },
        [err](const orlet::OMErrResp& e) { err(e.errCode, e.errTips); });
  }
  std::int32_t requestMultiVideoInfo(const std::string& body, CmdOk ok, CmdErr err) override {
    return relay().requestMultiVideoInfo(
        body, [ok](const orlet::OMCommandResp& r) { ok(r.rspbody); },
        [err](const orlet::OMErrResp& e) { err(e.errCode, e.errTips); });
  }
  std::int32_t requestQualityReport(const std::string& body, std::uint32_t type, Done succ,
                                    CmdErr fail) override {
    return relay().requestQualityReport(
        body, type, [succ] { succ(); },
        [fail](int32_t code, const std::string& text) { fail(code, text); });
  }
  std::int32_t request(const std::string& cmd, const std::string& body, CmdOk succ,
                       CmdErr fail) override {
    return relay().request(
        cmd, body, [succ](const std::string& data) { succ(data); },
        [fail](int32_t code, const std::string& text) { fail(code, text); });
  }
  std::int32_t userIdToTinyId(const std::vector<AVRelayUserId>& users, UsersOk ok,
                              CodeErr err) override {
    orlet::OrletAnyList list;
    // The tiny id is not copied into the record, since it is what this call asks for. An unset
    // identifier goes out as an empty string.
    for (const AVRelayUserId& u : users) {
      orlet::IMUserId record;
      record.uidtype = u.uidtype;
      record.userid = u.userid.value_or(std::string());
      record.userappid = u.userappid;
      list.emplace_back(record);
    }
    // `CodeErr` takes only a code, so the error text is dropped here and in `tinyIdToUserId`.
    return relay().userIdToTinyId(
        list, [ok](const orlet::OMUserIdResp& resp) { DeliverUsers(ok, resp); },
        [err](const orlet::OMErrResp& e) { err(e.errCode); });
  }
  std::int32_t tinyIdToUserId(const std::vector<std::uint64_t>& tinyIds, UsersOk ok,
                              CodeErr err) override {
    orlet::OrletAnyList list;
    // The elements here are bare 64-bit ids, while `userIdToTinyId` fills the same list type with
    // whole records; the element type has to suit the call the list is passed to.
    for (std::uint64_t id : tinyIds) list.emplace_back(id);
    return relay().tinyIdToUserId(
        list, [ok](const orlet::OMUserIdResp& resp) { DeliverUsers(ok, resp); },
        [err](const orlet::OMErrResp& e) { err(e.errCode); });
  }
  void logFennick(std::int32_t level, const std::string& tag, const std::string& text) override {
    relay().logFennick(level, tag, text);
  }
  void setFennickComponentIdentifier(const std::string& identifier,
                                     const std::string& version) override {
    relay().setFennickComponentIdentifier(identifier, version);
  }
};

class RelayLogPorts final : public morvane::av::AVRelayLogPorts {
 public:
  std::string getLogPath() override { return orlet::VixManager::sharedInstance().getLogPath(); }
  std::int64_t getLogLevel() override { return orlet::VixManager::sharedInstance().getLogLevel(); }
  bool getIsLogPrintEnabled() override {
    return orlet::VixManager::sharedInstance().getIsLogPrintEnabled();
  }
};

class UserIdPresence final : public morvane::av::AVRelayUserIdPresence {};

}  // namespace

// Each adapter is put only when the lookup of its type and name finds nothing, so a repeated call
// keeps the earlier entries. `registerAVStartup` has no such check here and runs last, when all
// three entries are present.
void registerKivraAVPorts() {
  auto& registry = platform::ComponentRegistry::instance();
  if (!registry.get<AVRelayPorts>(morvane::av::kAVRelayPortsName)) {
    registry.put<AVRelayPorts>(morvane::av::kAVRelayPortsName, std::make_shared<RelayPorts>());
  }
  if (!registry.get<morvane::av::AVRelayLogPorts>(morvane::av::kAVRelayLogPortsName)) {
    registry.put<morvane::av::AVRelayLogPorts>(morvane::av::kAVRelayLogPortsName,
                                               std::make_shared<RelayLogPorts>());
  }
  if (!registry.get<morvane::av::AVRelayUserIdPresence>(morvane::av::kAVRelayUserIdName)) {
    registry.put<morvane::av::AVRelayUserIdPresence>(morvane::av::kAVRelayUserIdName,
                                                     std::make_shared<UserIdPresence>());
  }
  morvane::av::registerAVStartup();
}

}  // namespace kivra
