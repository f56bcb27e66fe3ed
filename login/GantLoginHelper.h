#pragma once
// The forwarding entry of the login SDK: one process-wide object that hands every call on to
// GantHelper::getInstance() unchanged, the interactive and guest logins included.
//
// Thread safety: any thread (as GantHelper).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/GantRecords.h"
#include "platform/Value.h"

namespace gant {

class GantLoginHelper {
 public:
  // The one instance; further instances cannot be made.
  static GantLoginHelper& getInstance();
  GantLoginHelper(const GantLoginHelper&) = delete;
  GantLoginHelper& operator=(const GantLoginHelper&) = delete;

  GantLoginHelper& init(std::uint32_t appid, std::uint32_t accountType, const std::string& appVer);
  void setTimeOut(std::uint32_t seconds);
  void setLogcat(bool on);
  std::string getSDKVersion();
  std::string getGUID();
  std::vector<GantUserInfo> getAllUserInfo();
  GantUserInfo getLastUserInfo();
  bool clearUserInfo(const std::string& identifier, std::int32_t option);
  bool needLogin(const std::optional<std::string>& identifier);
  platform::ValueMap getSSOTicket(const std::string& identifier);
  std::optional<std::string> getGantUserSig(const std::string& identifier);
  std::int32_t GantRefreshTicket(const std::string& identifier,
                                 std::shared_ptr<GantRefreshTicketListener> listener);
  std::int32_t GantExchangeTicket(std::uint32_t appid, std::uint32_t accountType,
                                  const std::string& identifier, std::uint32_t appidAt3rd,
                                  const std::string& userSig,
                                  std::shared_ptr<GantExchangeTicketListener> listener);
  std::int32_t GantPwdLogin(const std::string& account, const std::string& password,
                            std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantPwdLoginReaskImgCode(std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantPwdLoginVerifyImgCode(const std::string& code,
                                         std::shared_ptr<GantPwdLoginListener> listener);
  std::int32_t GantSmsAskCode(const std::string& phone,
                              std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsReaskCode(const std::string& phone,
                                std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsVerifyCode(const std::string& phone, const std::string& code,
                                 std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantSmsLogin(const std::string& account,
                            std::shared_ptr<GantSmsLoginListener> listener);
  std::int32_t GantGuestLogin(std::shared_ptr<GantGuestLoginListener> listener);
  std::optional<GantUserInfo> getGuestIdentifier();
  void setTest();
  void setLocalId(std::uint32_t localId);

  // Never read or changed.
  std::uint32_t dwFailedCount() const { return dwFailedCount_; }

 private:
  GantLoginHelper() = default;
  std::uint32_t dwFailedCount_ = 0;
};

}  // namespace gant
