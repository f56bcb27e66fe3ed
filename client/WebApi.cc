#include "client/WebApi.h"

#include "client/CommonModel.h"
#include "client/DictModelManager.h"
#include "client/Endpoints.h"
#include "client/Global.h"
#include "client/StringScramble.h"
#include "platform/Utf8.h"

namespace lantrel {

namespace {

// Rows in enum order.
const LoginCodeEntry kLoginCodes[] = {
    {LoginCode::kSignedIn, "001", ""},
    {LoginCode::kWrongPassword, "002", "手机号或登录密码错误!"},
    {LoginCode::kNotRegistered, "003", "登陆账号未注册!"},
    {LoginCode::kFailed, "", "登陆失败!"},
    {LoginCode::kUnreadable, "", "服务器连接超时!"},
    // A request that never got a reply (refused, no connection, time-out, HTTP error) says the
    // same as an unusable reply: the student sees that the service is away.
    {LoginCode::kRequestFailed, "", "服务器连接超时!"},
};

constexpr const char* kLoginClientType = "3";
constexpr const char* kProductName = "RuDedaved";
constexpr const char* kProductPlatform = "5";
constexpr const char* kClassPageStart = "0";
constexpr const char* kClassPageFlag = "0";
constexpr const char* kClassPageSize = "1000";

// Maps each object of `result[listKey]` into T and copies "className" into `classNameTxt`.
template <class T>
std::vector<T> listFromReply(const platform::Value& reply, const char* listKey) {
  std::vector<T> records;
  DictModelManager mapper;
  auto envelope = mapper.objectWithDictionary<CommonModel>(reply);
  if (!envelope || !envelope->result) return records;
  auto it = envelope->result->find(listKey);
  if (it == envelope->result->end() || !it->second.asList()) return records;
  for (const platform::Value& element : *it->second.asList()) {
    auto record = mapper.objectWithDictionary<T>(element);
    if (!record) continue;
    if (const std::string* name = element["className"].asString()) record->classNameTxt = *name;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

const LoginCodeEntry& loginCodeEntry(LoginCode code) {
  return kLoginCodes[static_cast<std::size_t>(code)];
}

WebApi::WebApi() : WebApi(Global::shared().httpManager()) {}

WebApi::WebApi(HttpManager& http) : http_(http) {}

ApiError WebApi::postValues(const std::string& url, const std::vector<std::string>& values,
                            Completion done) {
  FormParams form;
  const ApiError refused = Global::createHttpParamWithParams(values, &form);
  if (refused != ApiError::kNone) {
    http_.refuse(refused, std::move(done));
    return refused;
  }
  http_.post(url, form, std::move(done));
  return ApiError::kNone;
}

ApiError WebApi::login(const std::string& userName, const std::string& password, Completion done) {
  return postValues(Endpoints::LoginURL(),
                    {userName, password, kLoginClientType, Global::getAppVersion()},
                    std::move(done));
}

ApiError WebApi::getClass(const std::string& organizationID, const std::string& studentID,
                          bool finished, Completion done) {
  return postValues(Endpoints::GetClassURL(),
                    {organizationID, studentID, finished ? "1" : "0", kClassPageStart,
                     kClassPageFlag, kClassPageSize},
                    std::move(done));
}

ApiError WebApi::getClassStudent(const std::string& classID, Completion done) {
  return postValues(Endpoints::GetClassStudentURL(), {classID}, std::move(done));
}

ApiError WebApi::getClassVideo(const std::string& classID, const std::string& studentID,
                               Completion done) {
  return postValues(Endpoints::GetClassVideoURL(), {classID, studentID}, std::move(done));
}

ApiError WebApi::getProductVersion(Completion done) {
  return postValues(Endpoints::GetProductVersionURL(),
                    {kProductName, kProductPlatform, Global::getAppVersion()}, std::move(done));
}

ApiError WebApi::getUserSig(const std::string& studentID, SigCompletion done) {
  FormParams form;
  const ApiError refused = Global::createHttpParamWithParams({String::scramble(studentID)}, &form);
  if (refused != ApiError::kNone) {
    http_.refuse(refused, [done = std::move(done)](bool, const platform::Value&) {
      done(false, std::string());
    });
    return refused;
  }
  http_.postString(Endpoints::UserSigURL(), form,
                   [done = std::move(done)](bool success, const platform::Value& object) {
                     const platform::Bytes* body = object.asBytes();
                     if (!success || !body) {
                       done(false, std::string());
                       return;
                     }
                     const std::string text(body->begin(), body->end());
                     std::optional<std::string> sig;
                     if (platform::isValidUtf8(text)) sig = String::unscrambleChecked(text);
                     done(sig.has_value(), sig.value_or(std::string()));
                   });
  return ApiError::kNone;
}

std::optional<platform::ValueMap> WebApi::resultOf(const platform::Value& reply) {
  DictModelManager mapper;
  auto envelope = mapper.objectWithDictionary<CommonModel>(reply);
  if (!envelope) return std::nullopt;
  return envelope->result;
}

LoginReply WebApi::readLoginReply(bool success, const platform::Value& reply) {
  LoginReply out;
  if (!success) return out;  // kRequestFailed
  DictModelManager mapper;
  auto envelope = mapper.objectWithDictionary<CommonModel>(reply);
  if (!envelope || !envelope->result || !envelope->result->count("result")) {
    out.code = LoginCode::kUnreadable;
    return out;
  }
  const platform::ValueMap& result = *envelope->result;
  const std::string* codeText = result.at("result").asString();
  const std::string code = codeText ? *codeText : std::string();
  out.code = LoginCode::kFailed;
  for (LoginCode c : {LoginCode::kSignedIn, LoginCode::kWrongPassword, LoginCode::kNotRegistered}) {
    if (code == loginCodeEntry(c).text) out.code = c;
  }
  if (out.code != LoginCode::kSignedIn) return out;
  if (auto it = result.find("studentInfo"); it != result.end()) {
    out.user = mapper.objectWithDictionary<UserModel>(it->second);
  }
  if (auto it = result.find("organizations"); it != result.end() && it->second.asList()) {
    const platform::ValueList& orgs = *it->second.asList();
    if (!orgs.empty()) out.organization = mapper.objectWithDictionary<OrganizationModel>(orgs[0]);
  }
  return out;
}

std::vector<ClassInfo> WebApi::classesFromReply(const platform::Value& reply) {
  return listFromReply<ClassInfo>(reply, "classes");
}

std::vector<ClassVideo> WebApi::classVideosFromReply(const platform::Value& reply) {
  return listFromReply<ClassVideo>(reply, "classVideo");
}

std::optional<ProductVersion> WebApi::productVersionFromReply(const platform::Value& reply) {
  const platform::ValueMap* result = reply["result"].asMap();
  if (!result) return std::nullopt;
  const std::string* version = reply["result"]["version"].asString();
  const std::string* url = reply["result"]["downloadURL"].asString();
  if (!version || !url || version->empty()) return std::nullopt;
  return ProductVersion{*version, *url};
}

}  // namespace lantrel
