/*
 * Keeps named, typed values under named keys in one private text file in the configuration folder.
 * Every read and write loads the whole file into a Store through OpenStore, Load and Parse, and
 * acts on it in memory. A write then saves the store back whole through Serialize and an atomic
 * file replacement. Copies of the text and values are wiped as they go, and key and value names
 * match without regard to ASCII case. OpenStore refuses a file that is not a regular file of this
 * user, or is too large, and tightens one open to others, leaving a notice that FixStorePrivacy
 * hands to the front end.
 */
#include "password/value_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/atomic_file.h"
#include "platform/config_folder.h"
#include "platform/exception.h"

namespace selvane::password {
namespace {

// A few short values; anything far larger is no store of ours and is not loaded whole.
constexpr off_t kMaxStoreSize = 1 << 20;
// Read and write for the owner only; OpenStore applies the same mode to a store open to others.
constexpr mode_t kStoreMode = 0600;

// Zeroes the bytes before clearing, since clear alone leaves them in the buffer.
void Wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// One stored value: data holds its raw bytes, which for kInteger are decimal text.
struct Value {
  std::string name;
  ValueType type;
  std::string data;
};
// A key and its values in file order; names keep their case as written, and lookups ignore case.
struct Key {
  std::string name;
  std::vector<Value> values;
};

// The whole store in memory, in file order; its values are wiped when it goes.
class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // Wipes every value's data, so a loaded hash or key does not linger in freed memory.
  ~Store() {
    for (Key& key : keys) {
      for (Value& value : key.values) Wipe(value.data);
    }
  }
  std::vector<Key> keys;
};

// The first match wins, compared without regard to ASCII case, so Info and info name the same key.
Key* FindKey(Store& store, std::string_view name) {
  for (Key& key : store.keys) {
    if (platform::EqualsIgnoringAsciiCase(key.name, name)) return &key;
  }
  return nullptr;
}

Value* FindValue(Key& key, std::string_view name) {
  for (Value& value : key.values) {
    if (platform::EqualsIgnoringAsciiCase(value.name, name)) return &value;
  }
  return nullptr;
}

// ---- The text form ---------------------------------------------------------------------

constexpr std::string_view kHeader =
    "# Selvane value store: name=type:length:bytes, other bytes as %XX. Keep it private.\n";
// Escaped in names: % starts an escape, = ends a value name, and [ and ] frame a key line.
constexpr std::string_view kNameSpecials = "%=[]";
// Data runs to the end of the line, so besides bytes outside 0x21-0x7E only % needs escaping
// there.
constexpr std::string_view kDataSpecials = "%";

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::kString:
      return "string";
    case ValueType::kInteger:
      return "integer";
    case ValueType::kBinary:
      return "binary";
  }
  return "string";
}

std::optional<ValueType> ParseTypeName(std::string_view name) {
  if (name == "string") return ValueType::kString;
  if (name == "integer") return ValueType::kInteger;
  if (name == "binary") return ValueType::kBinary;
  return std::nullopt;
}

// Keeps printable ASCII from 0x21 to 0x7E that is not special, and writes every other byte as %XX;
// a space becomes %20 and a newline %0A, so each value stays on one line.
void AppendEscaped(std::string& out, std::string_view text, std::string_view specials) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && specials.find(c) == std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of AppendEscaped: accepts either hex case, and fails on a % without two hex digits
// after it, wiping what it had built.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // i + 2 < size checks that both digits fit: for a%4, i = 1 and i + 2 = 3 is not below 3, so it
    // fails.
    const int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      Wipe(out);
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The whole text must be a signed 64-bit decimal; from_chars rejects a leading +, spaces and
// out-of-range numbers.
bool IsInteger(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Fills the store from the file's text; the number of the first line it cannot take, or 0.
size_t Parse(std::string_view text, Store& store) {
  Key* key = nullptr;
  // Counts every line, blank and comment lines included, so the number reported matches the file.
  size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      // A key line is [name] with a non-empty name; a repeated key name continues the existing key
      // rather than adding a second one.
      if (line.size() < 2 || line.back() != ']') return line_number;
      auto name = Unescape(line.substr(1, line.size() - 2));
      if (!name || name->empty()) return line_number;
      key = FindKey(store, *name);
      if (key == nullptr) key = &store.keys.emplace_back(Key{std::move(*name), {}});
      continue;
    }

    // name=type:length:bytes
    const size_t equals = line.find('=');
    // A value line before any key line has nowhere to go and counts as damage.
    if (key == nullptr || equals == std::string_view::npos) return line_number;
    auto name = Unescape(line.substr(0, equals));
    std::string_view rest = line.substr(equals + 1);
    const size_t colon1 = rest.find(':');
    // The name ends at the first =, the type at the next colon and the length at the one after;
    // the data is the rest and may hold colons.
    const size_t colon2 = colon1 == std::string_view::npos ? colon1 : rest.find(':', colon1 + 1);
    if (!name || name->empty() || colon2 == std::string_view::npos) return line_number;
    const auto type = ParseTypeName(rest.substr(0, colon1));
    const std::string_view length_text = rest.substr(colon1 + 1, colon2 - colon1 - 1);
    size_t length = 0;
    // The length must be plain decimal and is checked against the unescaped data, so
    // x=string:3:a%25b holds three bytes.
    const auto [length_end, length_error] =
        std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
    if (!type || length_error != std::errc() ||
        length_end != length_text.data() + length_text.size()) {
      return line_number;
    }
    auto data = Unescape(rest.substr(colon2 + 1));
    // Integer data must parse here, so ReadIntegerValue can convert it without checking again.
    if (!data || data->size() != length || (*type == ValueType::kInteger && !IsInteger(*data))) {
      if (data) Wipe(*data);
      return line_number;
    }
    if (FindValue(*key, *name) != nullptr) {
      Wipe(*data);  // the first of duplicates wins, as it does for lookups
      continue;
    }
    key->values.push_back(Value{std::move(*name), *type, std::move(*data)});
  }
  return 0;
}

// Writes keys and values in store order, so loading and saving keep the file's order; Parse skips
// the header as a # line.
std::string Serialize(const Store& store) {
  std::string text(kHeader);
  for (const Key& key : store.keys) {
    text.push_back('[');
    AppendEscaped(text, key.name, kNameSpecials);
    text.append("]\n");
    for (const Value& value : key.values) {
      AppendEscaped(text, value.name, kNameSpecials);
      text.push_back('=');
      text.append(TypeName(value.type));
      text.push_back(':');
      // The length counts raw bytes, not the escaped form.
      text.append(std::to_string(value.data.size()));
      text.push_back(':');
      AppendEscaped(text, value.data, kDataSpecials);
      text.push_back('\n');
    }
  }
  return text;
}

// ---- The file --------------------------------------------------------------------------

// A store made private by a read, waiting for the front end to say so.
std::optional<std::string> g_privacy_notice;

[[noreturn]] void ThrowUnreadable(const std::string& path, const char* reason) {
  throw Exception(Format("Unable to read the password store %s (%s)", path.c_str(), reason));
}

std::string RefusedSentence(const std::string& path, int error) {
  return Format(
      "The password store %s can be read by other users, and its permissions cannot be "
      "changed (%s). Make it readable by you alone (chmod 600 %s) and start again.",
      path.c_str(), std::strerror(error), path.c_str());
}

std::string FixedSentence(const std::string& path) {
  return Format(
      "The password store %s could be read by other users; it is now readable by you alone. "
      "Change your access password if someone may have copied it.",
      path.c_str());
}

// The store file opened for reading, checked to be a private file of this user; -1 when there
// is none. A store open to others is made private here; a note of that waits for the front end.
int OpenStore(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link at the path fail with ELOOP instead of being followed;
  // O_NONBLOCK keeps a FIFO there from blocking the open, and fstat then rejects it as not a
  // regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // No store yet is not an error: callers treat it as empty.
    if (errno == ENOENT) return -1;
    ThrowUnreadable(path, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  }
  struct stat st;
  const char* problem = nullptr;
  // The checks run on the opened descriptor, so they describe the same file that is then read.
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    // Whoever owns it could have chosen the password it holds.
    problem = "it belongs to another user";
  } else if (st.st_size > kMaxStoreSize) {
    problem = "too large";
  }
  if (problem != nullptr) {
    ::close(fd);
    ThrowUnreadable(path, problem);
  }
  // Any group or other permission bit makes the file private again through the same descriptor:
  // 0644 & 077 = 044, which is not zero.
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(fd, kStoreMode) != 0) {
      const int error = errno;
      ::close(fd);
      // Its own exception type lets FixStorePrivacy report this apart from other trouble.
      throw EStorePrivacy(RefusedSentence(path, error));
    }
    // Only the latest note is kept, until FixStorePrivacy takes it.
    g_privacy_notice = FixedSentence(path);
  }
  return fd;
}

void Load(const std::string& path, Store& store) {
  const int fd = OpenStore(path);
  if (fd < 0) return;
  std::string text;
  char buffer[4096];
  bool ok = true;
  // Reads to end of file, retrying on EINTR, and stops once the text passes kMaxStoreSize.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxStoreSize)) break;
  }
  // Saved before memzero and close can change errno.
  const int error = errno;
  // The stack buffer held store bytes too.
  sodium_memzero(buffer, sizeof buffer);
  ::close(fd);
  if (!ok) {
    Wipe(text);
    ThrowUnreadable(path, std::strerror(error));
  }
  const size_t bad_line = Parse(text, store);
  Wipe(text);
  if (bad_line != 0) {
    throw Exception(Format("The password store %s is damaged at line %zu", path.c_str(), bad_line));
  }
}

bool Save(const Store& store) {
  std::string text = Serialize(store);
  // The folder first, then an atomic replacement at owner-only mode; false when either fails.
  const bool ok = platform::EnsureConfigFolder() &&
                  platform::WriteFileAtomically(ValueStorePath(), text, kStoreMode);
  Wipe(text);
  return ok;
}

// The value of that name under that key, creating the key when it is missing. The data is
// copied out only when the type is the one asked for.
std::optional<std::string> ReadValue(const std::string& key_name, const std::string& name,
                                     std::optional<ValueType> wanted, ValueType* type = nullptr) {
  // Every read loads the file afresh, so it sees values written since the last read.
  Store store;
  Load(ValueStorePath(), store);
  Key* key = FindKey(store, key_name);
  if (key == nullptr) {
    // A missing key is added and saved, so a read can create the file.
    store.keys.push_back(Key{key_name, {}});
    Save(store);  // a store that cannot be written still reads
    return std::nullopt;
  }
  const Value* value = FindValue(*key, name);
  if (value == nullptr) return std::nullopt;
  // With a wanted type, a value of another type is an error rather than absent; ReadValueType
  // passes none to learn the type.
  if (wanted && value->type != *wanted) {
    throw Exception(Format("Invalid data type for '%s'", name.c_str()));
  }
  if (type != nullptr) *type = value->type;
  return value->data;
}

// Sets every value in one replacement of the file: all of them land, or none.
void WriteValues(const std::string& key_name, const std::vector<NamedString>& values,
                 ValueType type) {
  // Taken before the checks, so the error can name the first value, or '' when there is none.
  const std::string first = values.empty() ? std::string() : values.front().first;
  if (key_name.empty() || values.empty()) {
    throw Exception(Format("Failed to set data for '%s'", first.c_str()));
  }
  for (const NamedString& named : values) {
    if (named.first.empty()) throw Exception("Failed to set data for ''");
  }
  Store store;
  Load(ValueStorePath(), store);
  Key* key = FindKey(store, key_name);
  if (key == nullptr) key = &store.keys.emplace_back(Key{key_name, {}});
  // An existing value takes the new type and data; a name repeated in values is set twice and the
  // last wins, and a new name is appended after existing values.
  for (const auto& [name, data] : values) {
    if (Value* value = FindValue(*key, name)) {
      value->type = type;
      Wipe(value->data);
      value->data = data;
    } else {
      key->values.push_back(Value{name, type, data});
    }
  }
  if (!Save(store)) {
    throw Exception(Format("Failed to set data for '%s'", first.c_str()));
  }
}

void WriteValue(const std::string& key_name, const std::string& name, ValueType type,
                const std::string& data) {
  WriteValues(key_name, {{name, data}}, type);
}

}  // namespace

std::string ValueStorePath() {
  return platform::ConfigFolder() + "/store";
}

std::optional<std::string> ReadStringValue(const std::string& key, const std::string& name) {
  return ReadValue(key, name, ValueType::kString);
}

std::optional<int64_t> ReadIntegerValue(const std::string& key, const std::string& name) {
  const auto text = ReadValue(key, name, ValueType::kInteger);
  if (!text) return std::nullopt;
  int64_t value = 0;
  std::from_chars(text->data(), text->data() + text->size(), value);  // checked when loaded
  return value;
}

std::optional<std::string> ReadBinaryValue(const std::string& key, const std::string& name) {
  return ReadValue(key, name, ValueType::kBinary);
}

std::optional<ValueType> ReadValueType(const std::string& key, const std::string& name) {
  ValueType type = ValueType::kString;
  // No wanted type accepts any type and reports it through type.
  auto data = ReadValue(key, name, std::nullopt, &type);
  if (!data) return std::nullopt;
  // Only the type is wanted, so the copied data is wiped at once.
  Wipe(*data);
  return type;
}

// Unlike the reads, this never adds a missing key.
bool KeyExists(const std::string& key) {
  Store store;
  Load(ValueStorePath(), store);
  return FindKey(store, key) != nullptr;
}

void WriteStringValue(const std::string& key, const std::string& name, const std::string& value) {
  WriteValue(key, name, ValueType::kString, value);
}

void WriteStringValues(const std::string& key, const std::vector<NamedString>& values) {
  WriteValues(key, values, ValueType::kString);
}

void WriteIntegerValue(const std::string& key, const std::string& name, int64_t value) {
  WriteValue(key, name, ValueType::kInteger, std::to_string(value));
}

void WriteBinaryValue(const std::string& key, const std::string& name, const std::string& value) {
  WriteValue(key, name, ValueType::kBinary, value);
}

// Opens the store only to run OpenStore's checks. Returns the refusal sentence, or the note of a
// fix made by this or an earlier read, or nullopt; other errors are left for the reads.
std::optional<std::string> FixStorePrivacy() {
  const std::string path = ValueStorePath();
  try {
    const int fd = OpenStore(path);
    if (fd >= 0) ::close(fd);
  } catch (const EStorePrivacy& e) {
    return e.Message();
  } catch (const Exception&) {
    // Other trouble with the store is for the reads to report.
  }
  std::optional<std::string> notice;
  // swap takes the notice and leaves the global empty, so each notice is returned once.
  notice.swap(g_privacy_notice);
  return notice;
}

}  // namespace selvane::password
