#pragma once
// Codes and texts of the web-API client's failures: one table, used by logs, tests and callers.
//
// A failure reaches a completion as (false, error object): a JSON-like map
//   {"code": <int>, "name": <text>, "message": <text>, "status": <HTTP status, when one came>}
// (the empty-reply case is the text "nil" instead, see HttpManager).

#include <string>

#include "platform/Value.h"

namespace lantrel {

enum class ApiError {
  kNone = 0,
  kSeparatorInValue = 1,  // refused before sending: a form value holds "|"
  kConnect = 2,           // no connection (resolve or connect failed)
  kTimeout = 3,           // no complete reply within the request's time-out
  kTls = 4,               // certificate or handshake refused
  kCancelled = 5,         // the request was cancelled (client shut down)
  kTransport = 6,         // any other transport failure
  kBadStatus = 7,         // status outside 200-299
  kBadContentType = 8,    // content type outside the accepted ones
  kBadJson = 9,           // the body is not JSON
};

struct ApiErrorEntry {
  ApiError code;
  const char* name;
  const char* text;
};

const ApiErrorEntry& apiErrorEntry(ApiError code);
const char* apiErrorName(ApiError code);
const char* apiErrorText(ApiError code);

// The error object handed to completions; `status` 0 leaves "status" out; `detail` (a
// transport's message), when given, follows the table text.
platform::Value makeApiErrorObject(ApiError code, long status = 0, const std::string& detail = "");
// The code of an error object; kNone when `object` is not one (a reply, or "nil").
ApiError apiErrorOf(const platform::Value& object);

}  // namespace lantrel
