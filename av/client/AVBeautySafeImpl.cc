/*
 * Forwards each beauty call to one of three filters, which the constructor obtains once from the
 * registered factory. A filter that was not obtained stays null for the life of the front, even if
 * a factory is registered later, and its calls then do nothing. Callers are expected to initialise
 * a filter and set its level before processing; the order is not checked here.
 */
#include "av/client/AVBeautySafeImpl.h"

#include "MediaEngine/include/LogWriter.h"
#include "platform/ComponentRegistry.h"

namespace morvane::av {

bool AVBeautySafeImpl::Create(AVBeautySafeImpl** out) {
  if (out == nullptr) return false;
  *out = new AVBeautySafeImpl;
  return true;
}

AVBeautySafeImpl::AVBeautySafeImpl() {
  AVLOG(1, "unnamed", "AVBeautySafeImpl::AVBeautySafeImpl");
  auto factory = platform::ComponentRegistry::instance().get<AVBeautyFilterFactory>(
      kAVBeautyFilterFactoryName);
  if (!factory) return;
  // The front owns the filters, so the factory pointer can be dropped when the constructor ends.
  m_narrow = factory->CreateNarrowFrameFilter();
  m_skin = factory->CreateSkinFilter();
  m_wide = factory->CreateWideFrameFilter();
}

AVBeautySafeImpl::~AVBeautySafeImpl() {
  AVLOG(1, "unnamed", "AVBeautySafeImpl::~AVBeautySafeImpl");
}

void AVBeautySafeImpl::InitNarrowFrameBeauty(std::int32_t width, std::int32_t height) {
  // Construction does not bind the checker, so a front may be created on the main thread and then
  // used on the capture queue.
  LANTREL_DCHECK_ON(m_thread);
  if (m_narrow) m_narrow->Init(width, height);
}
void AVBeautySafeImpl::SetNarrowFrameBeautyLevel(std::int32_t level) {
  LANTREL_DCHECK_ON(m_thread);
  if (m_narrow) m_narrow->SetLevel(level);
}
bool AVBeautySafeImpl::ProcessNarrowFrameBeauty(std::uint8_t* frame, std::int32_t mode) {
  LANTREL_DCHECK_ON(m_thread);
  return m_narrow ? m_narrow->Process(frame, mode) : false;
}
void AVBeautySafeImpl::InitWideFrameBeauty(std::int32_t width, std::int32_t height) {
  LANTREL_DCHECK_ON(m_thread);
  if (m_wide) m_wide->Init(width, height);
}
void AVBeautySafeImpl::SetWideFrameBeautyLevel(std::int32_t level) {
  LANTREL_DCHECK_ON(m_thread);
  if (m_wide) m_wide->SetLevel(level);
}
bool AVBeautySafeImpl::ProcessWideFrameBeauty(std::uint8_t* frame) {
  LANTREL_DCHECK_ON(m_thread);
  // This front offers no mode for wide frames, so the shared interface gets a fixed 0.
  return m_wide ? m_wide->Process(frame, 0) : false;
}
void AVBeautySafeImpl::InitSkinBeauty(std::int32_t width, std::int32_t height) {
  LANTREL_DCHECK_ON(m_thread);
  if (m_skin) m_skin->Init(width, height);
}
float AVBeautySafeImpl::SetSkinBeautyLevel(std::int32_t level, float brightness) {
  LANTREL_DCHECK_ON(m_thread);
  // The fallback gives the same answer as the registered tone filter, which also returns its
  // argument.
  return m_skin ? m_skin->SkinBeautySetLevel(level, brightness) : brightness;
}
bool AVBeautySafeImpl::ProcessSkinBeauty(std::uint8_t* frame) {
  LANTREL_DCHECK_ON(m_thread);
  return m_skin ? m_skin->SkinBeautyProcess(frame) : false;
}
bool AVBeautySafeImpl::ProcessSkinTone(std::uint8_t* frame) {
  LANTREL_DCHECK_ON(m_thread);
  return m_skin ? m_skin->ToneProcess(frame) : false;
}

}  // namespace morvane::av
