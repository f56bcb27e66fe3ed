// The engine's entry points: one engine per process, reference counted; the log callback.

#include <pthread.h>

#include <cstring>
#include <memory>

#include "libOSCpp/SysGetTickCount.h"
#include "libOSCpp/SysLog.h"
#include "libSpeechEngine/AudCapBase.h"
#include "libSpeechEngine/AudioUnitGenericImpl.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "libStreamFramework/ObserverPort.h"
#include "libVELM/VELMDataObserver.h"
#include "libVELM/VELMEngineStat.h"
#include "libVELM/VelmSettings.h"
#include "libVELM/engine.h"
#include "platform/ComponentRegistry.h"

namespace VELM_AACLIB_SDK {
namespace {

pthread_mutex_t g_createMutex = PTHREAD_MUTEX_INITIALIZER;
int g_instanceRef = 0;                    // guarded by g_createMutex
CVELMInstance* g_instance = nullptr;      // guarded by g_createMutex
CEngine* g_engine = nullptr;              // guarded by g_createMutex

int ReadRef() {
  pthread_mutex_lock(&g_createMutex);
  const int ref = g_instanceRef;
  pthread_mutex_unlock(&g_createMutex);
  return ref;
}

CVELMInstance* CreateInstanceImpl(const char* config, std::uint32_t mode) {
  VELM_LOG(2, "VELM_WinDLL_CreateInstance entry  instance_ref:%d mode:%d", ReadRef(),
           static_cast<int>(mode));
  if (mode > 7) return nullptr;
  if (mode == 7) {
    VELM_LOG(2, "Switch to eVelmMediaPlayback,future to do\n");
    mode = 2;
  }
  pthread_mutex_lock(&g_createMutex);
  CVELMEngineStat* stat = CVELMEngineStat::GetInstance();
  if (config != nullptr && std::strcmp(config, "NotMixWithOthers") == 0) {
    VELM_LOG(2, "%s %s\n", "OnReportMixWithOthers", "Off");
    stat->SetMix(false);
  }
  AudioUnitGenericImpl* unit = AudioUnitGenericImpl::GetInstance();
  if (g_instanceRef > 0) {
    unit->SetScene(static_cast<std::int32_t>(mode));
  } else {
    unit->OnFirstInstance();
    // The sound device backend and files come from the engine's settings.
    unit->SetDeviceConfig(VelmAudioConfig());
    auto* engine = new CEngine;
    stat->SetEnabled(true);
    VELM_LOG(2, "[%s] state: %s", "EnableEngineStatReport", "OPEN");
    // The engine holds one observer reference until its destructor.
    CVELMDataObserver::CreateInstance();
    if (CObserverPort* observer = CObserverPort::GetInstance()) {
      observer->m_sigDataSrcChanged.connect(engine, &CEngine::OnObserverSourceChanged);
    }
    engine->SetVADRequested(false);
    stat->m_sigPlayValue.connect(engine, &CEngine::OnPlayDelay);
    g_engine = engine;
    g_instance = static_cast<CVELMInstance*>(engine);
    unit->SetScene(static_cast<std::int32_t>(mode));
    stat->EngineStateSwitch(E_CREATE);
  }
  const int ref = ++g_instanceRef;
  CVELMInstance* instance = g_instance;
  pthread_mutex_unlock(&g_createMutex);
  VELM_LOG(2, "VELM_WinDLL_CreateInstance exit  instance_ref:%d instance:%p", ref,
           static_cast<void*>(instance));
  if (ref != 0) stat->SetInstanceRef(ref, instance);
  return instance;
}

}  // namespace

void RegisterVelmEntryPoints() {
  auto table = std::make_shared<VelmEntryTable>();
  table->createInstance = &VELM_WinDLL_CreateInstance;
  table->createInstanceConfigStr = &VELM_WinDLL_CreateInstanceConfigStr;
  table->destroyInstance = &VELM_WinDLL_DestroyInstance;
  table->setLogCallback = &WinDLL_SetLogCallback;
  platform::ComponentRegistry::instance().put<VelmEntryTable>(kVelmEntryTableName, table);
}

}  // namespace VELM_AACLIB_SDK

using namespace VELM_AACLIB_SDK;

extern "C" {

CVELMInstance* VELM_WinDLL_CreateInstance() {
  VelmResetCapMeterMax();
  return CreateInstanceImpl(nullptr, 0);
}

CVELMInstance* VELM_WinDLL_CreateInstanceConfigStr(const char* config, std::uint32_t mode) {
  VelmResetCapMeterMax();
  return CreateInstanceImpl(config, mode);
}

int VELM_WinDLL_DestroyInstance(CVELMInstance* instance) {
  VELM_LOG(2, "VELM_WinDLL_DestroyInstance entry  instance_ref:%d instance:%p", ReadRef(),
           static_cast<void*>(instance));
  pthread_mutex_lock(&g_createMutex);
  const int remembered = g_instanceRef;
  if (remembered <= 0) {
    // More destroys than creates: a caller error that must not drive the count negative.
    pthread_mutex_unlock(&g_createMutex);
    VELM_LOG(2, "VELM_WinDLL_DestroyInstance without an instance, instance_ref:%d", remembered);
    return 0;
  }
  const int ref = --g_instanceRef;
  if (remembered == 1) {
    if (instance != nullptr && g_engine != nullptr) delete g_engine;
    g_engine = nullptr;
    AudioUnitGenericImpl* unit = AudioUnitGenericImpl::GetInstance();
    unit->ClearAllState();
    unit->OnLastInstance();
    g_instance = nullptr;
  }
  CVELMInstance* current = g_instance;
  pthread_mutex_unlock(&g_createMutex);
  VELM_LOG(2, "VELM_WinDLL_DestroyInstance exit  instance_ref:%d", ref);
  if (ref != 0) CVELMEngineStat::GetInstance()->SetInstanceRef(ref, current);
  return 0;
}

int WinDLL_SetLogCallback(VelmLogCallbackFn callback) { return CVELMExtLog::SetCallback(callback); }

}  // extern "C"
