#pragma once
// A transport-free stand-in for the messaging service's commands, answering through the
// scripted environment's lookup: command → handler giving a reply body, a failure, no answer
// or two answers (handlers registered with `RegisterFrom` also see the requesting user's
// identifier); per-command request bodies are recorded. Id conversion handlers answer from
// an identifier ↔ tiny id table (unknown identifiers get tiny id 0, or 999 on a switch).
//
// Thread safety: configure before the first request; handlers run on the requesting thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imcore/src/tests/support/scripted_env.h"
#include "proto/imcore/tinyid_to_userid.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"

namespace imcore::testing {

class ImServicePeer {
 public:
  using Handler = std::function<ScriptedReply(const std::string& body)>;
  using FromHandler =
      std::function<ScriptedReply(const std::string& identifier, const std::string& body)>;

  static ScriptedReply Reply(const std::string& body) {
    return ScriptedReply{ScriptedReply::Kind::kSuccess, body, 0, ""};
  }
  static ScriptedReply Failure(int32_t code, const std::string& text) {
    return ScriptedReply{ScriptedReply::Kind::kFailure, "", code, text};
  }

  void Register(const std::string& cmd, Handler h) {
    RegisterFrom(
        cmd, [h = std::move(h)](const std::string&, const std::string& body) { return h(body); });
  }
  void RegisterFrom(const std::string& cmd, FromHandler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[cmd] = std::move(h);
  }
  // Installs this peer as `env`'s lookup.
  void Serve(ScriptedEnv& env) {
    env.SetLookup([this](const std::string& cmd, const std::string& body,
                         const std::string& identifier) -> std::optional<ScriptedReply> {
      FromHandler h;
      {
        std::lock_guard<std::mutex> lock(mu_);
        bodies_[cmd].push_back(body);
        auto it = handlers_.find(cmd);
        if (it == handlers_.end()) return std::nullopt;
        h = it->second;
      }
      return h(identifier, body);
    });
  }
  std::vector<std::string> Bodies(const std::string& cmd) {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_[cmd];
  }

  // Id conversion over `table` (identifier → tiny id).
  void ServeIdConversion(std::map<std::string, uint64_t> table, uint64_t unknown_tinyid = 0) {
    Register("tarsk.pbuseridtotinyid", [table, unknown_tinyid](const std::string& body) {
      morvane::im::im_service::im_open::userid_to_tinyid::ReqBody req;
      if (!req.ParseFromString(body)) return Failure(-1, "peer: bad request");
      morvane::im::im_service::im_open::userid_to_tinyid::RspBody rsp;
      for (const auto& u : req.rpt_msg_user_id()) {
        auto* a = rsp.add_rpt_msg_user_id();
        a->set_bytes_identifier(u.bytes_identifier());
        auto it = table.find(u.bytes_identifier());
        a->set_uint64_tinyid(it == table.end() ? unknown_tinyid : it->second);
      }
      return Reply(rsp.SerializeAsString());
    });
    Register("tarsk.pbtinyidtouserid", [table](const std::string& body) {
      morvane::im::im_service::im_open::tinyid_to_userid::ReqBody req;
      if (!req.ParseFromString(body)) return Failure(-1, "peer: bad request");
      morvane::im::im_service::im_open::tinyid_to_userid::RspBody rsp;
      for (uint64_t t : req.rpt_uint64_tinyid()) {
        for (const auto& [id, tiny] : table) {
          if (tiny != t) continue;
          auto* a = rsp.add_rpt_msg_user_id();
          a->set_bytes_identifier(id);
          a->set_uint64_tinyid(tiny);
        }
      }
      return Reply(rsp.SerializeAsString());
    });
  }

 private:
  std::mutex mu_;
  std::map<std::string, FromHandler> handlers_;
  std::map<std::string, std::vector<std::string>> bodies_;
};

}  // namespace imcore::testing
