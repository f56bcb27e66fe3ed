#include "imcore/src/imcore_user_guard.h"

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"

namespace imcore {

#define GUARD_LOG(fn) IMLOG_FN(kLogError, fn, "%s", err::kNotLoginText)

UserImpGuaid::UserImpGuaid()
    : UserImp(std::string()),
      notify_(std::make_shared<INotify>()),
      av_invite_cb_(std::make_shared<IAvInviteCallBack>()),
      group_update_cb_(std::make_shared<IGroupUpdateCallback>()) {}

SessionPtr UserImpGuaid::GetSession(uint32_t index) {
  IMLOG(kLogError, "get session by index in user guard");
  return nullptr;
}

SessionPtr UserImpGuaid::GetSession(int32_t type, const std::string& sid) {
  IMLOG(kLogError, "get session type|%u sid|%s in user guard", static_cast<unsigned>(type),
        sid.c_str());
  return nullptr;
}

SessionPtr UserImpGuaid::NewSession(int32_t type, const std::string& sid) {
  IMLOG(kLogError, "generate session type|%u sid|%s in user guard", static_cast<unsigned>(type),
        sid.c_str());
  return nullptr;
}

bool UserImpGuaid::ManualPush(const std::string& payload) {
  IMLOG_FN(kLogError, "ManualPush", "RecvMsg|2-IMBegin|Fail|msg=user not found");
  return true;  // the SDK layer handles the push itself
}

void UserImpGuaid::SendMsgToMultiUsers(const std::vector<std::string>& users, const MsgPtr& msg,
                                       IBatchOprCallback* cb) {
  GUARD_LOG("SendMsgToMultiUsers");
  if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText, BatchOprDetail());
}

int32_t UserImpGuaid::CancelAllFalmoTask() { return 0; }

bool UserImpGuaid::ApplyDownloadFile(const ApplyDownloadFileReq& req,
                                     IApplyDownloadFileCallback* cb) {
  GUARD_LOG("ApplyDownloadFile");
  if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText);
  return false;
}

int32_t UserImpGuaid::SubmitUploadTask(const std::string& path, IImageUploadCallback* cb,
                                       int32_t level) {
  GUARD_LOG("SubmitUploadTask");
  if (cb) cb->Fail(err::kNotLogin, err::kNotLoginText);
  return 0;
}

void UserImpGuaid::CancelUploadTask(int32_t task_id) {}
int32_t UserImpGuaid::GetUploadProgress(int32_t task_id) { return 0; }
int32_t UserImpGuaid::CompressPic(const std::string& src, const std::string& dst, int32_t level) {
  return 1;
}

bool UserImpGuaid::RunOnMainThread(Job job) {
  GUARD_LOG("RunOnMainThread");
  return false;
}

bool UserImpGuaid::PostTask(UserJob job) {
  GUARD_LOG("PostTask");
  return false;
}

void UserImpGuaid::SetAvInviteCallBack(IAvInviteCallBack* cb) {
  GUARD_LOG("SetAvInviteCallBack");
  delete cb;  // ownership passed to us; it is not kept
}
std::shared_ptr<IAvInviteCallBack> UserImpGuaid::GetAvInviteCallBack() { return av_invite_cb_; }
void UserImpGuaid::SetGroupUpdateCallback(IGroupUpdateCallback* cb) { delete cb; }
std::shared_ptr<IGroupUpdateCallback> UserImpGuaid::GetGroupUpdateCallback() {
  return group_update_cb_;
}
void UserImpGuaid::SetGroupTipsEventCallback(IGroupTipsEventCallback* cb) { delete cb; }
std::shared_ptr<IGroupTipsEventCallback> UserImpGuaid::GetGroupTipsEventCallback() {
  return nullptr;
}

int32_t UserImpGuaid::sdk_app_id() {
  GUARD_LOG("sdk_app_id");
  return 0;
}
void UserImpGuaid::set_sdk_app_id(int32_t id) { GUARD_LOG("set_sdk_app_id"); }
std::string UserImpGuaid::ip() {
  GUARD_LOG("ip");
  return std::string();
}
void UserImpGuaid::set_ip(const std::string& ip) { GUARD_LOG("set_ip"); }
std::string UserImpGuaid::a2() {
  GUARD_LOG("a2");
  return std::string();
}
void UserImpGuaid::set_a2(const std::string& a2) { GUARD_LOG("set_a2"); }

bool UserImpGuaid::HttpRequest(int32_t method, const std::string& url, const std::string& body,
                               EnvRequestClosure* closure) {
  GUARD_LOG("HttpRequest");
  if (closure) {
    closure->OnFailure(err::kNotLogin, err::kNotLoginText);
    closure->Release();
  }
  return false;
}

bool UserImpGuaid::SSORequest(const std::string& cmd, const std::string& body,
                              EnvRequestClosure* closure, int32_t timeout_s) {
  GUARD_LOG("SSORequest");
  if (closure) {
    closure->OnFailure(err::kNotLogin, err::kNotLoginText);
    closure->Release();
  }
  return false;
}

void UserImpGuaid::SaveSelfProfile(std::shared_ptr<FriendProfile> profile) {
  GUARD_LOG("SaveSelfProfile");
}
std::shared_ptr<FriendProfile> UserImpGuaid::GetSelfProfile() { return nullptr; }
bool UserImpGuaid::IsGuard() { return true; }

bool UserImpGuaid::InitUser(int32_t, const std::string&, const std::string&, const std::string&,
                            const std::string&, const std::string&, const std::string&,
                            const std::string&, const UserConfig&, IInit*) {
  return false;
}

std::shared_ptr<INotify> UserImpGuaid::GetNotify() { return notify_; }
std::shared_ptr<IFileTransfer> UserImpGuaid::GetFileTranser() { return nullptr; }

#undef GUARD_LOG

bool ErrorTable::TranslateError(const std::string& api, int32_t* code, std::string* text) const {
  auto row = rows_.find(api);
  if (row == rows_.end()) return true;
  auto it = row->second.find(*code);
  if (it == row->second.end()) {
    *code = err::kUnknown;
    *text = err::kUnknownText;
    return true;
  }
  *code = it->second.first;
  if (!it->second.second.empty()) *text = it->second.second;
  return true;
}

// Never destroyed: answers are translated on the core's threads while the process exits.
ErrorTable& GetErrorTable() {
  static ErrorTable* const table = new ErrorTable;
  return *table;
}

bool TranslateError(const std::string& api, int32_t* code, std::string* text) {
  return GetErrorTable().TranslateError(api, code, text);
}

}  // namespace imcore
