#include "orlet/VixCodingModel.h"

#include <cstring>

#include "platform/Value.h"

namespace orlet {

void VixArchiveFields::plainText(const char* name, std::string& value) {
  std::optional<std::string> v;
  if (!value.empty()) v = value;
  text(name, v);
  value = v.value_or(std::string());
}

void VixArchiveFields::plainBytes(const char* name, std::string& value) {
  std::optional<std::vector<uint8_t>> v;
  if (!value.empty()) v = std::vector<uint8_t>(value.begin(), value.end());
  bytes(name, v);
  value = v ? std::string(v->begin(), v->end()) : std::string();
}

namespace {

class Encoder final : public VixArchiveFields {
 public:
  platform::ValueMap out;

  void text(const char* name, std::optional<std::string>& v) override {
    if (*name && v) out[name] = *v;
  }
  void bytes(const char* name, std::optional<std::vector<uint8_t>>& v) override {
    if (*name && v) out[name] = platform::Bytes(*v);
  }
  void integer(const char* name, int64_t& v) override { put(name, v); }
  void integer(const char* name, int32_t& v) override { put(name, v); }
  void integer(const char* name, uint32_t& v) override { put(name, v); }
  void integer(const char* name, uint64_t& v) override {
    // Kept bit for bit: values past the signed range read back through the same cast.
    put(name, static_cast<int64_t>(v));
  }
  void boolean(const char* name, bool& v) override {
    if (*name) out[name] = v;
  }
  void real(const char* name, double& v) override {
    if (*name) out[name] = v;
  }
  void structure(const char* name, void* data, size_t size) override {
    if (!*name) return;
    const auto* p = static_cast<const uint8_t*>(data);
    out[name] = platform::Bytes(p, p + size);
  }

  void texts(const char* name, std::vector<std::string>& v) override {
    if (!*name || v.empty()) return;
    platform::ValueList list;
    for (const auto& t : v) list.emplace_back(t);
    out[name] = std::move(list);
  }
  void textMap(const char* name, std::map<std::string, std::string>& v) override {
    if (!*name || v.empty()) return;
    platform::ValueMap map;
    for (const auto& [k, t] : v) map[k] = t;
    out[name] = std::move(map);
  }
  void bytesMap(const char* name, std::map<std::string, std::string>& v) override {
    if (!*name || v.empty()) return;
    platform::ValueMap map;
    for (const auto& [k, b] : v) map[k] = platform::Bytes(b.begin(), b.end());
    out[name] = std::move(map);
  }
  void record(const char* name, VixCodingModel& v) override {
    if (!*name) return;
    Encoder nested;
    v.describeFieldsTo(nested);
    out[name] = std::move(nested.out);
  }
  void records(const char* name, std::vector<std::shared_ptr<VixCodingModel>>& v,
               const std::function<std::shared_ptr<VixCodingModel>()>&) override {
    if (!*name || v.empty()) return;
    platform::ValueList list;
    for (const auto& item : v) {
      Encoder nested;
      if (item) item->describeFieldsTo(nested);
      list.emplace_back(std::move(nested.out));
    }
    out[name] = std::move(list);
  }

 private:
  void put(const char* name, int64_t v) {
    if (*name) out[name] = v;
  }
};

class Decoder final : public VixArchiveFields {
 public:
  explicit Decoder(const platform::ValueMap& in) : in_(in) {}

  void text(const char* name, std::optional<std::string>& v) override {
    if (const platform::Value* e = find(name))
      if (const std::string* s = e->asString()) v = *s;
  }
  void bytes(const char* name, std::optional<std::vector<uint8_t>>& v) override {
    if (const platform::Value* e = find(name))
      if (const platform::Bytes* b = e->asBytes()) v = *b;
  }
  void integer(const char* name, int64_t& v) override { get(name, v); }
  void integer(const char* name, int32_t& v) override { get(name, v); }
  void integer(const char* name, uint32_t& v) override { get(name, v); }
  void integer(const char* name, uint64_t& v) override { get(name, v); }
  void boolean(const char* name, bool& v) override {
    if (const platform::Value* e = find(name)) {
      if (const bool* b = e->asBool())
        v = *b;
      else if (const int64_t* i = e->asInt())
        v = *i != 0;
    }
  }
  void real(const char* name, double& v) override {
    if (const platform::Value* e = find(name)) {
      if (const double* d = e->asDouble())
        v = *d;
      else if (const int64_t* i = e->asInt())
        v = static_cast<double>(*i);
    }
  }
  void structure(const char* name, void* data, size_t size) override {
    const platform::Value* e = find(name);
    const platform::Bytes* b = e ? e->asBytes() : nullptr;
    // Data of another length belongs to another layout: leave the field alone.
    if (b && b->size() == size && size > 0) std::memcpy(data, b->data(), size);
  }

  void texts(const char* name, std::vector<std::string>& v) override {
    const platform::Value* e = find(name);
    const platform::ValueList* list = e ? e->asList() : nullptr;
    if (!list) return;
    v.clear();
    for (const auto& item : *list)
      if (const std::string* t = item.asString()) v.push_back(*t);
  }
  void textMap(const char* name, std::map<std::string, std::string>& v) override {
    const platform::Value* e = find(name);
    const platform::ValueMap* map = e ? e->asMap() : nullptr;
    if (!map) return;
    v.clear();
    for (const auto& [k, item] : *map)
      if (const std::string* t = item.asString()) v[k] = *t;
  }
  void bytesMap(const char* name, std::map<std::string, std::string>& v) override {
    const platform::Value* e = find(name);
    const platform::ValueMap* map = e ? e->asMap() : nullptr;
    if (!map) return;
    v.clear();
    for (const auto& [k, item] : *map)
      if (const platform::Bytes* b = item.asBytes()) v[k] = std::string(b->begin(), b->end());
  }
  void record(const char* name, VixCodingModel& v) override {
    const platform::Value* e = find(name);
    const platform::ValueMap* map = e ? e->asMap() : nullptr;
    if (!map) return;
    Decoder nested(*map);
    v.describeFieldsTo(nested);
  }
  void records(const char* name, std::vector<std::shared_ptr<VixCodingModel>>& v,
               const std::function<std::shared_ptr<VixCodingModel>()>& make) override {
    const platform::Value* e = find(name);
    const platform::ValueList* list = e ? e->asList() : nullptr;
    if (!list) return;
    v.clear();
    for (const auto& item : *list) {
      const platform::ValueMap* map = item.asMap();
      if (!map) continue;
      std::shared_ptr<VixCodingModel> r = make();
      Decoder nested(*map);
      r->describeFieldsTo(nested);
      v.push_back(std::move(r));
    }
  }

 private:
  template <typename T>
  void get(const char* name, T& v) {
    if (const platform::Value* e = find(name)) {
      if (const int64_t* i = e->asInt())
        v = static_cast<T>(*i);
      else if (const bool* b = e->asBool())
        v = static_cast<T>(*b);
    }
  }
  const platform::Value* find(const char* name) const {
    if (!*name) return nullptr;
    auto it = in_.find(name);
    return it == in_.end() ? nullptr : &it->second;
  }
  const platform::ValueMap& in_;
};

}  // namespace

std::string VixCodingModel::encodeWithCoder() {
  Encoder e;
  describeFields(e);
  return platform::Value(std::move(e.out)).toJson();
}

bool VixCodingModel::initWithCoder(const std::string& archive) {
  platform::Value v;
  if (!platform::Value::fromJson(archive, &v) || !v.asMap()) return false;
  Decoder d(*v.asMap());
  describeFields(d);
  return true;
}

}  // namespace orlet
