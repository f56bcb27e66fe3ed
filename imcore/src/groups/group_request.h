#pragma once
// The group request frame shared by the direct group operations: one command's body handed to
// the user's SSO request, its reply decoded and checked, one answer.
//
// Reply handling, in order: "ApiCall(%s) done." (or the call's own reply log); a body that does
// not parse fails with 6001 and the call's text; a non-zero `result.code` fails with the
// server's code and text (translated unless the call says otherwise); otherwise `on_ok` runs.
// A transport failure reaches `on_fail` unchanged. The user is looked up when the request is
// sent; the closures hold copies only.

#include <cstdint>
#include <functional>
#include <string>

#include "imcore/src/callbacks.h"
#include "imcore/src/ctx.h"
#include "imcore/src/env.h"
#include "imcore/src/errors.h"
#include "imcore/src/imcore_user_guard.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/utils.h"

namespace imcore {

// How one direct request reports; the defaults are the frame's.
struct GroupCall {
  std::string cmd;
  std::string body;
  const char* parse_text = err::kParseRespText;
  bool translate = true;
  std::function<void(const std::string& reply)> on_reply_log;         // replaces "done."
  std::function<void(int32_t, const std::string&)> on_transport_log;  // replaces the default
};

// A notify callback's failure, or nothing for a null callback.
inline std::function<void(int32_t, const std::string&)> NotifyFailOf(IGroupNotifyCallback* cb) {
  if (!cb) return nullptr;
  return [cb](int32_t code, const std::string& text) { cb->Fail(code, text); };
}

// Sends `call` for `identifier`; `on_ok` runs for a reply with code 0, `on_fail` once otherwise.
template <typename Rsp>
void SendGroupRequest(const std::string& identifier, GroupCall call,
                      std::function<void(const Rsp&)> on_ok,
                      std::function<void(int32_t, const std::string&)> on_fail) {
  const std::string cmd = call.cmd;
  auto on_answer = [call, on_ok, on_fail](const std::string& reply) {
    if (call.on_reply_log) {
      call.on_reply_log(reply);
    } else {
      IMLOG(kLogInfo, "ApiCall(%s) done.", call.cmd.c_str());
    }
    Rsp rsp;
    if (!rsp.ParseFromString(reply)) {
      IMLOG(kLogInfo, "ApiCall(%s) resp decode failed.", call.cmd.c_str());
      if (on_fail) on_fail(err::kParseRsp, call.parse_text);
      return;
    }
    if (rsp.result().code() != 0) {
      int32_t code = static_cast<int32_t>(rsp.result().code());
      std::string text = rsp.result().error_message();
      IMLOG(kLogError, "ApiCall(%s) resp fail code:%d info:%s", call.cmd.c_str(), code,
            text.c_str());
      if (call.translate) TranslateError(call.cmd, &code, &text);
      if (on_fail) on_fail(code, text);
      return;
    }
    if (on_ok) on_ok(rsp);
  };
  auto on_failure = [call, on_fail](int32_t code, const std::string& text) {
    if (call.on_transport_log) {
      call.on_transport_log(code, text);
    } else {
      IMLOG(kLogInfo, "ApiCall(%s) resp fail err:%s", call.cmd.c_str(), text.c_str());
    }
    if (on_fail) on_fail(code, text);
  };
  IMCoreCtx::GetInstance()
      .GetUserImp(identifier)
      ->SSORequest(cmd, call.body, new Closure<EnvRequestClosure>(on_answer, on_failure), 0);
}

}  // namespace imcore
