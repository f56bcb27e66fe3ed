#include "login/Tessel64_OstrelTranSdk.h"

#include <ctime>

#include "login/Tessel64_TesselPlatformInfo.h"
#include "login/TesselLog.h"

namespace gant {

namespace {
std::mutex& adapterFactoryMutex() {
  static std::mutex mu;
  return mu;
}
// Never destroyed: the login threads make adapters while the process exits.
TesselSocketAdapterFactory& adapterFactorySlot() {
  static auto* const factory = new TesselSocketAdapterFactory;
  return *factory;
}
}  // namespace

void setTesselSocketAdapterFactory(TesselSocketAdapterFactory factory) {
  std::lock_guard<std::mutex> lock(adapterFactoryMutex());
  adapterFactorySlot() = std::move(factory);
}

std::shared_ptr<Tessel64_SocketNetworkAdapter> makeTesselSocketAdapter(
    std::weak_ptr<Tessel64_SocketNetworkAdapterProtocol> delegate) {
  TesselSocketAdapterFactory factory;
  {
    std::lock_guard<std::mutex> lock(adapterFactoryMutex());
    factory = adapterFactorySlot();
  }
  if (!factory) {
    TESSEL_LOG(1, "no adapter can be made");
    return nullptr;
  }
  return factory(std::move(delegate));
}

std::uint32_t tesselServerTime() {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::time(nullptr)) +
                                    platform_info_shared().dwDiffTime());
}

std::shared_ptr<Tessel64_OstrelTranSdk> Tessel64_OstrelTranSdk::initWithTesselSdk(
    std::shared_ptr<void> sdk, std::weak_ptr<Tessel64_OstrelTranDelegate> delegate) {
  platform_info_shared();
  std::shared_ptr<Tessel64_OstrelTranSdk> self(
      new Tessel64_OstrelTranSdk(std::move(sdk), std::move(delegate)));
  self->transport_ = Tessel64_OstrelTransport::initTranWithClientVer(8001, 0, 1, self, self->mu_);
  return self;
}

Tessel64_OstrelTranSdk::Tessel64_OstrelTranSdk(std::shared_ptr<void> sdk,
                                               std::weak_ptr<Tessel64_OstrelTranDelegate> delegate)
    : mu_(std::make_shared<std::mutex>()),
      ostrelSdkHelper_(std::move(sdk)),
      tranDelegate_(std::move(delegate)) {}

Tessel64_OstrelTranSdk::~Tessel64_OstrelTranSdk() = default;

void Tessel64_OstrelTranSdk::setTranDelegate(std::weak_ptr<Tessel64_OstrelTranDelegate> delegate) {
  std::lock_guard<std::mutex> lock(*mu_);
  tranDelegate_ = std::move(delegate);
}

std::int32_t Tessel64_OstrelTranSdk::iInTranProcess() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return iInTranProcess_;
}

std::int32_t Tessel64_OstrelTranSdk::sendToTesselTran(std::uint32_t appid, std::uint32_t role,
                                                      const Bytes* data) {
  return send(appid, role, data, 0, 0);
}
std::int32_t Tessel64_OstrelTranSdk::sendToTesselTranECDH(std::uint32_t appid, std::uint32_t role,
                                                          const Bytes* data) {
  return send(appid, role, data, 0, 1);
}
std::int32_t Tessel64_OstrelTranSdk::sendToTesselTranHarl(std::uint32_t appid, std::uint32_t role,
                                                          const Bytes* data) {
  return send(appid, role, data, 3, 0);
}

std::int32_t Tessel64_OstrelTranSdk::returnTranValue(std::uint8_t transportResult) {
  switch (transportResult) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 5:
      return kNoConnection;
    default:
      return kTooLarge;
  }
}

std::int32_t Tessel64_OstrelTranSdk::send(std::uint32_t appid, std::uint32_t role,
                                          const Bytes* data, std::int32_t tranType,
                                          std::uint8_t isECDH) {
  {
    std::lock_guard<std::mutex> lock(*mu_);
    if (iInTranProcess_ == 1) {
      TESSEL_LOG(2, "Has in Tran Process, return error");
      return kInFlight;
    }
    if (data == nullptr || data->empty()) return kTooLarge;
    // InFlight before the hand-over: the reply may arrive before the transport returns.
    iInTranProcess_ = 1;
  }
  std::int32_t rc = transport_->sendToTesselTran(0, appid, role, tranType, nullptr, nullptr, *data,
                                                 tesselServerTime(), isECDH);
  std::int32_t result = returnTranValue(static_cast<std::uint8_t>(rc));
  if (result != 0) {
    std::lock_guard<std::mutex> lock(*mu_);
    iInTranProcess_ = 0;
  }
  return result;
}

bool Tessel64_OstrelTranSdk::resetTranProcess() {
  std::lock_guard<std::mutex> lock(*mu_);
  transport_->resetTransportLocked();
  iInTranProcess_ = 0;
  return true;
}

std::shared_ptr<Tessel64_OstrelTranDelegate> Tessel64_OstrelTranSdk::finish(const char* what) {
  std::lock_guard<std::mutex> lock(*mu_);
  if (iInTranProcess_ == 0) {
    TESSEL_LOG(3, "Has Not In tran process (%s)", what);
    return nullptr;
  }
  transport_->resetTransportLocked();
  iInTranProcess_ = 0;
  std::shared_ptr<Tessel64_OstrelTranDelegate> delegate = tranDelegate_.lock();
  // An absent delegate still ends the request; an empty record answers nothing.
  return delegate ? delegate : std::make_shared<Tessel64_OstrelTranDelegate>();
}

void Tessel64_OstrelTranSdk::tranSelfSuccess(Tessel64_OstrelTransport&, const Bytes& data) {
  std::shared_ptr<Tessel64_OstrelTranSdk> self = shared_from_this();
  auto delegate = finish("success");
  if (!delegate) return;
  if (delegate->tranSuccess_v2) {
    TESSEL_LOG(3, "tranSuccess_v2");
    delegate->tranSuccess_v2(*this, data);
  } else if (delegate->tranSuccessWithData) {
    TESSEL_LOG(3, "tranSuccessWithData");
    delegate->tranSuccessWithData(data);
  } else {
    TESSEL_LOG(2, "no tranSuccessWithData. tranDelegate %p", static_cast<void*>(delegate.get()));
  }
}

void Tessel64_OstrelTranSdk::tranSelfFailed(Tessel64_OstrelTransport&, std::int32_t code,
                                            const std::optional<std::string>& message) {
  std::shared_ptr<Tessel64_OstrelTranSdk> self = shared_from_this();
  auto delegate = finish("failure");
  if (!delegate) return;
  if (delegate->tranFailed_v2) {
    delegate->tranFailed_v2(*this, code, message);
  } else if (delegate->tranFailed_withMsg) {
    delegate->tranFailed_withMsg(code, message);
  }
}

void Tessel64_OstrelTranSdk::tranSelfFailedWithData(Tessel64_OstrelTransport&, std::int32_t code,
                                                    const Bytes& data) {
  std::shared_ptr<Tessel64_OstrelTranSdk> self = shared_from_this();
  auto delegate = finish("failure with data");
  if (!delegate) return;
  if (delegate->tranFailed_withData) {
    delegate->tranFailed_withData(code, data);
  } else {
    TESSEL_LOG(2, "no tranDelegate tranFailed:result withData:data");
  }
}

}  // namespace gant
