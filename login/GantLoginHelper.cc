#include "login/GantLoginHelper.h"

#include "login/GantHelper.h"

namespace gant {

GantLoginHelper& GantLoginHelper::getInstance() {
  static GantLoginHelper* instance = new GantLoginHelper();
  return *instance;
}

GantLoginHelper& GantLoginHelper::init(std::uint32_t appid, std::uint32_t accountType,
                                       const std::string& appVer) {
  GantHelper::getInstance().init(appid, accountType, appVer);
  return *this;
}

void GantLoginHelper::setTimeOut(std::uint32_t s) { GantHelper::getInstance().setTimeOut(s); }
void GantLoginHelper::setLogcat(bool on) { GantHelper::getInstance().setLogcat(on); }
std::string GantLoginHelper::getSDKVersion() { return GantHelper::getInstance().getSDKVersion(); }
std::string GantLoginHelper::getGUID() { return GantHelper::getInstance().getGUID(); }
std::vector<GantUserInfo> GantLoginHelper::getAllUserInfo() {
  return GantHelper::getInstance().getAllUserInfo();
}
GantUserInfo GantLoginHelper::getLastUserInfo() {
  return GantHelper::getInstance().getLastUserInfo();
}
bool GantLoginHelper::clearUserInfo(const std::string& identifier, std::int32_t option) {
  return GantHelper::getInstance().clearUserInfo(identifier, option);
}
bool GantLoginHelper::needLogin(const std::optional<std::string>& identifier) {
  return GantHelper::getInstance().needLogin(identifier);
}
platform::ValueMap GantLoginHelper::getSSOTicket(const std::string& identifier) {
  return GantHelper::getInstance().getSSOTicket(identifier);
}
std::optional<std::string> GantLoginHelper::getGantUserSig(const std::string& identifier) {
  return GantHelper::getInstance().getGantUserSig(identifier);
}
std::int32_t GantLoginHelper::GantRefreshTicket(
    const std::string& identifier, std::shared_ptr<GantRefreshTicketListener> listener) {
  return GantHelper::getInstance().GantRefreshTicket(identifier, std::move(listener));
}
std::int32_t GantLoginHelper::GantExchangeTicket(
    std::uint32_t appid, std::uint32_t accountType, const std::string& identifier,
    std::uint32_t appidAt3rd, const std::string& userSig,
    std::shared_ptr<GantExchangeTicketListener> listener) {
  return GantHelper::getInstance().GantExchangeTicket(appid, accountType, identifier, appidAt3rd,
                                                      userSig, std::move(listener));
}
void GantLoginHelper::setTest() { GantHelper::getInstance().setTest(true); }
void GantLoginHelper::setLocalId(std::uint32_t localId) {
  GantHelper::getInstance().setLanguage(localId);
}

std::int32_t GantLoginHelper::GantPwdLogin(const std::string& account, const std::string& password,
                                           std::shared_ptr<GantPwdLoginListener> listener) {
  return GantHelper::getInstance().GantPwdLogin(account, password, std::move(listener));
}
std::int32_t GantLoginHelper::GantPwdLoginReaskImgCode(
    std::shared_ptr<GantPwdLoginListener> listener) {
  return GantHelper::getInstance().GantPwdLoginReaskImgCode(std::move(listener));
}
std::int32_t GantLoginHelper::GantPwdLoginVerifyImgCode(
    const std::string& code, std::shared_ptr<GantPwdLoginListener> listener) {
  return GantHelper::getInstance().GantPwdLoginVerifyImgCode(code, std::move(listener));
}
std::int32_t GantLoginHelper::GantSmsAskCode(const std::string& phone,
                                             std::shared_ptr<GantSmsLoginListener> listener) {
  return GantHelper::getInstance().GantSmsAskCode(phone, std::move(listener));
}
std::int32_t GantLoginHelper::GantSmsReaskCode(const std::string& phone,
                                               std::shared_ptr<GantSmsLoginListener> listener) {
  return GantHelper::getInstance().GantSmsReaskCode(phone, std::move(listener));
}
std::int32_t GantLoginHelper::GantSmsVerifyCode(const std::string& phone, const std::string& code,
                                                std::shared_ptr<GantSmsLoginListener> listener) {
  return GantHelper::getInstance().GantSmsVerifyCode(phone, code, std::move(listener));
}
std::int32_t GantLoginHelper::GantSmsLogin(const std::string& account,
                                           std::shared_ptr<GantSmsLoginListener> listener) {
  return GantHelper::getInstance().GantSmsLogin(account, std::move(listener));
}
std::int32_t GantLoginHelper::GantGuestLogin(std::shared_ptr<GantGuestLoginListener> listener) {
  return GantHelper::getInstance().GantGuestLogin(std::move(listener));
}
std::optional<GantUserInfo> GantLoginHelper::getGuestIdentifier() {
  return GantHelper::getInstance().getGuestIdentifier();
}

}  // namespace gant
