#pragma once
// Start-up of the core with the scripted environment, the fake user parts and one logged-in
// user whose message manager is ready: the common ground of the task and protocol tests.

#include <string>

#include "imcore/src/ctx.h"
#include "imcore/src/imcore_user_impl.h"
#include "imcore/src/tests/support/fake_parts.h"
#include "imcore/src/tests/support/scripted_env.h"
#include "imcore/src/tests/support/test_util.h"

namespace imcore::testing {

inline ScriptedEnv* SharedEnv() {
  static ScriptedEnv* env = new ScriptedEnv;  // answers may arrive up to process exit
  return env;
}

inline constexpr int32_t kSdkAppId = 1400000001;
inline constexpr const char* kAccountType = "36862";
inline constexpr const char* kAppIdAt3rd = "1400000001";

inline void StartCore() {
  IMCoreCtx::GetInstance().InitTarsk("", "", SharedEnv(), "2.5.4", "10421.10420");
}

// Logs `id` in and waits until its message manager is ready; false on a time-out.
inline bool LoginReady(const std::string& id, const std::string& tinyid,
                       const UserConfig& config = UserConfig()) {
  IMCoreCtx& ctx = IMCoreCtx::GetInstance();
  if (!ctx.InitUser(kSdkAppId, kAccountType, kAppIdAt3rd, id, tinyid, "a2", "10.0.0.1", "", config,
                    nullptr)) {
    return false;
  }
  return WaitFor([&] {
    auto mm = ctx.GetUserImp(id)->GetMsgManager();
    return mm && mm->IsStorageEnabled();
  });
}

// Runs `job` on the user's "Task" queue and waits for it.
inline bool OnTaskQueue(const std::string& id, std::function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (!IMCoreCtx::GetInstance().GetUserImp(id)->PostTask(UserJob::Detached([job, done] {
        job();
        *done = true;
      }))) {
    return false;
  }
  return WaitFor([&] { return done->load(); });
}

}  // namespace imcore::testing
