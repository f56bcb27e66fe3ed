#include "login/LoginSettings.h"

#include "platform/Settings.h"

namespace gant {

void registerLoginSettings() {
  platform::Settings::registerRecord({
      {kSettingDefaultKey, "Lantrel#Tessel64",
       "16 printable ASCII characters: the last key tried on the signature file"},
      {kSettingMacInterface, "",
       "network interface whose MAC address derives the device GUID (empty: the first "
       "non-loopback one)"},
      {kSettingServicePoint,
       "04901710afd924f17f0986adacaeb0caee193c09d8bcc3e1cbd31239dde3ab6e9cb5166057939dde67299e1858"
       "14626495",
       "the login service's secp192k1 public point, uncompressed, 98 hexadecimal digits"},
      {kSettingFallbackPubKey, "0287f130ab8580485dbc4713f1ae8b1720047c40b4ea5aa3ff",
       "client public key (compressed, 50 hexadecimal digits) used when key agreement fails; "
       "paired with login.service_point"},
      {kSettingFallbackShareKey, "aee1ce857ae0c15d42f9eed9d66b5fe3",
       "share key (32 hexadecimal digits) belonging to login.fallback_pub_key"},
      {kSettingRegFallbackKey, "5A3F09B7C21E8D64",
       "key of registration commit blocks without a token: 16 hexadecimal digits, used as their "
       "ASCII bytes; must match the account service"},
      {kSettingDirectPort, "443", "port of the login packets' direct route to a test host"},
      {kSettingAnswerTimeoutMs, "30000",
       "how long a password login or registration waits for the login service's answer, ms"},
  });
}

}  // namespace gant
