#pragma once
// Logs the user in to the live platform and out again. A login is two steps: the messaging
// SDK's login with the identifier and user signature, then a restart (stop, start) of the
// audio/video context with start parameters made of the facade's application id, account type
// and the identifier. Only when both succeed does the client's success block run. A password
// login or a registration goes through the login SDK first (the password login then continues
// with the normal login, using the signature the login SDK holds).
//
// Failure modules: "KivraSDK" for the facade's checks and for 6208 (mapped to 8050), "ORLET"
// for the messaging SDK, "ZURUV" for the context start, "GantSDK" for the login SDK. Event 10001
// counts a refused messaging call, a messaging failure other than 6208 and 6015, a missing
// context and a failed context start with their codes; a success, 6208 and 6015 count code 0.
//
// Every result goes through `succInMainThread` / `errorInMainThread`: on the main loop at once,
// elsewhere posted once. A password login or registration is one numbered attempt at a time
// (another is refused with ("KivraSDK", 6015, ...) while one waits); its stored blocks are
// answered once, by whichever comes first: the login SDK's own answer (through a listener of
// the attempt's own, so an answer for an attempt already answered is dropped), its time-out
// (`login.answer_timeout_ms` on the process clock: ("GantSDK", 1, "login service did not
// answer")), or a logout, which answers it ("KivraSDK", 6015, "login cancelled by a logout")
// before its own work. The time-out runs until the login SDK answers; the messaging login and
// the context start after it have time-outs of their own. Other answers leave the blocks alone.
//
// Threads: the client calls on the main loop; the login SDK's listener operations arrive on its
// own thread. The stored blocks, the attempt and the signature are guarded by `mu_`; no block
// runs under it. The time-out's observer lives on the main loop.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kivra/KivraResult.h"
#include "login/GantRecords.h"
#include "platform/ThreadChecker.h"

namespace kivra {

class KivraLoginManager final : public gant::GantPwdLoginListener,
                                public gant::GantStrAccountRegListener,
                                public std::enable_shared_from_this<KivraLoginManager> {
 public:
  static KivraLoginManager& getInstance();

  void kivraLogin(const std::string& identifier, const std::string& sig, KivraSucc succ,
                  KivraFail failed);
  void kivraLogout(KivraSucc succ, KivraFail failed);
  void gantLogin(const std::string& identifier, const std::string& pwd, KivraSucc succ,
                 KivraFail failed);
  void gantLogout(KivraSucc succ, KivraFail failed);
  void gantRegister(const std::string& identifier, const std::string& pwd, KivraSucc succ,
                    KivraFail failed);

  // The messaging SDK's logged-in user, or none.
  std::optional<std::string> getLoginId() const;
  // The signature of the last complete login; none before it and after a logout.
  std::optional<std::string> getSig() const;

  void succInMainThread(const KivraSucc& succ);
  void errorInMainThread(const KivraFail& failed, const std::string& module, int32_t code,
                         const std::string& desc);
  void releaseBlock();
  bool hasStoredBlocksForTesting() const;
  // Stores password-login blocks as a started password login does (its time-out too).
  void setBlocksForTesting(KivraSucc succ, KivraFail failed);

  // gant::GantPwdLoginListener and GantStrAccountRegListener: answers of the waiting attempt.
  bool OnPwdLoginSuccess(const gant::GantUserInfo& info) override;
  bool OnPwdLoginFail(const gant::GantErrInfo& err) override;
  bool OnPwdLoginTimeout(const gant::GantErrInfo& err) override;
  bool OnPwdLoginNeedImgcode(const std::vector<std::uint8_t>& picture,
                             const gant::GantErrInfo& err) override;
  bool OnPwdLoginReaskImgcodeSuccess(const std::vector<std::uint8_t>& picture) override;
  // gant::GantStrAccountRegListener
  bool OnStrAccountRegSuccess(const gant::GantUserInfo& info) override;
  bool OnStrAccountRegFail(const gant::GantErrInfo* err) override;
  bool OnStrAccountRegTimeout(const gant::GantErrInfo& err) override;

 private:
  class AttemptListener;

  KivraLoginManager() = default;
  void startContext(const std::string& identifier, const std::string& sig, KivraSucc succ,
                    KivraFail failed);
  // The login SDK's answers for attempt `attempt`; dropped (logged) when it is not the waiting
  // one any more.
  void gantSucceeded(uint64_t attempt, const gant::GantUserInfo& info, bool login);
  void gantFailed(uint64_t attempt, const char* pos, const std::string& module, int32_t code,
                  const std::string& text);
  // The waiting attempt (0: none).
  uint64_t waitingAttempt() const;
  // The stored blocks of `attempt`, each wrapped to answer only while that attempt waits and
  // to clear the stored ones first; empty blocks when it does not wait.
  std::pair<KivraSucc, KivraFail> gantAnswers(uint64_t attempt);
  // Takes the waiting attempt's failure block (null when none waits) and clears its blocks.
  KivraFail takeWaitingFailure();
  // Stores the blocks of a password login or registration as a new attempt and starts its
  // time-out; 0 (the failure delivered) for an empty identifier or password, or while another
  // one still waits for its answer.
  uint64_t storeGantBlocks(const char* pos, const char* nilMessage, const std::string& identifier,
                           const std::string& pwd, const KivraSucc& succ, const KivraFail& failed);
  uint64_t startAttempt(KivraSucc succ, KivraFail failed);
  // Main loop: the waiting attempt's time-out.
  void armDeadline(std::chrono::nanoseconds wait);
  void checkDeadline();

  platform::ThreadChecker thread_;
  mutable std::mutex mu_;
  KivraSucc succBlock_;                 // guarded by mu_
  KivraFail failBlock_;                 // guarded by mu_
  uint64_t attempt_ = 0;                // the waiting attempt, 0: none; guarded by mu_
  uint64_t lastAttempt_ = 0;            // attempts count from 1; guarded by mu_
  bool attemptHeard_ = false;           // the login SDK answered it; guarded by mu_
  int64_t deadlineNs_ = 0;              // its time-out on the process clock; guarded by mu_
  std::optional<std::string> userSig_;  // guarded by mu_
  uint64_t clockObserver_ = 0;          // main loop only
};

}  // namespace kivra
