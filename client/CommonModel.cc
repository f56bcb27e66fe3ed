/*
 * Fills the reply envelope by key: the payload is handled by hand because it is a map, and the
 * three texts go through a table.
 */
#include "client/CommonModel.h"

#include "client/ModelFields.h"

namespace lantrel {

namespace {
const detail::TextField<CommonModel> kCommonModelTexts[] = {
    {"reqParam", &CommonModel::reqParam},
    {"errorMsg", &CommonModel::errorMsg},
    {"errorCode", &CommonModel::errorCode},
};
}  // namespace

const std::vector<std::string>& CommonModel::modelFieldNames() {
  static const std::vector<std::string> names = [] {
    // The payload has no row in the text table, so its name is put in front by hand.
    std::vector<std::string> n{"result"};
    for (const auto& f : kCommonModelTexts) n.emplace_back(f.name);
    return n;
  }();
  return names;
}

void CommonModel::setValue(const platform::Value& value, const std::string& key) {
  if (key == "result") {
    if (const platform::ValueMap* m = value.asMap()) {
      result = *m;
    } else if (value.isNull()) {
      // An explicit null clears an earlier payload, whereas a text, number or list leaves it as it
      // was.
      result.reset();
    }
    return;
  }
  detail::setTextByName(kCommonModelTexts, *this, key, value);
}

}  // namespace lantrel
