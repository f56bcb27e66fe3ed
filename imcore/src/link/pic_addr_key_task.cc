/*
 * Asks the service for picture addresses and keys and passes them to the user's transfer engine.
 * The request is built from the user's login data and sent through a child task, with a limited
 * number of repeats if sending fails. The parsed answer then sets the engine's session info and
 * its servers, chosen by service type.
 */
#include "imcore/src/link/pic_addr_key_task.h"

#include <arpa/inet.h>

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_impl.h"
#include "proto/imcore/open_falmo.pb.h"

namespace imcore {

namespace {

namespace falmo_pb = morvane::im;

constexpr uint64_t kPicKeySigType = 35;
constexpr uint32_t kPicKeyRequestFlag = 3;
constexpr uint32_t kPicKeyServiceTypes[] = {1, 2, 4};
constexpr uint32_t kPicKeyServerType = 1;
constexpr uint32_t kPicKeyFileType = 4;

// The IPv4 address of `text` as its four network-order bytes read in memory order; 0 when the
// text is not one.
uint32_t PicKeyClientIp(const std::string& text) {
  in_addr addr{};
  if (text.empty() || inet_pton(AF_INET, text.c_str(), &addr) != 1) return 0;
  return addr.s_addr;
}

std::vector<ITransferEngine::IpPort> PicKeyAddrs(
    const falmo_pb::GetPicAddrAndKeyRspBody::SrvAddrs& entry) {
  std::vector<ITransferEngine::IpPort> out;
  for (const auto& a : entry.rpt_msg_addrs()) {
    if (a.uint32_type() == 0) continue;
    // Only the low 16 bits of the port field are kept, so 0x11F90 becomes 0x1F90, which is 8080.
    out.emplace_back(a.uint32_ip(), static_cast<uint16_t>(a.uint32_port() & 0xffffu));
  }
  return out;
}

}  // namespace

struct UpdatePicAddrAndKeyTask::Bodies {
  falmo_pb::GetPicAddrAndKeyReqBody req;
  falmo_pb::GetPicAddrAndKeyRspBody rsp;
};

UpdatePicAddrAndKeyTask::UpdatePicAddrAndKeyTask(const std::string& identifier)
    : IMCoreTask(identifier), bodies_(std::make_unique<Bodies>()), sso_(identifier) {}

// Defined here, where `Bodies` is complete, because `unique_ptr` needs the full type to delete it.
UpdatePicAddrAndKeyTask::~UpdatePicAddrAndKeyTask() = default;

int UpdatePicAddrAndKeyTask::run() {
  switch (resume_point_) {
    case 0: {
      std::shared_ptr<UserImp> user = IMCoreCtx::GetInstance().GetUserImp(identifier_);
      falmo_pb::GetPicAddrAndKeyReqBody& req = bodies_->req;
      req.Clear();
      req.set_bytes_tinyid(std::to_string(user->GetLoginUser().tinyid));
      req.set_uint32_clientip(PicKeyClientIp(user->ip()));
      auto* sig = req.mutable_msg_login_sig_ticket();
      sig->set_uint64_sig_type(kPicKeySigType);
      // Going through `uint32_t` prevents sign extension: an id of -1 is sent as 4294967295 and
      // not as a 64-bit value with all bits set.
      sig->set_uint64_sig_appid(static_cast<uint64_t>(static_cast<uint32_t>(user->sdk_app_id())));
      sig->set_bytes_sig_ticket(user->a2());
      req.set_uint32_request_flag(kPicKeyRequestFlag);
      for (uint32_t t : kPicKeyServiceTypes) req.add_rpt_uint32_service_types(t);
      req.set_uint32_appid(IMCoreCtx::GetInstance().GetAppInfo().framework_app_id);
      std::string body;
      if (!req.SerializeToString(&body)) {
        return FinishWithError(err::kParseRsp, err::kParseReqText);
      }
      sso_.Arm(kCmd, body, this);
      resume_point_ = kSendPoint;
      [[fallthrough]];
    }
    case kSendPoint: {
      // Sends the same bytes again at once after a failed send. With `retries_left_` at 2 there
      // are up to three sends, and the last error is the one reported. An answer that arrives but
      // cannot be parsed is not retried.
      for (;;) {
        if (!sso_.step()) return kRunSuspended;
        if (sso_.error_code() == 0) break;
        if (retries_left_ <= 0) {
          return FinishWithError(sso_.error_code(), sso_.error_message());
        }
        --retries_left_;
        const std::string body = sso_.request();
        sso_.Arm(kCmd, body, this);
      }
      falmo_pb::GetPicAddrAndKeyRspBody& rsp = bodies_->rsp;
      if (!rsp.ParseFromString(sso_.response())) {
        return FinishWithError(err::kParseRsp, err::kParseRspText);
      }
      std::shared_ptr<ITransferEngine> engine =
          IMCoreCtx::GetInstance().GetUserImp(identifier_)->GetFalmoMgr();
      // Without an engine the answer is dropped and the task still finishes without an error.
      if (engine) {
        engine->setFalmoSessionInfo(rsp.bytes_falmosession_ticket(), rsp.bytes_falmosession_key());
        for (const auto& entry : rsp.rpt_msg_falmo_addrs()) {
          if (entry.uint32_service_type() == kPicKeyServerType) {
            engine->setServerAddr(PicKeyAddrs(entry), entry.bytes_domain_name());
          } else if (entry.uint32_service_type() == kPicKeyFileType) {
            std::vector<ITransferEngine::IpPort> addrs = PicKeyAddrs(entry);
            std::string key;
            int32_t version = 0, expire = 0;
            // The key, version and expiry are taken only when there is a usable address. Otherwise
            // the engine is still called, with an empty list, an empty key and zeros.
            if (!addrs.empty()) {
              key = entry.msg_authkey().bytes_authkey();
              version = static_cast<int32_t>(entry.msg_authkey().uint32_ver());
              expire = static_cast<int32_t>(entry.msg_authkey().uint32_expire_time());
            }
            engine->setCommFileServer(addrs, key, version, expire);
          }
        }
      }
      return Finish();
    }
  }
  return kRunSuspended;
}

}  // namespace imcore
