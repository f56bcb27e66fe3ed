#pragma once
// The six requests of the maker's web API as the windows make them, and the readers of their
// replies. Every request is a form POST with the one field "info", the values joined by "|" in
// the order below; a value holding "|" is refused before sending: the call returns
// kSeparatorInValue (for logs; nothing to act on) and the completion still runs once, from the
// main loop, with that failure. Otherwise the call returns kNone. Either way the completion runs
// exactly once, on the main loop, and never inside the call (see HttpManager).
//
//   login             user name, password, "3", app version            → User/Login
//   class list        organization id, student id, "0" current | "1" finished, "0", "0", "1000"
//                                                                        → User/GetClass
//   class students    class id                                           → User/GetClassStudent
//   class recordings  class id, student id                               → User/GetClassVideo
//   product version   "RuDedaved", "5", app version                      → GetProductVersion
//   user signature    scrambled student id → scrambled signature text    → GetMorvaneUserSig
//
// Main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/ApiError.h"
#include "client/ClassInfo.h"
#include "client/ClassVideo.h"
#include "client/HttpManager.h"
#include "client/OrganizationModel.h"
#include "client/UserModel.h"
#include "platform/Value.h"

namespace lantrel {

// Login result codes (the text under "result" inside the reply's "result") and what the client
// makes of a reply.
enum class LoginCode {
  kSignedIn,       // "001"
  kWrongPassword,  // "002"
  kNotRegistered,  // "003"
  kFailed,         // any other code, or none
  kUnreadable,     // not a dictionary, no "result" dictionary, or no "result" entry in it
  kRequestFailed,  // the request itself failed (transport, status, time-out, "nil")
};

struct LoginCodeEntry {
  LoginCode code;
  const char* text;   // the code as the server sends it; "" when none
  const char* alert;  // what the login window shows; "" for nothing
};
const LoginCodeEntry& loginCodeEntry(LoginCode code);

struct LoginReply {
  LoginCode code = LoginCode::kRequestFailed;
  // Filled for kSignedIn when the reply carries them ("studentInfo"; element 0 of
  // "organizations"); a signed-in reply without them is not usable.
  std::optional<UserModel> user;
  std::optional<OrganizationModel> organization;
};

struct ProductVersion {
  std::string version;
  std::string downloadURL;
};

class WebApi {
 public:
  using Completion = HttpManager::Completion;
  // (true, signature) or (false, "") when the request failed or the body is not a valid
  // scrambled UTF-8 text. An empty body gives (true, "").
  using SigCompletion = std::function<void(bool success, const std::string& sig)>;

  // On the shared Global's manager.
  WebApi();
  explicit WebApi(HttpManager& http);

  ApiError login(const std::string& userName, const std::string& password, Completion done);
  ApiError getClass(const std::string& organizationID, const std::string& studentID, bool finished,
                    Completion done);
  ApiError getClassStudent(const std::string& classID, Completion done);
  ApiError getClassVideo(const std::string& classID, const std::string& studentID, Completion done);
  ApiError getProductVersion(Completion done);
  ApiError getUserSig(const std::string& studentID, SigCompletion done);

  // The envelope's "result" dictionary (the reply mapped into CommonModel), if any.
  static std::optional<platform::ValueMap> resultOf(const platform::Value& reply);
  static LoginReply readLoginReply(bool success, const platform::Value& reply);
  // The classes of a class-list reply, in reply order, each with "className" copied into
  // `classNameTxt`; elements that are not objects are skipped. Empty when there is no list.
  static std::vector<ClassInfo> classesFromReply(const platform::Value& reply);
  static std::vector<ClassVideo> classVideosFromReply(const platform::Value& reply);
  // The offer of a version reply: present only when "result" holds a text "version" with at
  // least one character and a text "downloadURL".
  static std::optional<ProductVersion> productVersionFromReply(const platform::Value& reply);

 private:
  ApiError postValues(const std::string& url, const std::vector<std::string>& values,
                      Completion done);

  HttpManager& http_;
};

}  // namespace lantrel
