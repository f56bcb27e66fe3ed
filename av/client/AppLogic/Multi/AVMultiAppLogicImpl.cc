#include "av/client/AppLogic/Multi/AVMultiAppLogicImpl.h"

#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0x01_0x02.h"
#include "av/client/AppLogic/Multi/AVMultiAppCsCmd0xE0_0xE1.h"
#include "av/client/AppLogic/Multi/AVMultiAppNetworkImpl.h"
#include "av/client/IMChannel/IMChannel.h"
#include "av/client/Proxy/AVContextParts.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

AVMultiAppLogic* AVMultiAppLogic::Create(AVRoomMultiInfoImpl* info) {
  if (info == nullptr) return nullptr;
  return new AVMultiAppLogicImpl(info);
}

AVMultiAppLogicImpl::AVMultiAppLogicImpl(AVRoomMultiInfoImpl* info)
    : m_pRoomInfo(TryAddRef(info)), m_pChannel(new IMChannelHelp) {
  multi::app::Network::Create(m_pRoomInfo, &m_pNetwork);
}

AVMultiAppLogicImpl::~AVMultiAppLogicImpl() {
  if (m_pJob != nullptr) {
    m_pJob->DropCallback();
    m_pJob->Reset();
    m_pJob->Release();
  }
  delete m_pChannel;
  if (m_pRoomInfo != nullptr) m_pRoomInfo->Release();
  if (m_pNetwork != nullptr) m_pNetwork->Release();
}

bool AVMultiAppLogicImpl::EnterRoom(multi::app::EnterRoomCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (m_pJob != nullptr && m_pJob->IsInFlight()) return false;
  if (auto recorder =
          platform::ComponentRegistry::instance().get<AVNodeRecorder>(kAVNodeRecordName)) {
    recorder->RecordNodeInfo(10000, 10100, 0, 0);
  }
  auto* job = new multi::app::CsCmd0x01_0x02::Job;
  if (!job->Bind(m_pRoomInfo, m_pNetwork) || !job->EnterRoom(callback)) {
    job->DropCallback();
    job->Release();
    return false;
  }
  if (m_pJob != nullptr) {
    m_pJob->DropCallback();
    m_pJob->Reset();
    m_pJob->Release();
  }
  m_pJob = job;
  return true;
}

bool AVMultiAppLogicImpl::RedirectRoom(const std::vector<std::uint8_t>& authBuffer,
                                       multi::app::EnterRoomCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  if (m_pJob == nullptr) return false;
  return m_pJob->RedirectRoom(authBuffer, callback);
}

bool AVMultiAppLogicImpl::ChangeAuthority(std::uint64_t authBits, const std::string& authBuffer,
                                          multi::app::ChangeAuthorityCallback* callback) {
  AV_DCHECK_MAIN_THREAD();
  // The job lives in the object pool while in flight; this logic keeps no reference.
  auto* job = new multi::app::CsCmd0xE0_0xE1::Job;
  const bool sent = job->Bind(m_pRoomInfo, m_pNetwork) && job->Start(authBits, authBuffer, callback);
  job->Release();
  return sent;
}

}  // namespace morvane::av
