#pragma once
// The account flows' second entry: a process-wide object with no state of its own that forwards
// every registration and password-reset call, and its set-up, to GantHelper's shared object,
// with the same results.
//
// Thread safety: any thread (GantHelper's rules apply).

#include <cstdint>
#include <memory>
#include <string>

#include "login/GantRecords.h"

namespace gant {

class GantAccountHelper {
 public:
  static GantAccountHelper& getInstance();
  GantAccountHelper(const GantAccountHelper&) = delete;
  GantAccountHelper& operator=(const GantAccountHelper&) = delete;

  GantAccountHelper& init(std::uint32_t appid, std::uint32_t accountType,
                          const std::string& appVer);
  void setTimeOut(std::uint32_t seconds);
  void setLocalId(std::uint32_t language);
  void setCountry(std::uint32_t country);
  std::string getSDKVersion() const;

  std::int32_t GantPwdRegAskCode(const std::string& phone, std::uint32_t accType,
                                 const std::string& openAppid, const std::string& openId,
                                 const std::string& accessToken,
                                 std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegAskCode(const std::string& phone,
                                 std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegReaskCode(std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegVerifyCode(const std::string& code,
                                    std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdRegCommit(const std::string& password,
                                std::shared_ptr<GantPwdRegListener> listener);
  std::int32_t GantPwdResetAskCode(const std::string& phone,
                                   std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetReaskCode(std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetVerifyCode(const std::string& code,
                                      std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantPwdResetCommit(const std::string& password,
                                  std::shared_ptr<GantPwdResetListener> listener);
  std::int32_t GantSmsRegAskCode(const std::string& phone, std::uint32_t accType,
                                 const std::string& openAppid, const std::string& openId,
                                 const std::string& accessToken,
                                 std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegAskCode(const std::string& phone,
                                 std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegReaskCode(std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegVerifyCode(const std::string& code,
                                    std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantSmsRegCommit(std::shared_ptr<GantSmsRegListener> listener);
  std::int32_t GantStrAccountReg(const std::string& account, const std::string& password,
                                 std::shared_ptr<GantStrAccountRegListener> listener);
  std::int32_t GantStrAccountReg(const std::string& account, const std::string& password,
                                 std::uint32_t accType, const std::string& openAppid,
                                 const std::string& openId, const std::string& accessToken,
                                 std::shared_ptr<GantStrAccountRegListener> listener);

  // The helper the calls go to (tests point it at their own; null: GantHelper's shared object).
  void setHelperForTesting(class GantHelper* helper) { helper_ = helper; }

 private:
  GantAccountHelper() = default;
  GantHelper& helper() const;
  GantHelper* helper_ = nullptr;
};

}  // namespace gant
