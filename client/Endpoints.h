#pragma once
// The web API's endpoint addresses: a base address (a setting, see ClientSettings.h) followed
// directly by the endpoint path. The "User/" endpoints use the HTTPS base, the version and
// user-signature endpoints the plain base on port 8080. Read from the settings at each call.

#include <string>

namespace lantrel::Endpoints {

std::string BaseURL();       // "client.api_base_url", always ending with "/"
std::string AdminBaseURL();  // "client.admin_base_url", always ending with "/"

std::string LoginURL();              // BaseURL + "User/Login"
std::string GetClassURL();           // BaseURL + "User/GetClass"
std::string GetClassStudentURL();    // BaseURL + "User/GetClassStudent"
std::string GetClassVideoURL();      // BaseURL + "User/GetClassVideo"
std::string GetProductVersionURL();  // AdminBaseURL + "GetProductVersion"
std::string UserSigURL();            // AdminBaseURL + "GetMorvaneUserSig"

}  // namespace lantrel::Endpoints
