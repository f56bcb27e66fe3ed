/*
 * Implements a tagged value tree: m_type says which member of the m_value union is live, and that
 * member owns heap text or a map of child values when the kind is string or object. Accessors test
 * the kind through Expect, which logs a mismatch and lets the caller decide whether to stop or
 * carry on. Integer-indexed calls turn the index into a name and hand over to the string forms.
 * Copying recurses through CopyFrom and release through Free, so two values never share a payload.
 */
#include "av/client/Config/AVConfigValue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MediaEngine/include/LogWriter.h"

namespace morvane::av {

namespace {

constexpr char kOpAssert[] = "operator[] type error";
constexpr char kObjectAssert[] = "type != AVConfigValueType_Object";

void AssertLine(const char* op, const char* text) {
  if (LogWriter* writer = LogWriter::Current()) {
    writer->Write(1, "Client", __FILE__, __LINE__, op, "AV_ASSERT %s", text);
  }
}

// The longest result, "index-2147483648", takes 17 bytes with its NUL, so 24 is enough for a
// 32-bit int.
std::string IndexName(int index) {
  char name[24];
  std::snprintf(name, sizeof name, "index%d", index);
  return name;
}

// calloc zeroes the extra byte, which becomes the terminator; n == 0 gives a one-byte empty
// string. The block must be released with std::free, as Free does. A failed allocation returns
// null, which AsString and CopyFrom read as empty text.
char* CopyText(const char* text, std::size_t n) {
  char* block = static_cast<char*>(std::calloc(n + 1, 1));
  if (block != nullptr && n != 0) std::memcpy(block, text, n);
  return block;
}

}  // namespace

const AVConfigValue& AVConfigValue::s_nullValue = *new AVConfigValue;
// The argument's type picks the constructor here and below: 0 gives int32, 0.0 double, false
// boolean, and an enum constant the constructor by kind.
const AVConfigValue& AVConfigValue::s_zeroInt32 = *new AVConfigValue(0);
const AVConfigValue& AVConfigValue::s_zeroDouble = *new AVConfigValue(0.0);
const AVConfigValue& AVConfigValue::s_falseBoolean = *new AVConfigValue(false);
const AVConfigValue& AVConfigValue::s_emptyString = *new AVConfigValue(std::string());
const AVConfigValue& AVConfigValue::s_emptyObject = *new AVConfigValue(AVConfigValueType_Object);

// Builds the empty value of a kind. An unlisted kind stays null, and Int32 needs no write because
// the payload word already starts at 0.
AVConfigValue::AVConfigValue(AVConfigValueType kind) {
  switch (kind) {
    case AVConfigValueType_Boolean:
      m_type = kind;
      m_value.flag = false;
      break;
    case AVConfigValueType_String:
      m_type = kind;
      m_value.text = CopyText("", 0);
      break;
    case AVConfigValueType_Int32:
      m_type = kind;
      break;
    case AVConfigValueType_Double:
      m_type = kind;
      m_value.f64 = 0.0;
      break;
    case AVConfigValueType_Object:
      m_type = kind;
      m_value.members = new Members;
      break;
    default:
      break;
  }
}

AVConfigValue::AVConfigValue(bool value) : m_type(AVConfigValueType_Boolean) {
  m_value.flag = value;
}

AVConfigValue::AVConfigValue(int value) : m_type(AVConfigValueType_Int32) { m_value.i32 = value; }

AVConfigValue::AVConfigValue(double value) : m_type(AVConfigValueType_Double) {
  m_value.f64 = value;
}

AVConfigValue::AVConfigValue(const std::string& value) : m_type(AVConfigValueType_String) {
  m_value.text = CopyText(value.data(), value.size());
}

AVConfigValue::AVConfigValue(const AVConfigValue& other) { CopyFrom(other); }

AVConfigValue& AVConfigValue::operator=(const AVConfigValue& other) {
  if (this == &other) return *this;
  // The source may live inside this tree: copy it before freeing.
  AVConfigValue copy(other);
  // By now `copy` owns a full duplicate, so the old tree can go; its payload is then moved over
  // without a second copy.
  Free();
  m_type = copy.m_type;
  m_value = copy.m_value;
  // The payload now belongs to this value: leaving `copy` null keeps its destructor from freeing
  // it.
  copy.m_type = AVConfigValueType_Null;
  copy.m_value.raw = 0;
  return *this;
}

AVConfigValue::~AVConfigValue() { Free(); }

// Deleting the map runs the destructor of each child, which releases the whole subtree. The value
// ends as null, so a repeated call frees nothing.
void AVConfigValue::Free() {
  if (m_type == AVConfigValueType_String) std::free(m_value.text);
  if (m_type == AVConfigValueType_Object) delete m_value.members;
  m_type = AVConfigValueType_Null;
  m_value.raw = 0;
}

// Overwrites the payload without freeing it, so it may only run on a value that owns nothing, such
// as one under construction.
void AVConfigValue::CopyFrom(const AVConfigValue& other) {
  m_type = other.m_type;
  m_value.raw = 0;
  switch (other.m_type) {
    case AVConfigValueType_String: {
      const char* t = other.m_value.text != nullptr ? other.m_value.text : "";
      m_value.text = CopyText(t, std::strlen(t));
      break;
    }
    case AVConfigValueType_Object:
      // The map's copy constructor copies each child through AVConfigValue's own, which leads back
      // here for nested objects.
      m_value.members = new Members(*other.m_value.members);
      break;
    default:
      m_value.raw = other.m_value.raw;
      break;
  }
}

bool AVConfigValue::Expect(AVConfigValueType kind, const char* op, const char* text) const {
  if (m_type == kind) return true;
  AssertLine(op, text);
  return false;
}

// Reinterprets the leading bytes of the payload word, without numeric conversion: an int32 1 read
// as double is a tiny denormal, not 1.0.
template <typename T>
T AVConfigValue::PayloadAs() const {
  // A string or object payload is a pointer: its bits are no number, read 0.
  if (m_type == AVConfigValueType_String || m_type == AVConfigValueType_Object) return T{};
  T out;
  std::memcpy(&out, &m_value.raw, sizeof out);
  return out;
}

bool AVConfigValue::AsBoolean() const {
  Expect(AVConfigValueType_Boolean, "AsBoolean", "type != AVConfigValueType_Boolean");
  // Read as a byte because a bool holding anything but 0 or 1 would be undefined behaviour; on a
  // little-endian machine int32 256 reads false, its low byte being 0.
  return PayloadAs<std::uint8_t>() != 0;
}

std::string AVConfigValue::AsString() const {
  if (!Expect(AVConfigValueType_String, "AsString", "type != AVConfigValueType_String")) {
    return std::string();
  }
  return m_value.text != nullptr ? std::string(m_value.text) : std::string();
}

std::int32_t AVConfigValue::AsInt32() const {
  Expect(AVConfigValueType_Int32, "AsInt32", "type != AVConfigValueType_Int32");
  return PayloadAs<std::int32_t>();
}

double AVConfigValue::AsDouble() const {
  Expect(AVConfigValueType_Double, "AsDouble", "type != AVConfigValueType_Double");
  return PayloadAs<double>();
}

std::vector<std::string> AVConfigValue::GetMembers() const {
  std::vector<std::string> names;
  if (!Expect(AVConfigValueType_Object, "GetMembers", kObjectAssert)) return names;
  names.reserve(m_value.members->size());
  // Names come in map order, so a list of eleven gives "index0", "index1", "index10", "index2";
  // walk by index where list order matters.
  for (const auto& [name, value] : *m_value.members) names.push_back(name);
  return names;
}

bool AVConfigValue::IsMember(const std::string& name) const {
  if (!Expect(AVConfigValueType_Object, "IsMember", kObjectAssert)) return false;
  return m_value.members->count(name) != 0;
}

bool AVConfigValue::IsMember(int index) const {
  if (!Expect(AVConfigValueType_Object, "IsMember", kObjectAssert)) return false;
  return IsMember(IndexName(index));
}

void AVConfigValue::RemoveMember(const std::string& name) {
  if (!Expect(AVConfigValueType_Object, "RemoveMember", kObjectAssert)) return;
  m_value.members->erase(name);
}

void AVConfigValue::RemoveMember(int index) {
  if (!Expect(AVConfigValueType_Object, "RemoveMember", kObjectAssert)) return;
  RemoveMember(IndexName(index));
}

void AVConfigValue::SetMember(const std::string& name, const AVConfigValue& value) {
  // A null value becomes an object through operator[]; another kind is left alone.
  if (!Expect(AVConfigValueType_Object, "SetMember", kObjectAssert) &&
      m_type != AVConfigValueType_Null) {
    return;
  }
  // Taken before operator[] changes this value: in v.SetMember("a", v) the stored copy must not
  // contain the new "a".
  AVConfigValue copy(value);
  (*this)[name] = copy;
}

void AVConfigValue::SetMember(int index, const AVConfigValue& value) {
  // Only logs: a null value has to reach the string form, which makes it an object. A wrong kind
  // is therefore logged twice.
  Expect(AVConfigValueType_Object, "SetMember", kObjectAssert);
  SetMember(IndexName(index), value);
}

// An absent member and a stored null look the same to the caller; IsMember tells them apart.
AVConfigValue AVConfigValue::GetMember(const std::string& name) const {
  if (!Expect(AVConfigValueType_Object, "GetMember", kObjectAssert)) return AVConfigValue();
  auto it = m_value.members->find(name);
  return it == m_value.members->end() ? AVConfigValue() : it->second;
}

AVConfigValue AVConfigValue::GetMember(int index) const {
  if (!Expect(AVConfigValueType_Object, "GetMember", kObjectAssert)) return AVConfigValue();
  return GetMember(IndexName(index));
}

AVConfigValue& AVConfigValue::operator[](const std::string& name) {
  if (m_type == AVConfigValueType_Null) {
    m_type = AVConfigValueType_Object;
    m_value.members = new Members;
  }
  if (m_type != AVConfigValueType_Object) {
    AssertLine("operator[]", kOpAssert);
    // Never reads another kind's payload as a map: a scratch value takes the write.
    static thread_local AVConfigValue scratch;
    // Reset on each use so that nothing written after an earlier mismatch shows up; the next
    // mismatch on this thread ends references into its members.
    scratch = AVConfigValue();
    return scratch;
  }
  return (*m_value.members)[name];
}

AVConfigValue& AVConfigValue::operator[](int index) {
  if (m_type != AVConfigValueType_Null && m_type != AVConfigValueType_Object) {
    AssertLine("operator[]", kOpAssert);
  }
  return (*this)[IndexName(index)];
}

// -1 counts as unset while 0 is a real value: with fallback 20, a member of -1 gives 20 and a
// member of 0 gives 0. A double 5.0 also gives 20, since no kind is converted.
std::int32_t AVConfigInt(const AVConfigValue& section, const char* key, std::int32_t fallback) {
  const AVConfigValue v = section.GetMember(key);
  if (!v.IsInt32() || v.AsInt32() == -1) return fallback;
  return v.AsInt32();
}

}  // namespace morvane::av
