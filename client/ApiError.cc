/*
 * Turns web-API failure codes into names, texts and the error maps that completions receive, and
 * reads such maps back into codes. Lookups go by position in one table, so a new code needs its
 * row at the index equal to its enum value. The builder and the reader form a pair: the reader
 * knows a map by its size and by a code and name from the same row.
 */
#include "client/ApiError.h"

#include <cstdint>
#include <iterator>

namespace lantrel {

namespace {

// Rows in code order: row i holds code i.
const ApiErrorEntry kTable[] = {
    {ApiError::kNone, "none", "no error"},
    {ApiError::kSeparatorInValue, "separator_in_value",
     "a request value contains \"|\", which the web API uses to separate values"},
    {ApiError::kConnect, "connect", "could not connect to the web API"},
    {ApiError::kTimeout, "timeout", "the web API did not answer in time"},
    {ApiError::kTls, "tls", "the web API's certificate or TLS handshake was refused"},
    {ApiError::kCancelled, "cancelled", "the request was cancelled"},
    {ApiError::kTransport, "transport", "the request failed"},
    {ApiError::kBadStatus, "bad_status", "the web API answered with an unacceptable status"},
    {ApiError::kBadContentType, "bad_content_type",
     "the web API answered with an unacceptable content type"},
    {ApiError::kBadJson, "bad_json", "the web API's reply is not valid JSON"},
};

}  // namespace

// A value past the last row, or a negative one, which the cast turns into a huge index, gets the
// transport row.
const ApiErrorEntry& apiErrorEntry(ApiError code) {
  const auto index = static_cast<std::size_t>(code);
  return index < std::size(kTable) ? kTable[index]
                                   : kTable[static_cast<std::size_t>(ApiError::kTransport)];
}

const char* apiErrorName(ApiError code) { return apiErrorEntry(code).name; }
const char* apiErrorText(ApiError code) { return apiErrorEntry(code).text; }

platform::Value makeApiErrorObject(ApiError code, long status, const std::string& detail) {
  platform::ValueMap m;
  m["code"] = static_cast<std::int64_t>(code);
  m["name"] = apiErrorName(code);
  std::string message = apiErrorText(code);
  // kTimeout with the detail "read" gives "the web API did not answer in time: read".
  if (!detail.empty()) message += ": " + detail;
  m["message"] = message;
  if (status != 0) m["status"] = static_cast<std::int64_t>(status);
  return m;
}

ApiError apiErrorOf(const platform::Value& object) {
  const platform::ValueMap* m = object.asMap();
  // Three entries without a status, four with one; another size means an ordinary reply.
  if (!m || m->size() < 3 || m->size() > 4) return ApiError::kNone;
  const std::int64_t* code = object["code"].asInt();
  const std::string* name = object["name"].asString();
  if (!code || !name || !object["message"].asString()) return ApiError::kNone;
  for (const auto& e : kTable) {
    // Code and name must come from the same row, so a reply with a matching number under another
    // name is not taken for an error.
    if (static_cast<std::int64_t>(e.code) == *code && *name == e.name) return e.code;
  }
  return ApiError::kNone;
}

}  // namespace lantrel
