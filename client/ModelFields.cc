/*
 * Converts parsed JSON values into a record's text or integer field by testing the value's kind in
 * turn, leaving the field untouched when no kind fits.
 */
#include "client/ModelFields.h"

#include "client/DecimalText.h"

namespace lantrel::detail {

bool assignText(std::string& field, const platform::Value& value) {
  if (const std::string* s = value.asString()) {
    field = *s;
    return true;
  }
  if (const std::int64_t* i = value.asInt()) {
    field = std::to_string(*i);
    return true;
  }
  if (value.isNull()) {
    field.clear();
    return true;
  }
  return false;
}

// Unlike assignText, this refuses a null, so the field keeps its earlier number.
bool assignInt(std::int64_t& field, const platform::Value& value) {
  if (const std::int64_t* i = value.asInt()) {
    field = *i;
    return true;
  }
  if (const std::string* s = value.asString()) {
    if (auto parsed = parseDecimalInt64(*s)) {
      field = *parsed;
      return true;
    }
  }
  return false;
}

}  // namespace lantrel::detail
