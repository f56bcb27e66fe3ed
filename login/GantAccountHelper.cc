#include "login/GantAccountHelper.h"

#include "login/GantHelper.h"

namespace gant {

GantAccountHelper& GantAccountHelper::getInstance() {
  static GantAccountHelper* instance = new GantAccountHelper();
  return *instance;
}

GantHelper& GantAccountHelper::helper() const {
  return helper_ ? *helper_ : GantHelper::getInstance();
}

GantAccountHelper& GantAccountHelper::init(std::uint32_t appid, std::uint32_t accountType,
                                           const std::string& appVer) {
  helper().init(appid, accountType, appVer);
  return *this;
}
void GantAccountHelper::setTimeOut(std::uint32_t seconds) { helper().setTimeOut(seconds); }
void GantAccountHelper::setLocalId(std::uint32_t language) { helper().setLanguage(language); }
void GantAccountHelper::setCountry(std::uint32_t country) { helper().setCountry(country); }
std::string GantAccountHelper::getSDKVersion() const { return helper().getSDKVersion(); }

std::int32_t GantAccountHelper::GantPwdRegAskCode(const std::string& phone, std::uint32_t accType,
                                                  const std::string& openAppid,
                                                  const std::string& openId,
                                                  const std::string& accessToken,
                                                  std::shared_ptr<GantPwdRegListener> listener) {
  return helper().GantPwdRegAskCode(phone, accType, openAppid, openId, accessToken,
                                    std::move(listener));
}
std::int32_t GantAccountHelper::GantPwdRegAskCode(const std::string& phone,
                                                  std::shared_ptr<GantPwdRegListener> listener) {
  return helper().GantPwdRegAskCode(phone, std::move(listener));
}
std::int32_t GantAccountHelper::GantPwdRegReaskCode(std::shared_ptr<GantPwdRegListener> l) {
  return helper().GantPwdRegReaskCode(std::move(l));
}
std::int32_t GantAccountHelper::GantPwdRegVerifyCode(const std::string& code,
                                                     std::shared_ptr<GantPwdRegListener> l) {
  return helper().GantPwdRegVerifyCode(code, std::move(l));
}
std::int32_t GantAccountHelper::GantPwdRegCommit(const std::string& password,
                                                 std::shared_ptr<GantPwdRegListener> l) {
  return helper().GantPwdRegCommit(password, std::move(l));
}
std::int32_t GantAccountHelper::GantPwdResetAskCode(const std::string& phone,
                                                    std::shared_ptr<GantPwdResetListener> l) {
  return helper().GantPwdResetAskCode(phone, std::move(l));
}
std::int32_t GantAccountHelper::GantPwdResetReaskCode(std::shared_ptr<GantPwdResetListener> l) {
  return helper().GantPwdResetReaskCode(std::move(l));
}
std::int32_t GantAccountHelper::GantPwdResetVerifyCode(const std::string& code,
                                                       std::shared_ptr<GantPwdResetListener> l) {
  return helper().GantPwdResetVerifyCode(code, std::move(l));
}
std::int32_t GantAccountHelper::GantPwdResetCommit(const std::string& password,
                                                   std::shared_ptr<GantPwdResetListener> l) {
  return helper().GantPwdResetCommit(password, std::move(l));
}
std::int32_t GantAccountHelper::GantSmsRegAskCode(const std::string& phone, std::uint32_t accType,
                                                  const std::string& openAppid,
                                                  const std::string& openId,
                                                  const std::string& accessToken,
                                                  std::shared_ptr<GantSmsRegListener> l) {
  return helper().GantSmsRegAskCode(phone, accType, openAppid, openId, accessToken, std::move(l));
}
std::int32_t GantAccountHelper::GantSmsRegAskCode(const std::string& phone,
                                                  std::shared_ptr<GantSmsRegListener> l) {
  return helper().GantSmsRegAskCode(phone, std::move(l));
}
std::int32_t GantAccountHelper::GantSmsRegReaskCode(std::shared_ptr<GantSmsRegListener> l) {
  return helper().GantSmsRegReaskCode(std::move(l));
}
std::int32_t GantAccountHelper::GantSmsRegVerifyCode(const std::string& code,
                                                     std::shared_ptr<GantSmsRegListener> l) {
  return helper().GantSmsRegVerifyCode(code, std::move(l));
}
std::int32_t GantAccountHelper::GantSmsRegCommit(std::shared_ptr<GantSmsRegListener> l) {
  return helper().GantSmsRegCommit(std::move(l));
}
std::int32_t GantAccountHelper::GantStrAccountReg(const std::string& account,
                                                  const std::string& password,
                                                  std::shared_ptr<GantStrAccountRegListener> l) {
  return helper().GantStrAccountReg(account, password, std::move(l));
}
std::int32_t GantAccountHelper::GantStrAccountReg(
    const std::string& account, const std::string& password, std::uint32_t accType,
    const std::string& openAppid, const std::string& openId, const std::string& accessToken,
    std::shared_ptr<GantStrAccountRegListener> l) {
  return helper().GantStrAccountReg(account, password, accType, openAppid, openId, accessToken,
                                    std::move(l));
}

}  // namespace gant
