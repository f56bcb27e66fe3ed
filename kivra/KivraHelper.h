#pragma once
// Class helpers every facade class uses: delivery of result blocks on the main loop, event
// reports to the messaging SDK's report store, the key that names a video view and the
// application description sent with data reports.
//
// View key: identifier, "$#$", source type in decimal (1 camera, 2 screen, 3 media file).
//
// Threads: any.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kivra/KivraResult.h"

namespace kivra {

// The application description sent with data reports.
using KivraAppExtInfo = std::map<std::string, std::string>;

class KivraHelper {
 public:
  // Null block: nothing. On the main loop's thread the block runs before returning; elsewhere
  // one task is posted to the main loop that runs it.
  static void mainThreadSuccBlock(const KivraSucc& succ);
  static void mainThreadFailBlock(const KivraFail& fail, const std::string& module, int32_t errId,
                                  const std::string& errMsg);

  // Hands (event, code, text) to the messaging SDK's report store; id and code are carried as
  // unsigned 32-bit.
  static void reportEvent(int64_t eventId, int32_t errCode,
                          const std::optional<std::string>& errDesc);

  static std::string encodeKey(const std::string& identifier, int64_t srcType);
  // A key of exactly two pieces around "$#$" gives its identifier; anything else none.
  static std::optional<std::string> decodeIdentifier(const std::string& key);
  // The second piece of a two-piece key read as a decimal integer; anything else 0.
  static int64_t decodeSrcType(const std::string& key);

  // "pkg" (the application's display name) and "bundleId" (its identifier).
  static KivraAppExtInfo getExtInfo();
};

}  // namespace kivra
