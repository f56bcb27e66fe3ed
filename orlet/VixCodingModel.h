#pragma once
// The archiving base of the SDK's public records. Each class lists its fields in a table
// (`describeFields`, its own fields first, then its base class's), and the archive is a JSON
// object with one entry per field under the field's declared name, leading underscores kept:
//   text field      JSON string; an unset (nil) text writes no entry and stays unset on reading
//   integer, bool   JSON number / boolean
//   bytes           {"$bytes": base64}; unset bytes write no entry
//   structure       its raw bytes as {"$bytes": ...}, read back only when the stored length
//                   equals the structure's size
//   lists, maps     JSON arrays and objects of the above; a nested record its own object,
//                   a list of records an array of such objects
// On reading, entries under unknown keys and entries of the wrong kind are ignored; a missing
// entry leaves the field as it was.
//
// Thread safety: none; a record belongs to its caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orlet {

class VixCodingModel;

class VixArchiveFields {
 public:
  virtual ~VixArchiveFields() = default;
  virtual void text(const char* name, std::optional<std::string>& value) = 0;
  virtual void bytes(const char* name, std::optional<std::vector<uint8_t>>& value) = 0;
  virtual void integer(const char* name, int64_t& value) = 0;
  virtual void integer(const char* name, int32_t& value) = 0;
  virtual void integer(const char* name, uint32_t& value) = 0;
  virtual void integer(const char* name, uint64_t& value) = 0;
  virtual void boolean(const char* name, bool& value) = 0;
  virtual void real(const char* name, double& value) = 0;
  virtual void structure(const char* name, void* data, size_t size) = 0;
  // A list of texts (JSON array of strings), a dictionary of texts or of bytes (JSON object),
  // and a nested record (its own archive as a JSON object). Empty ones write no entry.
  virtual void texts(const char* name, std::vector<std::string>& value) = 0;
  virtual void textMap(const char* name, std::map<std::string, std::string>& value) = 0;
  virtual void bytesMap(const char* name, std::map<std::string, std::string>& value) = 0;
  virtual void record(const char* name, VixCodingModel& value) = 0;
  // A list of nested records (JSON array of their objects; a null one writes an empty object).
  // Reading replaces the list with one record made by `make` per object stored. An empty list
  // writes no entry.
  virtual void records(const char* name, std::vector<std::shared_ptr<VixCodingModel>>& value,
                       const std::function<std::shared_ptr<VixCodingModel>()>& make) = 0;

  // A text or bytes field the record holds as a plain string: empty is unset and writes no
  // entry; reading an absent one leaves it empty.
  void plainText(const char* name, std::string& value);
  void plainBytes(const char* name, std::string& value);
};

class VixCodingModel {
 public:
  virtual ~VixCodingModel() = default;

  // The archive as JSON text.
  std::string encodeWithCoder();
  // Reads an archive written by `encodeWithCoder`; false when the text is not a JSON object
  // (the record is then unchanged).
  bool initWithCoder(const std::string& archive);

 protected:
  // Lists this class's fields, then calls the base class's version.
  virtual void describeFields(VixArchiveFields& fields) { (void)fields; }

 public:
  // For archivers of nested records.
  void describeFieldsTo(VixArchiveFields& fields) { describeFields(fields); }
};

}  // namespace orlet
