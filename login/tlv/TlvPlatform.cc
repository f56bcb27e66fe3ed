#include "login/tlv/TlvPlatform.h"

#include <atomic>

#include "login/Tessel64_OstrelWording.h"
#include "login/Tessel64_TesselPlatformInfo.h"

namespace gant {

namespace {

std::atomic<TlvPlatform*> gPlatform{nullptr};

// The field layer's view of the shared platform information and wordings.
class SharedTlvPlatform final : public TlvPlatform {
 public:
  std::vector<std::uint8_t> guid() override {
    auto g = info().guid();
    return {g.begin(), g.end()};
  }
  TlvGuidFlags guidFlags() override {
    auto& i = info();
    TlvGuidFlags f;
    f.cIsNew = i.cIsNew();
    f.cIsGetGuid = i.cIsGetGuid();
    f.cIsDiff = i.cIsDiff();
    f.cGUIDSrc = i.cGUIDSrc();
    f.cReadFailFlag = i.cReadFailFlag();
    f.cDevChgFlag = i.cDevChgFlag();
    return f;
  }
  std::string devType() override { return info().devType(); }
  std::string devName() override { return info().devName(); }
  std::string osName() override { return info().osName(); }
  std::string iosVer() override { return info().iosVer(); }
  std::string crtCarrierName() override { return Tessel64_TesselPlatformInfo::crtCarrierName(); }
  std::uint16_t netState() override { return static_cast<std::uint16_t>(info().netState()); }
  std::string appMainBundleIndentify() override {
    return Tessel64_TesselPlatformInfo::appMainBundleIndentify();
  }
  std::optional<std::vector<std::uint8_t>> ksidForUser(const std::string& user) override {
    return info().ksidForUser(user);
  }
  void setSigVailidateTime(std::uint32_t time, std::uint32_t sigType) override {
    info().setSigVailidateTime(time, sigType);
  }
  void setDdwSmsVerifyLoginMUin(std::uint64_t uin) override {
    info().setDdwSmsVerifyLoginMUin(uin);
  }
  void setSmsVerifyLoginPhone(const std::string& phone) override {
    info().setSmsVerifyLoginPhone(phone);
  }
  std::string wording(const std::string& key) override {
    return Tessel64_OstrelWording::singleton().wording(key);
  }

 private:
  static Tessel64_TesselPlatformInfo& info() { return platform_info_shared(); }
};

}  // namespace

TlvPlatform* tlvPlatform() { return gPlatform.load(); }

TlvPlatform* setTlvPlatform(TlvPlatform* platform) { return gPlatform.exchange(platform); }

void installDefaultTlvPlatform() {
  static SharedTlvPlatform shared;
  setTlvPlatform(&shared);
}

}  // namespace gant
