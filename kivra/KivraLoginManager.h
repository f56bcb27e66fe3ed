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
// elsewhere posted once. The stored password-login blocks are cleared by that login's (or
// registration's) own answer, when it runs; other answers leave them alone.
//
// Threads: the client calls on the main loop; the login SDK's listener operations arrive on its
// own thread. The stored blocks and the signature are guarded by `mu_`; no block runs under it.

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
  // Stores password-login blocks as a started password login does.
  void setBlocksForTesting(KivraSucc succ, KivraFail failed);

  // gant::GantPwdLoginListener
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
  KivraLoginManager() = default;
  void startContext(const std::string& identifier, const std::string& sig, KivraSucc succ,
                    KivraFail failed);
  void gantFailed(const char* pos, const gant::GantErrInfo& err);
  std::pair<KivraSucc, KivraFail> storedBlocks() const;
  // The stored blocks, each wrapped to clear the stored ones when it runs.
  std::pair<KivraSucc, KivraFail> gantAnswers();
  // Stores the blocks of a password login or registration; false (the failure delivered) for an
  // empty identifier or password, or while another one still waits for its answer.
  bool storeGantBlocks(const char* pos, const char* nilMessage, const std::string& identifier,
                       const std::string& pwd, const KivraSucc& succ, const KivraFail& failed);

  platform::ThreadChecker thread_;
  mutable std::mutex mu_;
  KivraSucc succBlock_;                 // guarded by mu_
  KivraFail failBlock_;                 // guarded by mu_
  std::optional<std::string> userSig_;  // guarded by mu_
};

}  // namespace kivra
