#include "imcore/src/env.h"

#include "imcore/src/ctx.h"
#include "imcore/src/errors.h"

namespace imcore {

std::string UploadLogFileOpts::ToString() const {
  return "filePath: " + file_path + "|tag: " + tag + "|logId: " + log_id +
         "|logSize: " + std::to_string(log_size) + "|relativePath: " + relative_path;
}

void Closure<EnvRequestClosure>::Release() {
  if (!answered_) {
    IMLOG(kLogError, "request closure released unanswered");
    OnFailure(err::kNotLogin, err::kNotLoginText);
  }
  delete this;
}

bool GuardEnv::HttpRequest(const std::string&, int32_t, const std::string&, const std::string&,
                           EnvRequestClosure* closure) {
  if (closure) {
    closure->OnFailure(err::kEnvNotInit, err::kEnvNotInitText);
    closure->Release();
  }
  return false;
}

int32_t GuardEnv::SSORequest(const std::string&, const std::string&, const std::string&,
                             EnvRequestClosure* closure, int32_t) {
  if (closure) {
    closure->OnFailure(err::kEnvNotInit, err::kEnvNotInitText);
    closure->Release();
  }
  return 0;
}

bool GuardEnv::StartThread(Closure<ThreadEntry>* closure) {
  if (closure) closure->Release();
  return false;
}

bool GuardEnv::RunOnMainThread(Closure<RunClosure>* closure) {
  if (closure) closure->Release();
  return false;
}

int32_t GuardEnv::UploadLogFile(const std::string&, const UploadLogFileOpts&) { return 0; }

}  // namespace imcore
