// Endpoint addresses from the two base settings, and the one-field "info" form.

#include "client/Endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ClientSettings.h"
#include "client/Global.h"
#include "platform/Settings.h"

namespace lantrel {
namespace {

TEST(Endpoints, BuiltFromTheBaseSettings) {
  registerClientSettings();
  platform::Settings::clearOverrides();
  EXPECT_EQ(Endpoints::LoginURL(), "https://api.lantrel.invalid/Tolvan30/User/Login");
  EXPECT_EQ(Endpoints::GetClassURL(), "https://api.lantrel.invalid/Tolvan30/User/GetClass");
  EXPECT_EQ(Endpoints::GetClassStudentURL(),
            "https://api.lantrel.invalid/Tolvan30/User/GetClassStudent");
  EXPECT_EQ(Endpoints::GetClassVideoURL(),
            "https://api.lantrel.invalid/Tolvan30/User/GetClassVideo");
  EXPECT_EQ(Endpoints::GetProductVersionURL(),
            "http://api.lantrel.invalid:8080/LnAdmin/GetProductVersion");
  EXPECT_EQ(Endpoints::UserSigURL(), "http://api.lantrel.invalid:8080/LnAdmin/GetMorvaneUserSig");

  // A base given without its closing "/" still joins with exactly one.
  platform::Settings::set(kSettingApiBaseUrl, "https://127.0.0.1:4443/Tolvan30");
  platform::Settings::set(kSettingAdminBaseUrl, "http://127.0.0.1:8080/LnAdmin/");
  EXPECT_EQ(Endpoints::LoginURL(), "https://127.0.0.1:4443/Tolvan30/User/Login");
  EXPECT_EQ(Endpoints::UserSigURL(), "http://127.0.0.1:8080/LnAdmin/GetMorvaneUserSig");
  platform::Settings::clearOverrides();
}

TEST(InfoForm, JoinsValuesAndRefusesTheSeparator) {
  struct Case {
    std::vector<std::string> values;
    ApiError result;
    const char* info;
  } cases[] = {
      {{}, ApiError::kNone, ""},
      {{"a"}, ApiError::kNone, "a"},
      {{"", "b"}, ApiError::kNone, "|b"},
      {{"a", "", "c"}, ApiError::kNone, "a||c"},
      {{"李雷", "p w", "3", "1.2.0"}, ApiError::kNone, "李雷|p w|3|1.2.0"},
      {{"a|b"}, ApiError::kSeparatorInValue, "untouched"},
      {{"a", "|"}, ApiError::kSeparatorInValue, "untouched"},
  };
  for (const Case& c : cases) {
    FormParams form{{"info", "untouched"}};
    EXPECT_EQ(Global::createHttpParamWithParams(c.values, &form), c.result) << c.info;
    ASSERT_EQ(form.size(), 1u);
    EXPECT_EQ(form[0].first, "info");
    EXPECT_EQ(form[0].second, c.info);
  }
}

}  // namespace
}  // namespace lantrel
