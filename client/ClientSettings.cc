/*
 * Registers the client's settings, each with its key, default and description, in the platform's
 * settings store. Code that reads one of these keys calls the function here first, as the
 * resources folder lookup does. Defaults are texts even for numbers, so their readers must convert
 * them.
 */
#include "client/ClientSettings.h"

#include "client/Live/PlatformAccount.h"
#include "platform/Settings.h"

namespace lantrel {

void registerClientSettings() {
  // The initialiser of a static local runs once, even when several threads arrive together, so
  // later calls cost only a check. Should registration throw, the static stays unset and the next
  // call tries again.
  static const bool registered = [] {
    platform::Settings::registerRecord({
        {kSettingApiBaseUrl, "https://api.lantrel.invalid/Tolvan30/",
         "base address of the web API's User/ endpoints (HTTPS), ending with /"},
        {kSettingAdminBaseUrl, "http://api.lantrel.invalid:8080/LnAdmin/",
         "base address of the web API's version and user-signature endpoints, ending with /"},
        {kSettingScrambleSeed, "15729",
         "string scrambler seed shared with the web service (decimal, low 16 bits used)"},
        {kSettingScrambleMultiplier, "27459",
         "string scrambler multiplier shared with the web service (decimal, low 16 bits used)"},
        {kSettingScrambleAddend, "12057",
         "string scrambler addend shared with the web service (decimal, low 16 bits used)"},
        {kSettingMediaReadTimeoutMs, "20000",
         "how long the lesson player waits on a silent network before it fails (milliseconds)"},
        {kSettingSdkAppId, kDemoSdkAppIdText,
         "platform application id handed to the live-room facade (decimal, 32-bit)"},
        {kSettingAccountType, kDemoAccountTypeText,
         "account type of the platform accounts handed to the live-room facade (decimal, 32-bit)"},
        {kSettingImageMaxBytes, "16777216", "largest picture body the image loader accepts, bytes"},
        {kSettingApiMaxBodyBytes, "4194304", "largest web-service reply body read, bytes"},
        {kSettingEndAnswersWaitMs, "2000",
         "longest wait of the application's end for the answers of a class's leave, ms (within "
         "the end's one deadline; the SDKs' stops keep the rest)"},
        {kSettingResourcesDir, "",
         "folder of the client's resources (empty: client/resources of the source tree)"},
    });
    // The value carries no result; it only gives the static something to hold, and the cast to
    // void below keeps the compiler from warning about an unused variable.
    return true;
  }();
  (void)registered;
}

}  // namespace lantrel
