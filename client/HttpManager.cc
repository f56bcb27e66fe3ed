#include "client/HttpManager.h"

#include <memory>

#include "client/ApiError.h"
#include "client/ClientSettings.h"
#include "platform/Http.h"
#include "platform/MainLoop.h"
#include "platform/Settings.h"

namespace lantrel {

namespace {

constexpr const char* kJsonContentTypes[] = {"application/json", "text/json", "text/javascript",
                                             "text/html", "text/xml"};

bool isAcceptedJsonType(const std::string& contentType) {
  for (const char* t : kJsonContentTypes) {
    if (contentType == t) return true;
  }
  return false;
}

ApiError fromTransport(platform::HttpError e) {
  switch (e) {
    case platform::HttpError::kNone:
      return ApiError::kNone;
    case platform::HttpError::kConnect:
      return ApiError::kConnect;
    case platform::HttpError::kTimeout:
      return ApiError::kTimeout;
    case platform::HttpError::kTls:
      return ApiError::kTls;
    case platform::HttpError::kCancelled:
      return ApiError::kCancelled;
    case platform::HttpError::kOther:
      break;
  }
  return ApiError::kTransport;
}

// What one finished exchange gives the caller.
std::pair<bool, platform::Value> interpretJson(const platform::HttpResponse& r) {
  if (r.status < 200 || r.status > 299) {
    return {false, makeApiErrorObject(ApiError::kBadStatus, r.status)};
  }
  const bool missingTypeOnEmpty = r.contentType.empty() && r.body.empty();
  if (!missingTypeOnEmpty && !isAcceptedJsonType(r.contentType)) {
    return {false, makeApiErrorObject(ApiError::kBadContentType, r.status,
                                      r.contentType.empty() ? "none" : r.contentType)};
  }
  if (r.body.empty() || r.body == " ") return {false, platform::Value("nil")};
  platform::Value parsed;
  if (!platform::Value::fromPlainJson(r.body, &parsed)) {
    return {false, makeApiErrorObject(ApiError::kBadJson, r.status)};
  }
  return {true, std::move(parsed)};
}

std::pair<bool, platform::Value> interpretString(const platform::HttpResponse& r) {
  if (r.status < 200 || r.status > 299) {
    return {false, makeApiErrorObject(ApiError::kBadStatus, r.status)};
  }
  return {true, platform::Value(platform::Bytes(r.body.begin(), r.body.end()))};
}

// One request's answer-once state; touched on the main loop only.
struct Pending {
  HttpManager::Completion block;
  platform::HttpClient::RequestId id = 0;
  bool answered = false;

  void answer(bool success, const platform::Value& object) {
    if (answered) return;
    answered = true;
    auto done = std::move(block);
    block = nullptr;
    done(success, object);
  }
};

}  // namespace

HttpManager::HttpManager()
    : HttpManager(platform::HttpClient::shared(), platform::MainLoop::instance()) {}

HttpManager::HttpManager(platform::HttpClient& client, platform::MainLoop& loop)
    : client_(client), loop_(loop), mainChecker_(loop) {
  registerClientSettings();
  const std::int64_t bound = platform::Settings::getInt(kSettingApiMaxBodyBytes);
  maxBodyBytes_ = bound > 0 ? static_cast<std::uint64_t>(bound) : 0;
}

void HttpManager::post(const std::string& url, const FormParams& parameters, Completion block) {
  send(url, parameters, ReplyKind::kJson, std::move(block));
}

void HttpManager::postString(const std::string& url, const FormParams& parameters,
                             Completion block) {
  send(url, parameters, ReplyKind::kString, std::move(block));
}

void HttpManager::refuse(ApiError why, Completion block) {
  LANTREL_DCHECK_ON(mainChecker_);
  loop_.post([block = std::move(block), why] { block(false, makeApiErrorObject(why)); });
}

void HttpManager::send(const std::string& url, const FormParams& parameters, ReplyKind kind,
                       Completion block) {
  LANTREL_DCHECK_ON(mainChecker_);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.setForm(parameters);
  request.timeout = timeout_;
  // A reply is a small JSON document or text: the client stops reading at the bound rather
  // than holding whatever a server streams.
  request.maxBodyBytes = maxBodyBytes_;

  auto pending = std::make_shared<Pending>();
  pending->block = std::move(block);
  platform::MainLoop* loop = &loop_;
  platform::HttpClient* client = &client_;

  pending->id = client_.send(
      std::move(request), [loop](std::function<void()> task) { loop->post(std::move(task)); },
      [pending, kind](platform::HttpResult result) {
        if (pending->answered) return;
        const ApiError transport = fromTransport(result.error);
        if (transport != ApiError::kNone) {
          pending->answer(false, makeApiErrorObject(transport, 0, result.errorText));
          return;
        }
        auto [ok, object] = kind == ReplyKind::kJson ? interpretJson(result.response)
                                                     : interpretString(result.response);
        pending->answer(ok, object);
      });

  // The time-out runs on the main loop's clock so that tests can pass it without waiting. The
  // transport's own time-out (the same interval, on real time) is a backstop.
  loop_.postDelayed(timeout_, [pending, client] {
    if (pending->answered) return;
    pending->answer(false, makeApiErrorObject(ApiError::kTimeout));
    client->cancel(pending->id);
  });
}

}  // namespace lantrel
