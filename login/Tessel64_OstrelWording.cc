#include "login/Tessel64_OstrelWording.h"

#include "login/Tessel64_TesselPlatformInfo.h"

namespace gant {
namespace {

struct WordingRow {
  const char* key;
  const char* zhcn;
  const char* zhtw;
  const char* en;
};

// clang-format off
constexpr WordingRow kWordings[] = {
  {"Tessel64_kWordingInvalidAccessToken", "AccessToken无效", "AccessToken無效", "Invalid AccessToken"},
  {"Tessel64_kWordingBadConfig", "Appid配置无效", "Appid配置無效", "Invalid appid config"},
  {"Tessel64_kWordingLoginFailed", "登录失败", "登錄失敗", "Unable to login"},
  {"Tessel64_kWordingLoginFailedAndTry", "登录失败请稍后重试", "登錄失敗請稍後重試", "Unable to login, please try again."},
  {"Tessel64_kWordingLoginFailedSoTry", "登录失败，请稍后重试", "登錄失敗，請稍後重試", "Unable to login, please try again."},
  {"Tessel64_kWordingSmsGetErrAndTry", "短信获取失败，请稍后重试。", "短信獲取失敗，請稍後重試。", "SMS error, please try again."},
  {"Tessel64_kWordingSmsLimitedAndTry", "短信频率限制，请稍后重试。", "短信頻率限制，請稍後重試。", "Maximum SMS frequency reached, please try again later."},
  {"Tessel64_kWordingSmsErrAndTry", "短信验证码错误，请确认后重新输入。", "短信驗證碼錯誤，請確認後重新輸入。", "Wrong SMS verification code, please try again."},
  {"Tessel64_kWordingQrNotConformed", "二维码未认证，请重新获取二维码", "二維碼未認證，請重新獲取二維碼", "Invalid QR code, please get a new one"},
  {"Tessel64_kWordingQrTimeExpired", "二维码已过期，请重新获取二维码", "二維碼已過期，請重新獲取二維碼", "Expired QR code, please get a new one"},
  {"Tessel64_kWordingSvrBusyAndTry", "服务器繁忙，请稍后重试", "伺服器繁忙，請稍後重試", "Server busy, please try again later"},
  {"Tessel64_kWordingBadPublicKey", "公钥配置无效", "公鑰配置無效", "Invalid public key"},
  {"Tessel64_kWordingReturnPkgErr", "回包错误", "回包錯誤", "Pack error"},
  {"Tessel64_kWordingRebindFailed", "换绑失败", "換綁失敗", "Unable to bind"},
  {"Tessel64_kWordingTipsFromTesselSDK", "来自Gant SDK的提醒", "來自Gant SDK的提醒", "Tips via Gant SDK"},
  {"Tessel64_kWordingLongTimeNoSee", "您长时间没有登录，为确保安全，请重新输入密码。", "您長時間沒有登錄，為確保安全，請重新輸入密碼。", "Long time no see! Please enter your password again."},
  {"Tessel64_kWordingUsingTestEnv", "您正在使用Gant的测试环境，请务必于提交AppStore前切换到正式环境!!!（不调用setRemortServer:andPort即切换到了正式环境）", "您正在使用Gant的測試環境，請務必於提交AppStore前切換到正式環境!!!（不調用setRemortServer:andPort即切換到了正式環境）", "You are using the Tessel test environment, please make sure you submit to AppStore before switching to production environment. (Dot not call setRemortServer:Port in production)."},
  {"Tessel64_kWordingNeedPic", "Vo安全中心温馨提示：有人频繁尝试登录您的帐号，为了阻止软件自动尝试，请您填写验证码。", "Vo安全中心溫馨提示：有人頻繁嘗試登錄您的帳號，為了阻止軟體自動嘗試，請您填寫驗證碼。", "Someone is trying to log in using your credentials. For your safety, please enter the verification code."},
  {"Tessel64_kWordingTryLater", "请您稍后重试。", "請您稍後重試。", "Please try again later."},
  {"Tessel64_kWordingNeedCurrectAccount", "请输入正确的帐号。", "請輸入正確的帳號。", "Please enter a valid account number."},
  {"Tessel64_kWordingRefressh", "请刷新页面重新操作", "請刷新頁面重新操作", "Please refresh this page."},
  {"Tessel64_kWordingOK", "确定", "確定", "OK"},
  {"Tessel64_kWordingInvalidUsersig", "UserSig无效", "UserSig無效", "Invalid UserSig"},
  {"Tessel64_kWordingNetTimeOutAndTry", "网络超时，请稍后重试", "網路超時，請稍後重試", "Network timeout, please try again later"},
  {"Tessel64_kWordingNetErr", "网络错误", "網路錯誤", "Network error"},
  {"Tessel64_kWordingNetNotConnect", "网络无连接", "網路無連接", "No network connection"},
  {"Tessel64_kWordingAccountOrPasswordError", "帐号或密码错误，请重新输入。", "帳號或密碼錯誤，請重新輸入。", "Wrong account or password."},
  {"Tessel64_kWordingHasBind", "已绑定其他帐号", "已綁定其他帳號", "Has bind other account"},
};
// clang-format on

}  // namespace

Tessel64_OstrelWording& Tessel64_OstrelWording::singleton() {
  // Never destroyed: the login threads look texts up while the process exits.
  static Tessel64_OstrelWording* const instance = new Tessel64_OstrelWording;
  return *instance;
}

Tessel64_OstrelWording::Tessel64_OstrelWording() {
  for (const WordingRow& row : kWordings) {
    std::string key(row.key);
    dict_.emplace(key + "ZHCN", row.zhcn);
    dict_.emplace(key + "ZHTW", row.zhtw);
    dict_.emplace(key + "EN", row.en);
  }
}

const char* Tessel64_OstrelWording::langDesc(int lang) {
  if (lang == 1028) return "ZHTW";
  if (lang == 1033) return "EN";
  return "ZHCN";
}

std::string Tessel64_OstrelWording::wordingForLang(std::string_view key, int lang) const {
  std::string full(key);
  full += langDesc(lang);
  auto it = dict_.find(full);
  return it != dict_.end() ? it->second : std::string(key);
}

std::string Tessel64_OstrelWording::wording(std::string_view key) const {
  return wordingForLang(key, platform_info_shared().lang());
}

}  // namespace gant
