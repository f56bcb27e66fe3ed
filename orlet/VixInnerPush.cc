#include "orlet/VixInnerPush.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "orlet/OMCustomLogger.h"
#include "orlet/OrletNeighbours.h"
#include "orlet/VixGlobalConfig.h"
#include "orlet/VixIMCoreWapper.h"
#include "orlet/VixInnerListener.h"
#include "orlet/VixManager.h"
#include "platform/Http.h"
#include "platform/Paths.h"
#include "platform/ProcessEnd.h"
#include "platform/RunLoopThread.h"
#include "platform/Settings.h"
#include "platform/StringFormat.h"
#include "proto/imcore/msg_push.pb.h"
#include "proto/imcore/msg_subtype_0x22.pb.h"

namespace orlet {

namespace {

namespace pb = morvane::im::im_service;

constexpr uint32_t kAVMsgType = 734;
constexpr uint32_t kLogUploadSubtype = 34;

std::string pushBytesText(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

bool loggedIn(const std::shared_ptr<VixManager>& m) { return m && m->getLoginUser().has_value(); }

bool safeName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool inside(const std::string& path, const std::string& folder) {
  std::optional<std::string> rp = realPath(path);
  std::optional<std::string> rf = realPath(folder);
  if (!rp || !rf) return false;
  const std::string prefix = *rf == "/" ? *rf : *rf + "/";
  return rp->size() > prefix.size() && rp->compare(0, prefix.size(), prefix) == 0;
}

// A push worth handing on: the length prefix, then a ReqBody that parses and carries a message.
// An empty body (a bare prefix) is what a reply to our own acknowledgement looks like when it
// comes back through the push path; acknowledging it would answer the answer, without end.
bool carriesMessage(const platform::Bytes& body) {
  if (body.size() < 4) return false;
  pb::msg_push::ReqBody req;
  return req.ParseFromArray(body.data() + 4, static_cast<int>(body.size() - 4)) && req.has_msg();
}

std::string homeFolder() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace

std::optional<std::string> avContentOf(const std::string& reqBody) {
  pb::msg_push::ReqBody req;
  if (!req.ParseFromString(reqBody)) return std::nullopt;
  if (req.msg().msg_head().content_head().uint32_msg_type() != kAVMsgType) return std::nullopt;
  return req.msg().msg_body().bytes_msg_content();
}

// ---------------------------------------------------------------------------------------------

VixInnerPush& VixInnerPush::sharedInstance() {
  static VixInnerPush* push = new VixInnerPush();
  return *push;
}

void VixInnerPush::InitPushConfig() {
  std::shared_ptr<OrletOmbra> ombra = orletOmbra();
  if (!ombra) return;
  if (VixGlobalConfig::sharedInstance().enableIM())
    ombra->addPushListener(kPushCmd, std::make_shared<VixInnerIMAVPushListener>());
  else
    ombra->addPushListener(kPushCmd, std::make_shared<VixInnerAVPushListener>());
  auto status = std::make_shared<VixInnerUserStatusProtocol>();
  status->regSucc = &VixInnerPush::onRegSucc;
  status->forceOffline = &VixInnerPush::onForceOffline;
  status->regFail = &VixInnerPush::onRegFail;
  status->userSigExpire = [](const std::string& identifier, int32_t, const std::string&) {
    onUserSigExpired(identifier);
  };
  ombra->setUserStatusListener(status);
}

void VixInnerPush::onRegSucc(const std::string& identifier) {
  std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
  if (loggedIn(m)) m->imcoreWapper().loginSyncMsg();
}

void VixInnerPush::onForceOffline(const std::string& identifier) {
  VixLog(3, "ForceOffline|1-Recv|Succ|recv cmd im_open_status.stat_forceoffline");
  std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
  if (!loggedIn(m)) {
    VixLog(3, "ForceOffline|2-Logout|Fail|can not get current VixManager");
    return;
  }
  const VixInnerUser u = m->getCurrentUser();
  VixFennickWapper::logFennick(
      2, "orlet",
      platform::stringFormat(
          0, "onforce offline: identifier=%s, sdkappid=%d, account_type=%s, appid_at_3rd=%s",
          u.identifier.c_str(), u.sdkAppId, u.accoutType.c_str(), u.appidAt3rd.c_str()));
  m->logoutOrlet();
  VixLog(3, "ForceOffline|2-Logout|Succ|");
  if (auto l = m->userStatusListener(); l && l->answersForceOffline()) {
    VixLogf(3, "ForceOffline|3-Callback|Succ|call user forceoffline callback, identifier=%s",
            identifier.c_str());
    l->onForceOffline();
  } else {
    VixLogf(3, "ForceOffline|3-Callback|Fail|msg=user not set forceoffline callback, identifier=%s",
            identifier.c_str());
  }
}

void VixInnerPush::onRegFail(const std::string& identifier, int32_t code, const std::string& text) {
  std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
  if (!loggedIn(m)) return;
  m->logoutOrlet();
  if (auto l = m->userStatusListener(); l && l->answersReConnFailed()) {
    VixLogf(3, "event: call user reg failed succ: %s", identifier.c_str());
    l->onReConnFailed(code, text);
  } else {
    VixLogf(2, "regfail callback not set: %s", identifier.c_str());
  }
}

void VixInnerPush::onUserSigExpired(const std::string& identifier) {
  VixLog(3, "onUserSigExpired");
  auto tell = [](const std::shared_ptr<VixManager>& m) {
    m->logoutOrlet();
    auto l = m->userStatusListener();
    if (l && l->answersUserSigExpired() && m->markUserSigExpired()) l->onUserSigExpired();
  };
  if (!identifier.empty()) {
    std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
    if (loggedIn(m)) tell(m);
    return;
  }
  for (const auto& m : VixManager::getManagers()) tell(m);
}

// ---------------------------------------------------------------------------------------------

void VixInnerIMAVPushListener::onPushSucc(const platform::Bytes& body, const std::string& cmd,
                                          const std::optional<std::string>& identifier) {
  std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
  if (!loggedIn(m)) {
    // A push still on its way when its user logged out; the file keeps the line.
    VixLogToFilef(2, "RecvMsg|1-OnlinePush|Fail|msg=not found login user:%s",
                  identifier.value_or("(null)").c_str());
    return;
  }
  if (!carriesMessage(body)) {
    VixLogf(2, "%s Parse failed:len=%zu", VixInnerPush::kPushCmd, body.size());
    return;
  }
  VixLogf(3, "RecvMsg|1-OnlinePush|Succ|cmd=%s", cmd.c_str());
  std::weak_ptr<VixManager> weak = m;
  m->imcoreWapper().runOnTaskThread([weak, payload = pushBytesText(body)] {
    auto mgr = weak.lock();
    if (!mgr) return;
    if (mgr->imcoreWapper().manualPush(payload) == 0) return;
    pb::msg_push::ReqBody req;
    if (!req.ParseFromString(payload.substr(4))) {
      VixLogf(2, "%s Parse failed:len=%zu", VixInnerPush::kPushCmd, payload.size());
      return;
    }
    if (req.msg().msg_head().content_head().uint32_msg_type() == kAVMsgType)
      mgr->doIMPush(req.msg().msg_body().bytes_msg_content());
  });
}

void VixInnerIMAVPushListener::onPushFail(int reason) {
  VixLogf(2, "RecvMsg|1-OnlinePush|Fail|code=%d", reason);
}

void VixInnerAVPushListener::onPushSucc(const platform::Bytes& body, const std::string& cmd,
                                        const std::optional<std::string>& identifier) {
  std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
  if (!loggedIn(m)) return;
  pb::msg_push::ReqBody req;
  const std::string payload = pushBytesText(body);
  if (payload.size() < 4 || !req.ParseFromString(payload.substr(4)) || !req.has_msg()) {
    VixLogf(2, "%s Parse failed:len=%zu", VixInnerPush::kPushCmd, payload.size());
    return;
  }
  if (req.uint32_no_ack() != 1) {
    pb::msg_push::RspBody rsp;
    rsp.set_bytes_push_token(req.bytes_push_token());
    const std::string serialized = rsp.SerializeAsString();
    const uint32_t len = static_cast<uint32_t>(serialized.size() + 4);
    std::string frame;
    frame.push_back(static_cast<char>(len >> 24));
    frame.push_back(static_cast<char>(len >> 16));
    frame.push_back(static_cast<char>(len >> 8));
    frame.push_back(static_cast<char>(len));
    frame += serialized;
    VixInnerRequest::request(identifier, VixInnerPush::kPushCmd, frame, nullptr, nullptr);
  }
  if (req.msg().msg_head().content_head().uint32_msg_type() == kAVMsgType)
    m->doIMPush(req.msg().msg_body().bytes_msg_content());
  else
    checkUploadLogFileMsg(payload.substr(4), *identifier);
}

void VixInnerAVPushListener::onPushFail(int reason) {
  VixLogf(2, "video push failed:len=%d", reason);
}

void VixInnerAVPushListener::checkUploadLogFileMsg(const std::string& bytes,
                                                   const std::string& identifier) {
  VixLog(2, "IMcore not loaded: check upload log file msg");
  pb::msg_push::ReqBody req;
  if (!req.ParseFromString(bytes)) {
    VixLog(2, "online msg ParseFromString failed");
    return;
  }
  if (req.msg().msg_head().content_head().uint32_sub_type() != kLogUploadSubtype) return;
  const std::string& content = req.msg().msg_body().bytes_msg_content();
  pb::msg_subtype_0x22::MsgBody body;
  if (!body.ParseFromString(content)) {
    VixLogf(2, "0x22 ParseFromString failed:buf_size=%zu", content.size());
    return;
  }
  if (body.rpt_uint64_legacy_ids_size() > 0) {
    VixLog(2, "0x22 old version");
    return;
  }
  const std::string& tag = body.str_tag();
  const uint32_t limit = body.uint32_size_limit_mb() == 0 ? 10 : body.uint32_size_limit_mb();
  for (const std::string& day : body.rpt_str_days()) {
    std::shared_ptr<VixManager> m = VixManager::managerFor(identifier);
    if (!m) {
      VixLogf(2, "user not logined:identifier=%s", identifier.c_str());
      break;
    }
    const std::string folder = m->getLogPath();
    std::string path;
    if (!body.bytes_file_path().empty()) {
      path = homeFolder() + "/" + body.bytes_file_path();
      if (!inside(path, folder)) {
        VixLog(2, "0x22 file_path outside the log folder: skipped");
        continue;
      }
    } else {
      if (!safeName(tag) || !safeName(day)) {
        VixLog(2, "0x22 day or tag not a plain name: skipped");
        continue;
      }
      path = platform::stringFormat(1023, "%s%s_%s.log", folder.c_str(), tag.c_str(), day.c_str());
    }
    m->uploadLogFile(path, tag, body.bytes_log_id(), limit);
  }
}

// ---------------------------------------------------------------------------------------------

VixInnerRunloop& VixInnerRunloop::instance() {
  static VixInnerRunloop* loop = [] {
    auto* l = new VixInnerRunloop();
    l->start();
    return l;
  }();
  return *loop;
}

void VixInnerRunloop::start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_ || ended_) return;
  // The quality reports' store writes queued on the thread run to their end at the process's
  // end; later posts are refused.
  if (!platform::ProcessEnd::process().add(platform::EndStage::kMessaging,
                                           "messaging SDK run loop \"VixInnerThread\"",
                                           [this] { return end(); })) {
    ended_ = true;
    return;
  }
  thread_ = std::make_unique<platform::RunLoopThread>(kThreadName);
}

bool VixInnerRunloop::end() {
  platform::RunLoopThread* t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    t = thread_.get();
  }
  return t == nullptr || t->shutdown();
}

platform::RunLoopThread* VixInnerRunloop::thread() {
  std::lock_guard<std::mutex> lock(mu_);
  return thread_.get();
}

bool VixInnerRunloop::post(std::function<void()> task) {
  platform::RunLoopThread* t = thread();
  return t && t->post(std::move(task));
}

bool VixInnerRunloop::postAndWait(std::function<void()> task) {
  platform::RunLoopThread* t = thread();
  return t && t->postAndWait(std::move(task));
}

void VixInnerQuality::ReportEvent(VixInnerReportItem* item) { VixIMCoreWapper::ReportEvent(item); }

// ---------------------------------------------------------------------------------------------

VixInnerHttpsDelegate& VixInnerHttpsDelegate::sharedInstance() {
  static VixInnerHttpsDelegate* d = new VixInnerHttpsDelegate();
  return *d;
}

VixInnerHttpsDelegate::Plan VixInnerHttpsDelegate::plan(const platform::HttpRequest& request) {
  Plan p;
  p.url = request.url;
  // scheme://host[:port][/rest]
  const size_t schemeEnd = request.url.find("://");
  if (schemeEnd == std::string::npos) return p;
  const size_t hostStart = schemeEnd + 3;
  size_t hostEnd = request.url.find_first_of(":/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = request.url.size();
  const std::string urlHost = request.url.substr(hostStart, hostEnd - hostStart);
  p.verifyName = urlHost;
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "host" || value.empty()) continue;
    std::string h = value;
    if (h.front() != '[') h = h.substr(0, h.find(':'));
    p.verifyName = h;
  }
  if (p.verifyName != urlHost) {
    p.url = request.url.substr(0, hostStart) + p.verifyName + request.url.substr(hostEnd);
    p.hostMap[p.verifyName] = urlHost;
  }
  return p;
}

void VixInnerHttpsDelegate::setExtraCaFile(const std::string& path) {
  std::map<std::string, std::unique_ptr<platform::HttpClient>> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    extraCa_ = path;
    old.swap(clients_);
  }
  // Destroyed outside the lock: their cancelled requests' completions may send again.
}

bool VixInnerHttpsDelegate::end() {
  std::map<std::string, std::unique_ptr<platform::HttpClient>> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    old.swap(clients_);
  }
  old.clear();  // each client's destructor answers what it holds and joins its worker
  return true;
}

void VixInnerHttpsDelegate::send(platform::HttpRequest request,
                                 std::function<void(std::function<void()>)> poster,
                                 std::function<void(platform::HttpResult)> completion) {
  Plan p = plan(request);
  request.url = p.url;
  platform::HttpClient* client;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!endRegistered_) {
      endRegistered_ = true;
      ended_ = !platform::ProcessEnd::process().add(
          platform::EndStage::kMessaging, "messaging SDK HTTPS clients", [this] { return end(); });
    }
    if (ended_) {
      lock.unlock();
      platform::HttpResult r;
      r.error = platform::HttpError::kCancelled;
      r.errorText = platform::httpErrorText(r.error);
      completion(std::move(r));
      return;
    }
    std::string key;
    for (const auto& [n, a] : p.hostMap) key += n + "=" + a + ",";
    auto& slot = clients_[key];
    if (!slot) {
      platform::HttpClient::Options o;
      o.extraCaFile =
          extraCa_.empty() ? platform::Settings::getString("platform.http_ca_file") : extraCa_;
      o.hostMap = p.hostMap;
      slot = std::make_unique<platform::HttpClient>(std::move(o));
    }
    client = slot.get();
  }
  client->send(std::move(request), std::move(poster),
               [completion = std::move(completion)](platform::HttpResult r) {
                 // A certificate that does not carry the name cancels the challenge.
                 if (r.error == platform::HttpError::kTls)
                   VixLog(1, "https trust check failed: request cancelled");
                 completion(std::move(r));
               });
}

}  // namespace orlet
