#pragma once
// Test stand-ins for the field layer's neighbours: a fake platform information and a recording
// sink that keeps the login protocol's two stores with its filing rules.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "login/tlv/Tessel64_OstrelTlv.h"
#include "login/tlv/TlvListReader.h"
#include "login/tlv/TlvPlatform.h"
#include "login/tlv/TlvReplyFields.h"

namespace gant::testing {

class FakeTlvPlatform : public TlvPlatform {
 public:
  std::vector<std::uint8_t> guidValue = std::vector<std::uint8_t>(16, 0xAB);
  TlvGuidFlags flags{1, 1, 1, 17, 0, 0};
  std::string devTypeValue = "Desk01";
  std::string devNameValue = "host";
  std::string osVerValue = "12.0.0";
  std::uint16_t net = 1;
  std::string bundleId = "abc";
  std::map<std::string, std::vector<std::uint8_t>> ksids;
  int lang = 2052;

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sigTimes;  // (time, type)
  std::optional<std::uint64_t> muin;
  std::optional<std::string> phone;

  std::vector<std::uint8_t> guid() override { return guidValue; }
  TlvGuidFlags guidFlags() override { return flags; }
  std::string devType() override { return devTypeValue; }
  std::string devName() override { return devNameValue; }
  std::string osName() override { return "Mac OS X"; }
  std::string iosVer() override { return osVerValue; }
  std::string crtCarrierName() override { return "Unknown"; }
  std::uint16_t netState() override { return net; }
  std::string appMainBundleIndentify() override { return bundleId; }
  std::optional<std::vector<std::uint8_t>> ksidForUser(const std::string& user) override {
    auto it = ksids.find(user);
    if (it == ksids.end()) return std::nullopt;
    return it->second;
  }
  void setSigVailidateTime(std::uint32_t time, std::uint32_t type) override {
    sigTimes.emplace_back(time, type);
  }
  void setDdwSmsVerifyLoginMUin(std::uint64_t uin) override { muin = uin; }
  void setSmsVerifyLoginPhone(const std::string& p) override { phone = p; }
  std::string wording(const std::string& key) override {
    if (key != "Tessel64_kWordingOK") return key;
    return lang == 1033 ? "OK" : lang == 1028 ? "確定" : "确定";
  }
};

// Installs a fake platform for the lifetime of the object.
class ScopedFakePlatform {
 public:
  ScopedFakePlatform() { previous_ = setTlvPlatform(&fake); }
  ~ScopedFakePlatform() { setTlvPlatform(previous_); }
  FakeTlvPlatform fake;

 private:
  TlvPlatform* previous_ = nullptr;
};

// Keeps the basic store and the result store as the login protocol files them.
class RecordingSink : public TlvFilingSink {
 public:
  std::uint32_t dwDstSigAppid = 1400;
  std::int64_t localTime = 1000;  // seconds; the offset is server time minus this
  std::optional<std::int32_t> diffTime;
  std::vector<std::int32_t> offsets;  // every clock offset set, in order
  std::optional<std::uint32_t> clientIp;
  std::map<std::string, TlvPtr> basic;
  std::map<std::string, std::map<std::string, TlvPtr>> result;
  std::vector<std::uint16_t> filedOrder;
  std::vector<std::int8_t> pwdFlags;
  std::vector<TlvBytes> ecdhSigs;
  bool delegateIsUserLoginProcess = true;

  bool addBasicTlv(TlvPtr tlv) override {
    const std::uint16_t tag = tlv->wTlvT();
    filedOrder.push_back(tag);
    const std::string key = Tessel64_OstrelTlv::tagString(tag);
    if (tag == 0x130 || tag == 0x17) {
      auto* t = dynamic_cast<TlvServerTimeFields*>(tlv.get());
      diffTime = static_cast<std::int32_t>(static_cast<std::int64_t>(t->dwTime()) - localTime);
      offsets.push_back(*diffTime);
      if (tag == 0x130) return true;
      clientIp = t->dwClientIP();
    }
    if (tag == 0x11d) {
      auto* t = dynamic_cast<Tessel64_OstrelTlv_0x11d*>(tlv.get());
      result[key][std::to_string(t->dwAppid())] = tlv;
      return true;
    }
    if (isResultTag(tag)) {
      result[key][std::to_string(dwDstSigAppid)] = tlv;
      return true;
    }
    basic[key] = tlv;
    return true;
  }
  TlvPtr basicTlvByTag(std::uint16_t tag) override {
    auto it = basic.find(Tessel64_OstrelTlv::tagString(tag));
    return it == basic.end() ? nullptr : it->second;
  }
  void protocolSetPwdFlag(std::int8_t flag) override { pwdFlags.push_back(flag); }
  void setEcdhBackSig(const TlvBytes& sig) override {
    if (delegateIsUserLoginProcess) ecdhSigs.push_back(sig);
  }

  static bool isResultTag(std::uint16_t t) {
    return (t >= 0x101 && t <= 0x103) || t == 0x106 || (t >= 0x10a && t <= 0x111) || t == 0x114 ||
           t == 0x115 || t == 0x117 || t == 0x11c || t == 0x120 || t == 0x121 || t == 0x125 ||
           t == 0x132 || (t >= 0x133 && t <= 0x136) || t == 0x143 || t == 0x164 || t == 0x16a ||
           t == 0x16c || t == 0x16d || t == 0x171 || t == 0x305 || t == 0x503;
  }
};

inline TlvBytes hexBytes(const std::string& hex) {
  TlvBytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline TlvBytes encoded(const Tessel64_OstrelTlv& t) {
  TlvBytes out;
  EXPECT_EQ(t.encode(out), 0) << t.getTlvTagString();
  return out;
}

// Decodes `value` behind a two-byte length: returns the code; `left` gets what remained.
inline int decodeValue(Tessel64_OstrelTlv& t, const TlvBytes& value,
                       std::int32_t* leftOut = nullptr, const TlvBytes& trailing = {}) {
  TlvBytes wire = {static_cast<std::uint8_t>(value.size() >> 8),
                   static_cast<std::uint8_t>(value.size())};
  wire.insert(wire.end(), value.begin(), value.end());
  wire.insert(wire.end(), trailing.begin(), trailing.end());
  const std::uint8_t* cur = wire.data();
  std::int32_t left = static_cast<std::int32_t>(wire.size());
  int rc = t.decode(&cur, &left);
  if (leftOut) *leftOut = left;
  return rc;
}

}  // namespace gant::testing
