#include "av/engine/Include/IAVNodeRecord.h"

#include "platform/ComponentRegistry.h"

namespace morvane::av {

std::shared_ptr<IAVNodeRecord> GetAVNodeRecord() {
  return platform::ComponentRegistry::instance().get<IAVNodeRecord>(kAVNodeRecordName);
}

}  // namespace morvane::av
