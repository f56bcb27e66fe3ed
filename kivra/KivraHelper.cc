/*
 * Moves results to the main loop, passes events to the report store, and builds and reads the text
 * keys that name video views. Both block helpers drop a null block, call at once on the main
 * loop's thread and post a task from elsewhere. Both decoders split the key afresh and accept
 * exactly two pieces, so they agree on which keys are valid.
 */
#include "kivra/KivraHelper.h"

#include <cstdlib>
#include <vector>

#include "kivra/KivraBundleInfo.h"
#include "kivra/KivraPorts.h"
#include "orlet/VixParams.h"
#include "platform/MainLoop.h"

namespace kivra {

namespace {

constexpr const char kViewKeySeparator[] = "$#$";

// Empty pieces are kept, so the count is the number of separators plus one: "cam$#$1" gives "cam"
// and "1", and an empty key gives one empty piece.
std::vector<std::string> splitViewKey(const std::string& key) {
  std::vector<std::string> pieces;
  const std::string sep = kViewKeySeparator;
  size_t start = 0;
  for (;;) {
    const size_t at = key.find(sep, start);
    if (at == std::string::npos) {
      pieces.push_back(key.substr(start));
      return pieces;
    }
    pieces.push_back(key.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace

void KivraHelper::mainThreadSuccBlock(const KivraSucc& succ) {
  if (!succ) return;
  platform::MainLoop& main = platform::MainLoop::instance();
  if (main.isMainThread()) {
    succ();
  } else {
    main.post(succ);
  }
}

void KivraHelper::mainThreadFailBlock(const KivraFail& fail, const std::string& module,
                                      int32_t errId, const std::string& errMsg) {
  if (!fail) return;
  platform::MainLoop& main = platform::MainLoop::instance();
  if (main.isMainThread()) {
    fail(module, errId, errMsg);
  } else {
    // The captures are copies because the caller's strings may be gone when the task runs.
    main.post([fail, module, errId, errMsg] { fail(module, errId, errMsg); });
  }
}

void KivraHelper::reportEvent(int64_t eventId, int32_t errCode,
                              const std::optional<std::string>& errDesc) {
  orlet::VixEventReportItem item;
  // The casts wrap modulo 2^32, so a code of -1 is carried as 4294967295.
  item.event = static_cast<uint32_t>(eventId);
  item.code = static_cast<uint32_t>(errCode);
  item.desc = errDesc.value_or("");
  kivraPorts().reportEvent(item);
}

std::string KivraHelper::encodeKey(const std::string& identifier, int64_t srcType) {
  return identifier + kViewKeySeparator + std::to_string(srcType);
}

std::optional<std::string> KivraHelper::decodeIdentifier(const std::string& key) {
  std::vector<std::string> pieces = splitViewKey(key);
  if (pieces.size() != 2) return std::nullopt;
  return pieces[0];
}

int64_t KivraHelper::decodeSrcType(const std::string& key) {
  std::vector<std::string> pieces = splitViewKey(key);
  if (pieces.size() != 2) return 0;
  return std::strtoll(pieces[1].c_str(), nullptr, 10);
}

KivraAppExtInfo KivraHelper::getExtInfo() {
  return {{"pkg", bundle::kName}, {"bundleId", bundle::kIdentifier}};
}

}  // namespace kivra
