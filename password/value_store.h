// The small key-value store that holds the access password and the archive password setting:
// keys holding named, typed values, in one text file of the configuration folder.
//
// The file is the user's secret, so it is kept as one: created with mode 0600 and replaced
// atomically (temporary file, fsync, rename), never followed through a link, refused when it
// belongs to another user, and made private again when someone opened it to others.
//
// Format, one item per line (lines starting with '#' are comments):
//   [EncryptedFile\info]
//   mima=string:97:$argon2id$v=19$m=65536,t=2,p=1$...
// A value line is name=type:length:bytes. Bytes outside printable ASCII, and '%' (and in
// names '=', '[' and ']'), are written %XX, so a value holds any byte, zero included, and
// keeps its exact length; the stated length catches a value cut or padded by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace selvane::password {

// The key every value of the program lives under.
inline constexpr const char* kInfoKey = "EncryptedFile\\info";

enum class ValueType { kString, kInteger, kBinary };

std::string ValueStorePath();  // ConfigFolder() + "/store"

// The store file can be read by other users and could not be made private. Its message is
// the sentence for the user.
class EStorePrivacy : public Exception {
 public:
  using Exception::Exception;
};

// Reads. Keys and names match without regard to ASCII case. A missing value gives nullopt; a
// missing key is then created, as readers always have (best effort: a store that cannot be
// written still reads). A value of another type throws "Invalid data type for '<name>'".
// A store that cannot be read, is damaged, is a link, belongs to another user, or is open to
// others and cannot be made private throws an Exception saying which.
std::optional<std::string> ReadStringValue(const std::string& key, const std::string& name);
std::optional<int64_t> ReadIntegerValue(const std::string& key, const std::string& name);
std::optional<std::string> ReadBinaryValue(const std::string& key, const std::string& name);
std::optional<ValueType> ReadValueType(const std::string& key, const std::string& name);
bool KeyExists(const std::string& key);

// Writes create the folder, the file and the key as needed and replace a value of any type. A
// write that fails throws "Failed to set data for '<name>'" and leaves the earlier file, so
// the earlier value stays. A store that cannot be read first throws as a read does, and is
// left as it is rather than overwritten.
void WriteStringValue(const std::string& key, const std::string& name, const std::string& value);
void WriteIntegerValue(const std::string& key, const std::string& name, int64_t value);
// Several string values of one key in one replacement of the file: values that must agree
// (a password hash and what is sealed under that password) change together or not at all.
using NamedString = std::pair<std::string, std::string>;
void WriteStringValues(const std::string& key, const std::vector<NamedString>& values);
void WriteBinaryValue(const std::string& key, const std::string& name, const std::string& value);

// For the front ends, before anything else: when the store file could be read by others, makes
// it 0600 and returns the sentence to show the user; when that cannot be done, returns the
// sentence saying so (reads and writes then refuse the store). nullopt when all is well.
// A store made private by an earlier read is reported here too, once.
std::optional<std::string> FixStorePrivacy();

}  // namespace selvane::password
