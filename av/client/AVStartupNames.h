#pragma once
// Every service the audio/video stack, its engines and the facade's ports look up by name in
// `platform::ComponentRegistry`, with the interface each lookup asks for: the product's start-up
// (`registerOrletStartup`, then the facade's `initSdk`, which runs `registerAVStartup`) must
// leave each of them holding the product's class. The start-up wiring test walks this table and
// compares it with the registry: with every interface the linked code looks up (noted by each
// instance of `ComponentRegistry::get`), with the lookups start-up made and with what start-up
// registered. So a lookup of a new interface without its row here, or a row whose registration
// is missing from start-up, fails it.
//
// A row is AV_STARTUP_NAME(interface, name constant).

#include "MediaEngine/MediaEngine/MEAudioEngineEntry.h"
#include "MediaEngine/VideoCtrl/VideoPipelineFactory.h"
#include "MediaEngine/include/IAVReportCallback.h"
#include "MediaEngine/include/IMultiMediaEngine.h"
#include "MediaEngine/include/MEServices.h"
#include "av/client/AVAudioPorts.h"
#include "av/client/AVBeautySafeImpl.h"
#include "av/client/AVDevicePorts.h"
#include "av/client/Proxy/AVContextParts.h"
#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVEduExtend.h"
#include "av/client/Proxy/AVRelayPorts.h"
#include "av/client/Proxy/AVRoomPorts.h"
#include "av/client/Proxy/AVServices.h"
#include "av/client/SorelAppChannelMgr.h"
#include "av/client/SorelLog.h"
#include "av/client/context/AVConfigExtensionImpl.h"
#include "av/engine/Include/IAVGCsQualityStats.h"
#include "av/engine/Include/IAVNodeRecord.h"
#include "av/engine/Include/IAVNodeReportStats.h"
#include "av/engine/Include/IAVQualityReport.h"
#include "av/engine/Include/ICoreRoomLogic.h"
#include "av/engine/Include/IVideoQosStrategy.h"
#include "av/engine/Include/VELMInstance.h"
#include "libSpeechEngine/include/VELMEntry.h"
#include "platform/video/ScreenBackend.h"

#define AV_STARTUP_NAMES(AV_STARTUP_NAME)                                                          \
  /* the facade's relay ports */                                                                   \
  AV_STARTUP_NAME(morvane::av::AVRelayPorts, morvane::av::kAVRelayPortsName)                       \
  AV_STARTUP_NAME(morvane::av::AVRelayLogPorts, morvane::av::kAVRelayLogPortsName)                 \
  AV_STARTUP_NAME(morvane::av::AVRelayUserIdPresence, morvane::av::kAVRelayUserIdName)             \
  /* the object API */                                                                             \
  AV_STARTUP_NAME(morvane::av::AVContextProxyFactory, morvane::av::kAVContextProxyFactoryName)     \
  AV_STARTUP_NAME(morvane::av::SorelChannelFactory, morvane::av::kSorelORLETChannelName)           \
  AV_STARTUP_NAME(morvane::av::SorelChannelFactory, morvane::av::kSorelWendChannelName)            \
  AV_STARTUP_NAME(morvane::av::AVSdkVersion, morvane::av::kAVSdkVersionName)                       \
  AV_STARTUP_NAME(morvane::av::AVEngineLogWriter, morvane::av::kAVEngineLogWriterName)             \
  AV_STARTUP_NAME(morvane::av::AVContextExtendForEdu, morvane::av::kAVContextExtendForEduName)     \
  AV_STARTUP_NAME(morvane::av::AVRoomMultiExtendForEdu, morvane::av::kAVRoomMultiExtendForEduName) \
  AV_STARTUP_NAME(morvane::av::AVEndpointExtendForEdu, morvane::av::kAVEndpointExtendForEduName)   \
  AV_STARTUP_NAME(morvane::av::AVNodeRecorder, morvane::av::kAVNodeRecordName)                     \
  AV_STARTUP_NAME(morvane::av::IAVNodeRecord, morvane::av::kAVNodeRecordName)                      \
  AV_STARTUP_NAME(morvane::av::IAVReportCallback, morvane::av::kAVQualityReportName)               \
  AV_STARTUP_NAME(morvane::av::IAVRoomQualityReport, morvane::av::kAVQualityReportName)            \
  AV_STARTUP_NAME(morvane::av::AVNodeReport, morvane::av::kAVNodeReportName)                       \
  AV_STARTUP_NAME(morvane::av::IAVNodeReportStats, morvane::av::kAVNodeReportStatsName)            \
  AV_STARTUP_NAME(morvane::av::AVLocalConfigLevels, morvane::av::kAVLocalConfigLevelsName)         \
  AV_STARTUP_NAME(morvane::av::AVTwoSecondReport, morvane::av::kAVTwoSecondReportName)             \
  AV_STARTUP_NAME(morvane::av::AVQualityStatistics, morvane::av::kAVQualityStatisticsName)         \
  AV_STARTUP_NAME(morvane::av::AVQualityReportChannel, morvane::av::kAVQualityReportChannelName)   \
  AV_STARTUP_NAME(morvane::av::IAVGCsQualityStats, morvane::av::kAVGCsQualityStatsName)            \
  AV_STARTUP_NAME(morvane::av::AVContextParts, morvane::av::kAVContextPartsName)                   \
  AV_STARTUP_NAME(morvane::av::AVAudioContext, morvane::av::kAVAudioContextName)                   \
  AV_STARTUP_NAME(morvane::av::AVAudioOpFactory, morvane::av::kAVAudioOpFactoryName)               \
  AV_STARTUP_NAME(morvane::av::AVDeviceFactory, morvane::av::kAVDeviceFactoryName)                 \
  AV_STARTUP_NAME(morvane::av::AVDeviceContext, morvane::av::kAVDeviceContextName)                 \
  AV_STARTUP_NAME(morvane::av::AVDeviceQualityStatistics,                                          \
                  morvane::av::kAVDeviceQualityStatisticsName)                                     \
  AV_STARTUP_NAME(morvane::av::AVDeviceQualityReport, morvane::av::kAVDeviceQualityReportName)     \
  AV_STARTUP_NAME(morvane::av::AVVideoSourceFactory, morvane::av::kAVVideoSourceFactoryName)       \
  AV_STARTUP_NAME(morvane::av::AVBeautyFilterFactory, morvane::av::kAVBeautyFilterFactoryName)     \
  AV_STARTUP_NAME(morvane::av::AVMediaConfigProtocol, morvane::av::kAVMediaConfigProtocolName)     \
  AV_STARTUP_NAME(morvane::av::AVMediaConfigFlags, morvane::av::kAVMediaConfigFlagsName)           \
  AV_STARTUP_NAME(morvane::av::AVGSessionFactory, morvane::av::kAVGSessionFactoryName)             \
  /* the engines' factory ports and the audio engine's entries */                                  \
  AV_STARTUP_NAME(morvane::av::IAVGRoomLogicFactory, morvane::av::kAVGRoomLogicFactoryName)        \
  AV_STARTUP_NAME(morvane::av::IMultiMediaEngineFactory,                                           \
                  morvane::av::kMultiMediaEngineFactoryName)                                       \
  AV_STARTUP_NAME(morvane::av::IVideoQosStrategyFactory,                                           \
                  morvane::av::kVideoQosStrategyFactoryName)                                       \
  AV_STARTUP_NAME(morvane::av::AVHwCodecChoice, morvane::av::kAVHwCodecChoiceName)                 \
  AV_STARTUP_NAME(IVideoPipelineFactory, kVideoPipelineFactoryName)                                \
  AV_STARTUP_NAME(VELM_AACLIB_SDK::VelmEntryTable, VELM_AACLIB_SDK::kVelmEntryTableName)           \
  AV_STARTUP_NAME(IMEAudioEngineEntry, kMEAudioEngineEntryName)                                    \
  AV_STARTUP_NAME(morvane::av::IVELMEntry, morvane::av::kVELMEntryName)

// Looked up by the audio/video stack but registered by the client's main, before the SDK starts,
// on the Qt side (the screen share's grab under the setting's default name).
#define AV_CLIENT_MAIN_NAMES(AV_STARTUP_NAME) AV_STARTUP_NAME(platform::video::ScreenBackend, "qt")

// Looked up, and registered by nothing yet (none at present; a row here names an interface
// the product looks up whose absence its callers log and skip).
#define AV_STARTUP_UNREGISTERED_NAMES(AV_STARTUP_NAME)
