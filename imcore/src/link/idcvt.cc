#include "imcore/src/link/idcvt.h"

#include <cstdlib>
#include <memory>
#include <system_error>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"
#include "proto/imcore/tinyid_to_userid.pb.h"
#include "proto/imcore/userid_to_tinyid.pb.h"

namespace imcore {

namespace u2t = morvane::im::im_service::im_open::userid_to_tinyid;
namespace t2u = morvane::im::im_service::im_open::tinyid_to_userid;

std::string VixUser::KeyString() const {
  return account_type + ":" + identifier + ":" + app_id_at3rd;
}

std::string VixUser::ToString() const { return KeyString() + ":" + UInt64ToString(tinyid); }

size_t VixUserHash::operator()(const VixUser& u) const {
  return std::hash<std::string>()(u.KeyString());
}

bool VixUserEqual::operator()(const VixUser& a, const VixUser& b) const {
  return a.account_type == b.account_type && a.identifier == b.identifier &&
         a.app_id_at3rd == b.app_id_at3rd;
}

VixUser MakeUser(const VixUser& login, const std::string& identifier, uint64_t tinyid) {
  VixUser u;
  u.account_type = login.account_type;
  u.app_id_at3rd = login.app_id_at3rd;
  u.identifier = identifier;
  u.tinyid = tinyid;
  u.tinyid_text = UInt64ToString(tinyid);
  return u;
}

namespace {

// What the cache stores: the key and tiny id, with an empty tiny id text.
VixUser Stored(const VixUser& user, uint64_t tinyid) {
  VixUser u = user;
  u.tinyid = tinyid;
  u.tinyid_text.clear();
  return u;
}

VixUser Answered(VixUser stored) {
  stored.tinyid_text = UInt64ToString(stored.tinyid);
  return stored;
}

void PutInto(const std::string& owner, const VixUser& user) {
  if (IdCvt* cvt = IMCoreCtx::GetInstance().GetUserImp(owner)->GetIdCvt())
    cvt->Put(user, user.tinyid);
}

// Sends `req` as `cmd` for what the cache did not know. `take` adds the records of a parsed
// answer to `found` (which holds the cached ones already); `succ` or `fail` answers once, and
// one report event `event_id` carries the outcome. `what` names the conversion in log lines.
template <typename Rsp>
void AskService(const std::string& owner, const char* cmd, int32_t event_id, const char* what,
                const google::protobuf::MessageLite& req, std::list<VixUser> found,
                IdCvt::Succ succ, IdCvt::Fail fail,
                std::function<void(const Rsp&, const VixUser& login, std::list<VixUser>&)> take) {
  auto item = std::make_shared<SdkReportItem>();
  item->event_id = event_id;
  item->SetStartNow();
  auto report = [item](int32_t code, const std::string& text) {
    item->code = code;
    item->desc = text;
    IMCoreCtx::GetInstance().AddEvent(*item);
  };
  std::string body;
  if (!req.SerializeToString(&body)) {
    IMLOG(kLogError, "%s SerializeToString failed", what);
    if (fail) fail(err::kSerializeReq, err::kParseReqText);
    report(err::kSerializeReq, "");
    return;
  }
  const std::string name = what;
  auto* closure = new Closure<EnvRequestClosure>(
      [found, fail, report, owner, succ, take, name](const std::string& rsp_bytes) mutable {
        Rsp rsp;
        if (!rsp.ParseFromString(rsp_bytes)) {
          IMLOG(kLogError, "%s ParseFromString failed", name.c_str());
          if (fail) fail(err::kParseRsp, err::kParseRespText);
          report(err::kParseRsp, "");
          return;
        }
        take(rsp, IMCoreCtx::GetInstance().GetUserImp(owner)->GetLoginUser(), found);
        report(0, "");
        if (succ) succ(found);
      },
      [fail, report](int32_t code, const std::string& text) {
        if (fail) fail(code, text);
        report(code, text);
      });
  IMCoreCtx::GetInstance().GetUserImp(owner)->SSORequest(cmd, body, closure, 0);
}

}  // namespace

IdCvt::IdCvt(std::string owner) : owner_(std::move(owner)) {
  user_to_tiny_.max_load_factor(1.0f);
  tiny_to_user_.max_load_factor(1.0f);
}

void IdCvt::Put(const VixUser& user, uint64_t tinyid) {
  if (tinyid == 0) return;
  try {
    std::lock_guard<std::mutex> lock(mu_);
    user_to_tiny_.emplace(Stored(user, tinyid), tinyid);
    tiny_to_user_.emplace(tinyid, Stored(user, tinyid));
  } catch (const std::system_error& e) {
    IMLOG(kLogError, "Exception: code=%d message:%s", e.code().value(), e.what());
  }
}

void IdCvt::localUserIdToTinyId(std::list<VixUser>& in, std::list<VixUser>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = in.begin(); it != in.end();) {
    auto found = user_to_tiny_.find(*it);
    if (found == user_to_tiny_.end()) {
      ++it;
      continue;
    }
    VixUser u = found->first;
    u.tinyid = found->second;
    u.tinyid_text = UInt64ToString(found->second);
    out.push_back(u);
    IMLOG(kLogError, "UserIdToTinyId local add %s", u.ToString().c_str());
    it = in.erase(it);
  }
}

void IdCvt::localTinyIdToUserId(std::list<uint64_t>& in, std::list<VixUser>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = in.begin(); it != in.end();) {
    if (*it == 0 || *it == kIgnoredTinyId) {
      it = in.erase(it);
      continue;
    }
    auto found = tiny_to_user_.find(*it);
    if (found == tiny_to_user_.end()) {
      ++it;
      continue;
    }
    out.push_back(Answered(found->second));
    it = in.erase(it);
  }
}

void IdCvt::UserIdToTinyId(std::list<VixUser>& in, Succ succ, Fail fail) {
  std::list<VixUser> found;
  if (!in.empty()) localUserIdToTinyId(in, found);
  if (in.empty()) {
    if (succ) succ(found);
    return;
  }
  IMLOG(kLogError, "UserIdToTinyId do remote query");
  std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(owner_);
  u2t::ReqBody req;
  req.mutable_msg_sdk_data()->set_uint32_sdk_app_id(static_cast<uint32_t>(user->sdk_app_id()));
  for (const VixUser& u : in) {
    auto* id = req.add_rpt_msg_user_id();
    id->set_bytes_account_type(u.account_type);
    id->set_uint32_app_id(static_cast<uint32_t>(std::strtoul(u.app_id_at3rd.c_str(), nullptr, 10)));
    id->set_bytes_app_id(u.app_id_at3rd);
    id->set_bytes_identifier(u.identifier);
  }
  const std::string owner = owner_;
  AskService<u2t::RspBody>(
      owner_, kU2TCmd, kU2TEvent, "UserIdToTinyId", req, std::move(found), std::move(succ),
      std::move(fail),
      [owner](const u2t::RspBody& rsp, const VixUser& login, std::list<VixUser>& found) {
        for (const auto& a : rsp.rpt_msg_user_id()) {
          if (a.uint64_tinyid() > kMaxInvalidTinyId) {
            VixUser u = MakeUser(login, a.bytes_identifier(), a.uint64_tinyid());
            PutInto(owner, u);
            found.push_back(u);
          } else {
            IMLOG(kLogWarn, "tinyidConvert failed: identifier=%s", a.bytes_identifier().c_str());
          }
        }
      });
}

void IdCvt::TinyIdToUserId(std::list<uint64_t>& in, Succ succ, Fail fail) {
  std::list<VixUser> found;
  localTinyIdToUserId(in, found);
  if (in.empty()) {
    if (succ) succ(found);
    return;
  }
  IMLOG(kLogError, "TinyIdToUser do remote query");
  t2u::ReqBody req;
  for (uint64_t t : in) {
    if (t != 0) req.add_rpt_uint64_tinyid(t);
  }
  const std::string owner = owner_;
  AskService<t2u::RspBody>(
      owner_, kT2UCmd, kT2UEvent, "TinyIdToUserId", req, std::move(found), std::move(succ),
      std::move(fail),
      [owner](const t2u::RspBody& rsp, const VixUser& login, std::list<VixUser>& found) {
        for (const auto& a : rsp.rpt_msg_user_id()) {
          VixUser u = MakeUser(login, a.bytes_identifier(), a.uint64_tinyid());
          PutInto(owner, u);
          found.push_back(u);
          IMLOG(kLogDebug, "TinyIdToUserId add %s", u.KeyString().c_str());
        }
      });
}

std::set<uint64_t> IdCvt::GetCachedUserIds(const std::set<uint64_t>& tinyids,
                                           std::map<uint64_t, std::string>& out) {
  std::set<uint64_t> missing;
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t t : tinyids) {
    auto it = tiny_to_user_.find(t);
    if (it == tiny_to_user_.end()) {
      missing.insert(t);
    } else {
      out[t] = it->second.identifier;
    }
  }
  return missing;
}

std::set<std::string> IdCvt::GetCachedTinyIds(const std::set<std::string>& identifiers,
                                              std::map<std::string, uint64_t>& out) {
  VixUser login = IMCoreCtx::GetInstance().GetUserImp(owner_)->GetLoginUser();
  std::set<std::string> missing;
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& id : identifiers) {
    auto it = user_to_tiny_.find(MakeUser(login, id, 0));
    if (it == user_to_tiny_.end()) {
      missing.insert(id);
    } else {
      out[id] = it->second;
    }
  }
  return missing;
}

bool IdCvt::GetTinyId(const std::string& identifier, uint64_t* tinyid) {
  std::map<std::string, uint64_t> out;
  if (!GetCachedTinyIds({identifier}, out).empty()) return false;
  *tinyid = out[identifier];
  return true;
}

bool IdCvt::GetIdentifier(uint64_t tinyid, std::string* identifier) {
  std::map<uint64_t, std::string> out;
  if (!GetCachedUserIds({tinyid}, out).empty()) return false;
  *identifier = out[tinyid];
  return true;
}

std::map<uint64_t, VixUser> BuildTinyIdUserMap(const std::string& owner,
                                               const std::map<std::string, uint64_t>& ids) {
  VixUser login = IMCoreCtx::GetInstance().GetUserImp(owner)->GetLoginUser();
  std::map<uint64_t, VixUser> out;
  for (const auto& [id, tiny] : ids) out[tiny] = MakeUser(login, id, tiny);
  return out;
}

}  // namespace imcore
