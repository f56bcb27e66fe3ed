/*
 * Forwards role configuration calls to the engine's two controls, which are looked up through a
 * weakly held context on each call and not cached. After initWithContext, a call checks any
 * optional arguments, resolves the native control and passes the values on. When that control
 * cannot be reached, calls that report a code return a nonzero one, and readers return an empty
 * text, zero or false. Only the cloud control tests its text for JSON before forwarding it.
 */
#include "av/client/SorelTorvelEngineCtrl.h"

#include <sstream>

#include "av/client/Proxy/AVContextProxy.h"
#include "av/client/Proxy/AVTorvelEngineCtrl.h"
#include "av/client/SorelContext.h"
#include "avbase/common/MainThreadTask.h"
#include "platform/Value.h"

namespace morvane::av {

// Role configurations come from the application (often from a server): the plain reader refuses
// malformed text and nesting past its depth limit as a value, never by throwing.
bool SorelIsJsonContainer(const std::string& json) {
  platform::Value root;
  if (!platform::Value::fromPlainJson(json, &root)) return false;
  return root.asMap() != nullptr || root.asList() != nullptr;
}

std::shared_ptr<SorelCloudTorvelEngineCtrlImpl> SorelCloudTorvelEngineCtrlImpl::initWithContext(
    const std::shared_ptr<SorelContextImpl>& context) {
  auto ctrl = std::make_shared<SorelCloudTorvelEngineCtrlImpl>();
  // Held weakly, so an application that keeps the control does not keep the context alive.
  ctrl->m_context = context;
  return ctrl;
}

// Returns a borrowed pointer, null once the context or its native side is gone. Use it within the
// call and do not store it.
AVCloudTorvelEngineCtrl* SorelCloudTorvelEngineCtrlImpl::native() const {
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  return ctx->nativeContext()->GetCloudTorvelEngineCtrl();
}

std::int32_t SorelCloudTorvelEngineCtrlImpl::setDefaultParam(
    const std::optional<std::string>& json) {
  AV_DCHECK_MAIN_THREAD();
  // The text is tested before the control is looked up, so bad text gives 1004 even without a
  // context. An empty object or array passes; a bare number does not.
  if (!json || json->empty() || !SorelIsJsonContainer(*json)) return 1004;
  AVCloudTorvelEngineCtrl* n = native();
  if (n == nullptr) return 1;
  return n->SetDefaultParam(*json);
}

std::shared_ptr<SorelCustomTorvelEngineCtrlImpl> SorelCustomTorvelEngineCtrlImpl::initWithContext(
    const std::shared_ptr<SorelContextImpl>& context) {
  auto ctrl = std::make_shared<SorelCustomTorvelEngineCtrlImpl>();
  ctrl->m_context = context;
  return ctrl;
}

AVCustomTorvelEngineCtrl* SorelCustomTorvelEngineCtrlImpl::native() const {
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return nullptr;
  return ctx->nativeContext()->GetCustomTorvelEngineCtrl();
}

std::int32_t SorelCustomTorvelEngineCtrlImpl::addParamByRole(
    const std::optional<std::string>& role, const std::optional<std::string>& json) {
  AV_DCHECK_MAIN_THREAD();
  if (!role || !json) return 1004;
  // Resolved step by step instead of through native(), so that a missing context (1101) and a
  // missing control (1) give different codes.
  auto ctx = m_context.lock();
  if (!ctx || ctx->nativeContext() == nullptr) return 1101;
  AVCustomTorvelEngineCtrl* n = ctx->nativeContext()->GetCustomTorvelEngineCtrl();
  if (n == nullptr) return 1;
  return n->AddParamByRole(*role, *json);
}

void SorelCustomTorvelEngineCtrlImpl::clear() {
  AV_DCHECK_MAIN_THREAD();
  if (AVCustomTorvelEngineCtrl* n = native()) n->Clear();
}

std::int32_t SorelCustomTorvelEngineCtrlImpl::getParamCount() {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  return n != nullptr ? n->GetParamCount() : 0;
}

std::string SorelCustomTorvelEngineCtrlImpl::getRoleByIndex(std::int32_t index) {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  return n != nullptr ? n->GetRoleByIndex(index) : std::string();
}

bool SorelCustomTorvelEngineCtrlImpl::hasRole(const std::optional<std::string>& role) {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  return role && n != nullptr && n->HasRole(*role);
}

std::string SorelCustomTorvelEngineCtrlImpl::getParamByRole(
    const std::optional<std::string>& role) {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  // An empty result can thus mean a missing role or control as well as an empty answer from the
  // engine.
  if (!role || n == nullptr) return std::string();
  return n->GetParamByRole(*role);
}

std::string SorelCustomTorvelEngineCtrlImpl::getDefaultRole() {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  return n != nullptr ? n->GetDefaultRole() : std::string();
}

std::int32_t SorelCustomTorvelEngineCtrlImpl::setDefaultRole(
    const std::optional<std::string>& role) {
  AV_DCHECK_MAIN_THREAD();
  AVCustomTorvelEngineCtrl* n = native();
  // A missing role shares code 1 with an unreachable control here, whereas addParamByRole answers
  // it with 1004.
  if (!role || n == nullptr) return 1;
  return n->SetDefaultRole(*role);
}

}  // namespace morvane::av
