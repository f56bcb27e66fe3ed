// The room logic's commands and settings: the kept command jobs (views, AV state, ban, options,
// administrators, OC, microphone data, share right, room connection), the member list's and the
// UDT settings, media sending and the figures it reads out.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MediaEngine/include/CNetTrafficStatistics.h"
#include "MediaEngine/include/LogWriter.h"
#include "av/engine/Common/AVGInsideParam.h"
#include "av/engine/Include/AVGEnvParam.h"
#include "av/engine/QualityStatistics/AVGQualityStatistics.h"
#include "av/engine/RoomLogic/AVGRoomLogic.h"
#include "av/engine/RoomLogic/ChangeAVAbility.h"
#include "av/engine/RoomLogic/Cs0x115_0x116.h"
#include "av/engine/RoomLogic/Cs0x15_0x16.h"
#include "av/engine/RoomLogic/Cs0x701_0x702/Cs0x701_0x702.h"
#include "av/engine/RoomLogic/Network/TLVCodec.h"
#include "av/engine/RoomLogic/RoomPBAcceptHandler.h"
#include "av/engine/RoomLogic/RoomPBRequestHandler.h"
#include "av/engine/RoomLogic/RoomPushFamilies.h"
#include "av/engine/RoomLogic/RoomQuitHandler.h"
#include "av/engine/RoomLogic/RoomRequestHandler.h"
#include "av/engine/RoomLogic/Sc0x23_0x24.h"
#include "avbase/arch/xpnet.h"
#include "avbase/arch/xpthread.h"
#include "avbase/common/RefCountObjectPool.h"
#include "platform/Clock.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

namespace {

constexpr const char* kCommandsModule = "CAVGRoomLogic";

// What an accepted share-right command leaves: the room logic's flag set to `held`. The flag is
// held weakly, since the completion may come after the room logic is gone.
std::function<void()> MarkShareRight(const std::shared_ptr<std::atomic<bool>>& right, bool held) {
  std::weak_ptr<std::atomic<bool>> flag = right;
  return [flag, held] {
    if (auto f = flag.lock()) f->store(held);
  };
}

}  // namespace

// ---- kept command jobs ----

template <typename TJob, typename TSend>
bool CAVGRoomLogic::SendThroughKeptJob(AVObjectPtr<TJob>& slot, TSend send) {
  return SendThroughKeptJob(slot, send, [] {});
}

template <typename TJob, typename TSend, typename TRemember>
bool CAVGRoomLogic::SendThroughKeptJob(AVObjectPtr<TJob>& slot, TSend send, TRemember remember) {
  AVObjectPtr<TJob> job;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    job = slot;
  }
  if (!job) {
    job.Adopt(new TJob);
    if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
      job->SetCsProcessor(processor.Get());
    }
    fresh = true;
  } else if (job->IsBusy()) {
    return false;
  }
  if (!fresh) remember();
  if (!send(job.Get())) return false;
  if (fresh) {
    remember();
    std::lock_guard<std::mutex> lock(m_linkMutex);
    slot = job;
  }
  return true;
}

template <typename TJob, typename TCallback>
bool CAVGRoomLogic::RemoveKeptJobCallback(AVObjectPtr<TJob>& slot, TCallback* callback) {
  AVObjectPtr<TJob> job;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    job = slot;
  }
  return job && job->DetachCallback(callback);
}

bool CAVGRoomLogic::RequestView(const tagAVGView* views, std::uint32_t count, std::uint32_t flags,
                                IAVGRequestViewCallback* callback) {
  return SendThroughKeptJob(
      m_pViewJob,
      [&](Cs0x13_0x14::CCsCmdJob* job) { return job->RequestView(views, count, flags, callback); },
      [&] { SaveRequestViewInfo(views, count, flags, callback); });
}

void CAVGRoomLogic::SaveRequestViewInfo(const tagAVGView* views, std::uint32_t count,
                                        std::uint32_t flags, IAVGRequestViewCallback* callback) {
  AVLOG(2, kCommandsModule, "Room Redirect SaveRequestViewInfo dwFlags[%u] dwCount[%u]", flags,
        count);
  ViewMemory memory;
  memory.callback.Assign(callback);
  for (std::uint32_t i = 0; views != nullptr && i < count; ++i) {
    tagRequestViewItem item;
    item.u64Uin = views[i].u64Uin;
    item.dwWidth = views[i].wWidth;
    item.dwHeight = views[i].wHeight;
    item.dwReserve = views[i].reserve;
    item.cView = views[i].cView;
    memory.items.push_back(item);
  }
  std::lock_guard<std::mutex> lock(m_linkMutex);
  std::swap(m_viewMemory[flags], memory);  // the replaced callback goes after the lock
}

std::vector<tagRequestViewInfo> CAVGRoomLogic::GetRequestViewInfo() {
  std::vector<tagRequestViewInfo> out;
  std::lock_guard<std::mutex> lock(m_linkMutex);
  for (const auto& [flags, memory] : m_viewMemory) {
    tagRequestViewInfo info;
    info.dwFlags = flags;
    info.items = memory.items;
    out.push_back(std::move(info));
  }
  return out;
}

bool CAVGRoomLogic::ChangeAVState(std::uint32_t state, IAVGChangeAVStateCallback* callback) {
  AVLOG(2, kCommandsModule, "CAVGRoomLogic::ChangeAVState %d", static_cast<int>(state));
  return SendThroughKeptJob(
      m_pAVStateJob,
      [&](Cs0x25_0x26::CCsCmdJob* job) { return job->ChangeAVState(state, callback); },
      [&] {
        AVObjectPtr<IAVGChangeAVStateCallback> kept(callback);
        std::lock_guard<std::mutex> lock(m_linkMutex);
        m_bAVStateAsked = true;
        m_dwAVState = state;
        std::swap(m_pAVStateCallback, kept);  // the replaced one goes after the lock
      });
}

bool CAVGRoomLogic::ChangeAVState_RemoveCallback(IAVGChangeAVStateCallback* callback) {
  return RemoveKeptJobCallback(m_pAVStateJob, callback);
}

bool CAVGRoomLogic::GetRequestedAVState(std::uint32_t* state,
                                        IAVGChangeAVStateCallback** callback) {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  if (state != nullptr) *state = m_dwAVState;
  if (callback != nullptr) {
    *callback = m_pAVStateCallback.Get();
    if (*callback != nullptr) (*callback)->AddRef();
  }
  return m_bAVStateAsked;
}

void CAVGRoomLogic::SetUserQuality(std::uint64_t tinyId, std::uint32_t first,
                                   std::uint32_t second) {
  m_roomStats.SetUserQuality(0, tinyId, first, second);
}

bool CAVGRoomLogic::RequestView_RemoveCallback(IAVGRequestViewCallback* callback) {
  return RemoveKeptJobCallback(m_pViewJob, callback);
}

void CAVGRoomLogic::SendEmbedCmd(std::uint16_t type, const std::uint8_t* data, std::uint32_t length,
                                 IAVEmbedCmdCallback* callback) {
  m_embedHandler.SendEmbedCmd(type, data, length, callback);
}

bool CAVGRoomLogic::Ban(std::uint64_t u64Uin, std::uint8_t eBanType, IAVGBanCallback* callback) {
  return SendThroughKeptJob(
      m_pBanJob, [&](Cs0x27_0x28::CCsCmdJob* job) { return job->Ban(u64Uin, eBanType, callback); });
}

bool CAVGRoomLogic::ModifyOption(std::uint8_t eSecurityFlag, std::uint8_t eVideoFlag,
                                 std::uint8_t eAudioFlag, IAVGModifyOptionCallback* callback) {
  return SendThroughKeptJob(m_pModifyOptionJob, [&](Cs0x2B_0x2C::CCsCmdJob* job) {
    return job->ModifyOption(eSecurityFlag, eVideoFlag, eAudioFlag, callback);
  });
}

bool CAVGRoomLogic::ModifyOption_RemoveCallback(IAVGModifyOptionCallback* callback) {
  return RemoveKeptJobCallback(m_pModifyOptionJob, callback);
}

bool CAVGRoomLogic::ModifyGAdmin(std::uint64_t u64Uin, std::uint8_t eType,
                                 IAVGModifyGAdminCallback* callback) {
  return SendThroughKeptJob(m_pModifyGAdminJob, [&](Cs0x71_0x72::CCsCmdJob* job) {
    return job->ModifyGAdmin(u64Uin, eType, callback);
  });
}

bool CAVGRoomLogic::ModifyGAdmin_RemoveCallback(IAVGModifyGAdminCallback* callback) {
  return RemoveKeptJobCallback(m_pModifyGAdminJob, callback);
}

void CAVGRoomLogic::CsSink_OnOCEvent(std::uint8_t cOper, std::uint32_t v1, std::uint16_t v2,
                                     std::uint32_t v3, std::uint16_t v4) {
  SendThroughKeptJob(m_pOCJob,
                     [&](Cs0x51_0x52::CCsCmdJob* job) { return job->Send(cOper, v1, v2, v3, v4); });
}

bool CAVGRoomLogic::MicGetData(bool kind1, bool kind2, bool kind3, bool kind4, bool kind5,
                               IAVMicGetDataCallback* callback) {
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    m_micHolder.SetCsProcessor(processor.Get());
  }
  return m_micHolder.GetMicData(kind1, kind2, kind3, kind4, kind5, callback);
}

bool CAVGRoomLogic::MicSetData(std::uint32_t flags, IAVMicChangeDataCallback* callback,
                               const tagMicSetRecord& record) {
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    m_micHolder.SetCsProcessor(processor.Get());
  }
  return m_micHolder.SetMicData(flags, nullptr, record, callback);
}

// ---- simple operations ----

std::uint32_t CAVGRoomLogic::GetRoomID() { return m_pRoomInfo->dwRoomID; }

std::uint64_t CAVGRoomLogic::GetRoomKey() {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  if (!m_bRoomKeyCached) {
    m_ddwRoomKey = (std::uint64_t{m_pRoomInfo->dwInstance} << 32) | m_pRoomInfo->dwRoomID;
    m_bRoomKeyCached = true;
  }
  return m_ddwRoomKey;
}

void CAVGRoomLogic::SetGroupID(std::uint32_t groupId) {
  m_pRoomInfo->dwGroupID = groupId;
  AVLOG(2, kCommandsModule, "SetGroupID: %d", static_cast<int>(groupId));
}

bool CAVGRoomLogic::SetUserListParam(std::uint32_t intervalMs, std::uint32_t failLimit) {
  m_pUserInfoMgr->SetFailLimit(failLimit);
  if (intervalMs != 0) {
    m_pUserInfoMgr->StartFetchAllTimer(intervalMs);
  } else {
    m_pUserInfoMgr->KillFetchAllTimer();
  }
  return true;
}

bool CAVGRoomLogic::DoFetchAll() { return m_pUserInfoMgr->DoFetchAll(); }
std::uint32_t CAVGRoomLogic::GetUserCount() { return m_pUserInfoMgr->GetUserCount(); }
std::uint32_t CAVGRoomLogic::GetMediaUserCount() { return m_pUserInfoMgr->GetMediaUserCount(); }
bool CAVGRoomLogic::GetUserList(bi_array** out) { return m_pUserInfoMgr->GetUserList(out); }
bool CAVGRoomLogic::GetMediaUserList(bi_array** out) {
  return m_pUserInfoMgr->GetMediaUserList(out);
}
bool CAVGRoomLogic::GetUserInfo(std::uint64_t uin, tagAVGUserInfo** out) {
  return m_pUserInfoMgr->GetUserInfo(uin, out);
}

void CAVGRoomLogic::CreateFetchJob(Cs0x0B_0x0C::CCsCmdJob** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (GetRoomState() != 3) return;
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  auto* job = new Cs0x0B_0x0C::CCsCmdJob;
  if (processor) job->SetCsProcessor(processor.Get());
  *out = job;
}

void CAVGRoomLogic::SetHelloTimeout(std::uint32_t seconds) { m_dwHelloTimeoutMs = seconds * 1000; }

bool CAVGRoomLogic::SetUDTParam(const tagSpeciUDTParam* param) {
  if (param == nullptr) return true;
  AVObjectPtr<ICoreCsProcessor> processor;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (!m_pUDTParam) m_pUDTParam = std::make_unique<tagSpeciUDTParam>();
    *m_pUDTParam = *param;
    processor = m_pCsProcessor;
  }
  // Only a flag above 0 enables UDT: -1 is a configuration without the setting.
  if (param->dwFlag <= 0) return true;
  if (!processor) {
    AVLOG(2, kCommandsModule, "RoomLogic: m_pCsProcessor is still NULL!");
    return true;
  }
  EnableUDTFromParam(processor.Get());
  return true;
}

bool CAVGRoomLogic::FillUDTLimit(tagAVGAbilityOption* target) {
  if (target == nullptr) return false;
  tagSpeciUDTParam copy;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (!m_pUDTParam) return false;
    copy = *m_pUDTParam;
  }
  copy.dwSwitch = 1;  // word 11: the fill mark
  if (!target->pSpeciUDT) target->pSpeciUDT = std::make_unique<tagSpeciUDTParam>();
  *target->pSpeciUDT = copy;
  AVLOG(2, kCommandsModule,
        "FillUDTSpeciLimit Sendq:%d MinResend:%d MaxResend:%d Rtt:%d Reget1:%d Reget2:%d "
        "Timeout:%d Recvq:%d Flag:%d ResendCnt:%d TimerResendCnt:%d",
        copy.dwSendq, copy.dwMinResend, copy.dwMaxResend, copy.dwRtt, copy.dwReget1, copy.dwReget2,
        copy.dwTimeout, copy.dwRecvq, copy.dwFlag, copy.dwResendCnt, copy.dwTimerResendCnt);
  return true;
}

std::uint32_t CAVGRoomLogic::GetUDTVersion() {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  return m_dwUDTVersion;
}

void CAVGRoomLogic::OnReceiveUDTParamPb(const tagNetControlParam* net) {
  if (net == nullptr) return;
  std::unique_ptr<tagSpeciUDTParam> record;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    if (m_pUDTParam) record = std::make_unique<tagSpeciUDTParam>(*m_pUDTParam);
  }
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  if (ApplyNetControl(net, record.get(), processor.Get(), GetUDTVersion())) m_bUDTStarted = true;
  std::lock_guard<std::mutex> lock(m_statMutex);
  m_helloStat.cUDTEnable = net->Enable;
  m_helloStat.dwUDTSendQueue = net->sendq;
  m_helloStat.dwUDTRecvQueue = net->recvq;
  m_helloStat.dwUDTMode = net->Mode;
}

bool CAVGRoomLogic::SetCustomData(const std::uint64_t* value) {
  if (value == nullptr) return true;
  std::lock_guard<std::mutex> lock(m_customMutex);
  m_ullCustomData = *value;
  m_bCustomPending = true;
  return true;
}

bool CAVGRoomLogic::SendStream(const std::uint8_t* data, std::uint32_t length, std::uint32_t,
                               std::uint8_t kind, std::uint32_t) {
  if (GetRoomState() != 3 || data == nullptr || length == 0) return false;
  m_dwPeriodSendPkgs.fetch_add(1);
  m_dwPeriodSendBytes.fetch_add(length);
  m_roomStats.CountSend(kind, length);
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  if (!processor) return false;
  const std::uint8_t subType = GetUDTVersion() == 2 ? kind : 0;
  if (kind == 1) {
    std::unique_lock<std::mutex> lock(m_customMutex);
    if (m_bCustomPending) {
      CTLVCodec ext;
      ext.PutTLVUInt64(kTLVTypeMelvarStamp, m_ullCustomData);
      const bool sent = processor->SendStream(data, length, &ext, subType);
      AVLOG(3, kCommandsModule, "fillCustomData data = %lld",
            static_cast<long long>(m_ullCustomData));
      m_bCustomPending = false;
      return sent;
    }
  }
  return processor->SendStream(data, length, nullptr, subType);
}

bool CAVGRoomLogic::SendVideoFastCtrl(const tagVideoFastCtrl& record) {
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  // A refused send is the caller's to know (the job released itself).
  const bool sent = processor && Cs0x701_0x702::SendVideoFastCtrl(processor.Get(), record);
  AVLOG(2, kCommandsModule, sent ? "SendVideoFastCtrl send!" : "SendVideoFastCtrl refused");
  return sent;
}

void CAVGRoomLogic::SetUDTVersion(std::uint32_t version) {
  AVObjectPtr<ICoreCsProcessor> processor;
  {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_dwUDTVersion = version;
    processor = m_pCsProcessor;
  }
  if (processor) processor->EnableUDT_V2(version > 0);
}

bool CAVGRoomLogic::RequestShareRight(std::uint32_t type, IAVGRequestShareRightCallback* callback) {
  return SendThroughKeptJob(m_pShareRequestJob, [&](Cs0x7B_0x7C::CCsCmdJob* job) {
    job->onAccepted = MarkShareRight(m_pShareRight, true);
    return job->RequestShareRight(type, callback);
  });
}

bool CAVGRoomLogic::ConnRoom(std::uint32_t relationId, std::uint64_t tinyId, const tag_bi_buf& auth,
                             IAVGCsCmdCallback* callback) {
  AVLOG(1, "CmdCode", "CAVGRoomLogic::ConnRoom %d", static_cast<int>(relationId));
  if (auth.m_pData == nullptr || auth.m_uLength == 0) return false;
  return SendThroughKeptJob(m_pConnRoomJob, [&](Cs0x209_0x20A::CCsCmdJob* job) {
    return job->ConnRoom(relationId, tinyId, auth, callback);
  });
}

bool CAVGRoomLogic::CancelConnRoom(IAVGCsCmdCallback* callback) {
  return SendThroughKeptJob(m_pCancelConnJob, [&](Cs0x20B_0x20C::CCsCmdJob* job) {
    return job->CancelConnRoom(callback);
  });
}

bool CAVGRoomLogic::ReleaseShareRight(std::uint32_t type, IAVGReleaseShareRightCallback* callback) {
  return SendThroughKeptJob(m_pShareReleaseJob, [&](Cs0x7D_0x7E::CCsCmdJob* job) {
    job->onAccepted = MarkShareRight(m_pShareRight, false);
    return job->ReleaseShareRight(type, callback);
  });
}

void CAVGRoomLogic::SetApnType(std::uint32_t kind) {
  std::int32_t type = 0;
  switch (kind) {
    case 2:
      type = 1;
      break;
    case 3:
      type = 10;
      break;
    case 4:
      type = 5;
      break;
    case 5:
      type = 12;
      break;
    default:
      type = 0;
      break;
  }
  AVLOG(2, kCommandsModule, "SetNetType: avgNettype = %d", type);
  if (CNetTrafficStatistics* traffic = CNetTrafficStatistics::Instance()) traffic->SetApnType(type);
}

void CAVGRoomLogic::GetConnectInfo(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c,
                                   std::uint8_t* d) {
  std::uint8_t record[4] = {0, 0, 0, 0};
  GetCsConnectRecord(record);
  if (a != nullptr) *a = record[0];
  if (b != nullptr) *b = record[1];
  if (c != nullptr) *c = record[2];
  if (d != nullptr) *d = record[3];
}

std::int32_t CAVGRoomLogic::GetRoomEventData(std::uint32_t kind, std::uint32_t, void* out) {
  if (out == nullptr) return 1;
  if (kind == 1) {
    std::lock_guard<std::mutex> lock(m_linkMutex);
    std::memcpy(out, &m_eventAddress, sizeof m_eventAddress);
  }
  return 0;
}

bool CAVGRoomLogic::HasUDT() {
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  return processor && (processor->HasUDTRecv() || processor->HasUDTSend());
}

bool CAVGRoomLogic::GetLocalAddress(std::uint32_t* ip, std::uint16_t* port) {
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    return processor->GetLocalAddress(ip, port);
  }
  if (ip != nullptr) *ip = 0;
  if (port != nullptr) *port = 0;
  return false;
}

bool CAVGRoomLogic::GetNetStat(tagAVGNetStat* out) {
  tagAVGRoomStat stat;
  if (out == nullptr || !GetRoomStat(&stat)) return false;
  *out = tagAVGNetStat();
  out->dwServerIP = xpnet_ntohl(stat.dwServerIP);
  out->wServerPort = stat.wServerPort;
  out->cTCP = stat.cServerTCP;
  out->dwSendRate = stat.dwSendRate;
  out->dwSendPacketRate = stat.dwSendPacketRate;
  out->wSendLossRate = stat.wUpLoss;
  out->wSendLossModel = stat.wReplyValue2;
  out->dwRecvRate = stat.dwRecvRate;
  out->wRecvLossRate = stat.wDownLoss;
  out->wRecvLossModel = stat.wRecvLossAvg;
  out->dwRTT = stat.dwRTT;
  return true;
}

bool CAVGRoomLogic::GetNetQualityParam(tagAVGNetQualityParam* out) {
  tagAVGRoomStat stat;
  if (out == nullptr || !GetRoomStat(&stat)) return false;
  *out = tagAVGNetQualityParam();
  out->wCpuRateApp = stat.wExeCpuRate;
  out->wCpuRateSys = stat.wSysCpuRate;
  out->dwKbpsSend = stat.dwSendRate;
  out->wLossRateSend = stat.wUpLoss;
  out->dwPacketSend = stat.dwSendPacketRate;
  out->dwKbpsRecv = stat.dwRecvRate;
  out->wLossRateRecv = stat.wDownLoss;
  // Counters of at most 9999 are losses in hundredths of a percent; larger ones are not.
  if (stat.cHasUDTSend != 0 && stat.wUDTSendInfo1 <= 9999)
    out->wLossRateSendUDT = stat.wUDTSendInfo1;
  if (stat.cHasUDTRecv != 0 && stat.wUDTRecvInfo1 <= 9999)
    out->wLossRateRecvUDT = stat.wUDTRecvInfo1;
  out->dwUDTUnsend = stat.dwUnsendTick;
  out->dwInterfaceIP = xpnet_ntohl(stat.dwServerIP);
  out->wInterfacePort = stat.wServerPort;
  out->cTCP = stat.cServerTCP;
  std::uint32_t localIp = 0;
  std::uint16_t localPort = 0;
  if (GetLocalAddress(&localIp, &localPort)) out->dwClientIP = xpnet_ntohl(localIp);
  out->dwRTT = stat.dwRTT;
  out->cUDTEnable = stat.cHasUDTSend != 0 || stat.cHasUDTRecv != 0 ? 1 : 0;

  tagAVGQualityStatAll quality;
  GetQualityStat(&quality);
  const tagAVGQualityStat& q = quality.stat;
  out->ddwTickBegin = q.ddwTickBegin;
  out->ddwTickEnd = q.ddwTickEnd;
  auto word = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min(v, 0xFFFFu)); };
  out->wSendMode = word(q.dwUDTMode);
  out->wRecvMode = word(q.dwUDTMode);
  out->wSendQueue = word(q.dwUDTSendQueue);
  out->wRecvQueue = word(q.dwUDTRecvQueue);
  out->dwVideoSendLossRate = q.wUpLoss;
  out->encodeViews.reserve(quality.videoStreams.size());
  for (const tagAVGQualityVideoStream& v : quality.videoStreams) {
    out->encodeViews.push_back(
        {v.dwStreamType, v.dwWidth, v.dwHeight, v.dwEncFps, v.dwEncBr, v.dwHwEncState});
  }
  out->decodeViews.reserve(quality.recvStreams.size());
  for (std::size_t i = 0; i < quality.recvStreams.size(); ++i) {
    const tagAVGQualityRecvStream& r = quality.recvStreams[i];
    tagAVGNetDecodeView d;
    d.ddwUin = r.ddwUin;
    d.dwViewType = r.dwStreamType;
    d.dwWidth = r.dwWidth;
    d.dwHeight = r.dwHeight;
    d.dwFps = r.dwRecvFps;
    d.dwBitrate = r.dwRecvBr;
    d.dwJitter = r.dwJitter;
    // The share received is 0 both for everything lost and for nothing expected.
    if (r.dwExpected != 0 && i < quality.recvShares.size()) {
      d.fLossRate = (1.0f - quality.recvShares[i].fRecvShare) * 100.0f;
    }
    out->decodeViews.push_back(d);
  }
  return true;
}

std::uint32_t CAVGRoomLogic::GetAccessType() {
  std::lock_guard<std::mutex> lock(m_linkMutex);
  return m_pRequestOption ? m_pRequestOption->stGeneral.cPeer : 0;
}

void CAVGRoomLogic::ClearRecvChn(std::uint64_t uin, std::uint32_t selector) {
  if (AVObjectPtr<ICoreCsProcessor> processor = GetProcessor()) {
    processor->ClearRecvChn(uin, selector);
  }
}

bool CAVGRoomLogic::SendScPushReply(tagScPushPacketRecv* push, tagScPushDataReply* reply) {
  AVObjectPtr<ICoreCsProcessor> processor = GetProcessor();
  return processor && processor->SendScPushReply(push, reply, nullptr);
}

}  // namespace morvane::av
