#pragma once
// Reference-counted objects of the UDT layer and the raw data units that carry packets between
// the room network layer and UDT.
//
// `VRefCountSafe`: count 1 at construction; `AddRef` answers the new count; `Release` answers 1
// when it deleted the object (the count reached 0), else 0. Counting is atomic.
//
// `UDTSendRawData` holds one encoded UDT packet (the network layer builds one for every media
// packet it hands the sender); `UDTRecvRawData` holds one reference to a decoded packet record
// (one for every data packet handed to the receiver) and reports size 0 and no bytes.
//
// Thread safety: counts from any thread; the bytes belong to whoever holds a reference and are
// not changed after the unit is handed over.

#include <atomic>
#include <cstdint>

#include "avbase/common/BIBuffer.h"

namespace morvane::av::udtns {

class VRefCount {};

class VRefCountSafe : public VRefCount {
 public:
  VRefCountSafe() = default;
  VRefCountSafe(const VRefCountSafe&) = delete;
  VRefCountSafe& operator=(const VRefCountSafe&) = delete;
  virtual ~VRefCountSafe() = default;

  virtual std::int32_t AddRef() { return m_nRef.fetch_add(1) + 1; }
  virtual std::int32_t Release() {
    if (m_nRef.fetch_sub(1) == 1) {
      delete this;
      return 1;
    }
    return 0;
  }
  virtual VRefCountSafe* GetObject() { return this; }
  virtual bool IsValid() { return true; }

  std::int32_t GetRefCountForTesting() const { return m_nRef.load(); }

 private:
  std::atomic<std::int32_t> m_nRef{1};
};

class IUDTRawData : public VRefCountSafe {
 public:
  virtual std::uint32_t GetSize() = 0;
  virtual const std::uint8_t* GetData() = 0;
};

class UDTSendRawData final : public IUDTRawData {
 public:
  UDTSendRawData() = default;
  UDTSendRawData(const std::uint8_t* data, std::uint32_t len) { m_buf.SetBuffer(data, len); }
  std::uint32_t GetSize() override { return m_buf.GetSize(); }
  const std::uint8_t* GetData() override { return m_buf.GetNativeBuf(); }
  CBIBuffer& Buffer() { return m_buf; }

 private:
  CBIBuffer m_buf;
};

class UDTRecvRawData final : public IUDTRawData {
 public:
  UDTRecvRawData() = default;
  ~UDTRecvRawData() override { SetPacket(nullptr); }
  std::uint32_t GetSize() override { return 0; }
  const std::uint8_t* GetData() override { return nullptr; }
  // Takes one reference of `packet` (releasing the one held before).
  void SetPacket(tag_pt_obj* packet) {
    if (packet != nullptr) packet->AddRef();
    if (m_pPacket != nullptr) m_pPacket->Release();
    m_pPacket = packet;
  }
  tag_pt_obj* GetPacket() const { return m_pPacket; }

 private:
  tag_pt_obj* m_pPacket = nullptr;
};

// Holds one reference of a `VRefCountSafe` object.
template <typename T>
class VRefPtr {
 public:
  VRefPtr() = default;
  // Takes over the caller's reference.
  explicit VRefPtr(T* adopted) : m_p(adopted) {}
  VRefPtr(const VRefPtr& o) : m_p(o.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  VRefPtr(VRefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  VRefPtr& operator=(VRefPtr o) noexcept {
    T* old = m_p;
    m_p = o.m_p;
    o.m_p = old;
    return *this;
  }
  ~VRefPtr() {
    if (m_p != nullptr) m_p->Release();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace morvane::av::udtns
