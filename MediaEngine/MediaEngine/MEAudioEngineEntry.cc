/*
 * Forwards audio engine calls to a table of function pointers that is looked up again in the
 * component registry on each call, so a missing table or entry gives null or a plain 0.
 */
#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"

#include <memory>

#include "platform/ComponentRegistry.h"

namespace {

std::shared_ptr<VELM_AACLIB_SDK::VelmEntryTable> MeEntryTable() {
  return platform::ComponentRegistry::instance().get<VELM_AACLIB_SDK::VelmEntryTable>(
      VELM_AACLIB_SDK::kVelmEntryTableName);
}

}  // namespace

VELM_AACLIB_SDK::CVELMInstance* MEAudioEngineEntryOverTable::CreateInstanceConfigStr(
    const char* config, int mode) {
  // The shared pointer keeps the table alive through the call even if the registry drops it
  // meanwhile.
  auto table = MeEntryTable();
  // A negative mode is refused because the cast below would turn -1 into 4294967295.
  if (!table || table->createInstanceConfigStr == nullptr || mode < 0) return nullptr;
  return table->createInstanceConfigStr(config, static_cast<std::uint32_t>(mode));
}

VELM_AACLIB_SDK::CVELMInstance* MEAudioEngineEntryOverTable::CreateInstance() {
  auto table = MeEntryTable();
  return table && table->createInstance != nullptr ? table->createInstance() : nullptr;
}

int MEAudioEngineEntryOverTable::DestroyInstance(VELM_AACLIB_SDK::CVELMInstance* instance) {
  auto table = MeEntryTable();
  if (table && table->destroyInstance != nullptr && instance != nullptr) {
    table->destroyInstance(instance);
  }
  return 0;
}

int MEAudioEngineEntryOverTable::SetLogCallback(VelmLogCallbackFn callback) {
  auto table = MeEntryTable();
  if (table && table->setLogCallback != nullptr) table->setLogCallback(callback);
  return 0;
}
