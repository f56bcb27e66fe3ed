/*
 * Builds reference-counted buffers for tests, drives a node with them and records the events nodes
 * send. Drive passes a buffer to ProcessInput and gathers the results through ProcessOutput.
 * Buffers returned here carry a reference that the caller must release, for which ReleaseAll
 * serves lists.
 */
#include "libVELM/tests/support/VelmFakes.h"

#include <algorithm>
#include <cstring>

namespace velm_test {

using namespace VELM_AACLIB_SDK;

CDatBuf* NewBuffer(int blockSize) {
  auto* buffer = new CDatBuf;
  buffer->AddRef();
  auto* block = new CDatBlk(blockSize);
  block->AddRef();
  buffer->SetPayload(block);
  // The local reference keeps the block alive across SetPayload; after this the block is left to
  // the buffer.
  block->Release();
  buffer->m_nLength = 0;
  return buffer;
}

CDatBuf* PacketBuffer(const std::string& bytes, std::uint64_t transportUid, std::int64_t timestamp,
                      std::int64_t mediaTime) {
  // Leaves at least 64 spare bytes and never allocates less than 4096: 100 bytes get 4096, 5000
  // get 5064.
  CDatBuf* b = NewBuffer(std::max(static_cast<int>(bytes.size()) + 64, 4096));
  std::memcpy(b->GetData(), bytes.data(), bytes.size());
  b->m_nLength = static_cast<std::int32_t>(bytes.size());
  b->m_llTimestamp = timestamp;
  b->m_llMediaTime = mediaTime;
  b->m_uFlags = DATBUF_FLAG_NET;
  // An id of 0 means none, so the flag stays off.
  if (transportUid != 0) {
    b->m_uFlags |= DATBUF_FLAG_USERID;
    b->m_uUserIdLow = static_cast<std::uint32_t>(transportUid);
    b->m_uUserIdHigh = static_cast<std::uint32_t>(transportUid >> 32);
  }
  return b;
}

std::string Bytes(const CDatBuf* buffer) {
  if (buffer == nullptr || buffer->GetData() == nullptr || buffer->m_nLength <= 0) return {};
  return std::string(reinterpret_cast<const char*>(buffer->GetData()),
                     static_cast<size_t>(buffer->m_nLength));
}

void ReleaseAll(std::vector<CDatBuf*>* buffers) {
  for (CDatBuf* b : *buffers) b->Release();
  // Emptying the list keeps a second call from releasing the same buffers again.
  buffers->clear();
}

int FakeNotify::GetOutputBuffer(int, CDatBuf** out) {
  if (refuseBuffers || out == nullptr) return -1;
  *out = NewBuffer(blockSize);
  return 0;
}

int FakeNotify::SendDownstreamEvent(int pin, int event, std::intptr_t data1, std::intptr_t) {
  Event e{pin, event, {}};
  // For event 2, data1 is the address of a window record, copied so that the entry does not depend
  // on the sender's memory. Other events keep an empty window.
  if (event == 2 && data1 != 0) e.window = *reinterpret_cast<const FecWindowEvent*>(data1);
  events.push_back(e);
  return 0;
}

int Fec3001Recorder::Handler(void* context, int event, void* data1, void*) {
  auto* self = static_cast<Fec3001Recorder*>(context);
  // data1 points to a pointer to the record, hence the extra dereference. Kind 0 has its 25 words
  // copied; other kinds keep just the pointer.
  const auto* record = *static_cast<FecEventRecord* const*>(data1);
  Entry e{record->kind, {}, record->pointer};
  if (record->kind == 0) {
    const auto* words = static_cast<const std::int32_t*>(record->pointer);
    e.words.assign(words, words + 25);
  }
  self->entries.push_back(e);
  return event == 3001 ? 0 : -1;
}

namespace {

// Without untilEmpty, collection ends at the first result other than SP_ENG_MORE_ITEMS; with it,
// the node is asked until it returns a code outside the three accepted ones. The buffer of that
// last call is released, not returned. The limit of 1000 stops a node that never runs dry.
std::vector<CDatBuf*> CollectOutputs(CParser& node, int outPin, bool untilEmpty) {
  std::vector<CDatBuf*> out;
  for (int guard = 0; guard < 1000; ++guard) {
    CDatBuf* b = NewBuffer();
    const int rc = node.ProcessOutput(outPin, b);
    if (rc != SP_ENG_OK && rc != SP_ENG_MORE_ITEMS && rc != SP_ENG_NO_MORE_ITEMS) {
      b->Release();
      break;
    }
    out.push_back(b);
    if (!untilEmpty && rc != SP_ENG_MORE_ITEMS) break;
  }
  return out;
}

}  // namespace

std::vector<CDatBuf*> Collect(CParser& node, int outPin) {
  return CollectOutputs(node, outPin, false);
}

std::vector<CDatBuf*> CollectAll(CParser& node, int outPin) {
  return CollectOutputs(node, outPin, true);
}

// Feeds pin 0 and leaves the caller's reference to the input alone. The result is stored before
// the early return, so a dropped or failed input can be told from one that gave no output.
std::vector<CDatBuf*> Drive(CParser& node, CDatBuf* in, int outPin, int* inputResult) {
  const int rc = node.ProcessInput(0, in);
  if (inputResult != nullptr) *inputResult = rc;
  if (rc == SP_ENG_INPUT_DROPPED || rc < 0) return {};
  return Collect(node, outPin);
}

}  // namespace velm_test
