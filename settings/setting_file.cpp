/*
 * Reads and rewrites setting.ini as a list of line views. LoadFile fetches the text, SplitLines
 * cuts it into lines, and Find locates the first "setting" section and its key in one pass.
 * Readers take the value from that line. WriteSettingString replaces the line, or inserts it after
 * the section's last non-blank line, or appends a new section; it then joins the lines with '\n'
 * and replaces the file atomically, keeping the old file's mode. The views point into the loaded
 * text, so that text must outlive them.
 */
#include "settings/setting_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/atomic_file.h"
#include "platform/config_folder.h"
#include "platform/exception.h"
#include "settings/setting_integer.h"

namespace selvane::settings {
namespace {

constexpr std::string_view kSection = "setting";
// setting.ini holds three short keys; anything far larger is not a file we should load whole.
constexpr off_t kMaxFileSize = 1 << 20;
// Used only for a file that does not exist yet; an existing file keeps its own permission bits.
constexpr mode_t kNewFileMode = 0644;

struct FileText {
  std::string text;
  mode_t mode = kNewFileMode;
};

// nullopt when the file exists but cannot be read whole; an empty text when it does not exist.
std::optional<FileText> LoadFile(const std::string& path) {
  // O_NONBLOCK: a FIFO planted at the name must not hang the program; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A missing file is not an error: it reads as empty, so the first write creates it.
  if (fd < 0) {
    if (errno == ENOENT) return FileText{};
    return std::nullopt;
  }
  FileText file;
  struct stat st;
  // Only a regular file within the size bound is read; anything else makes the whole load give
  // nullopt.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
  if (ok) file.mode = st.st_mode & 0777;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    file.text.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, because the file may have grown since fstat.
    ok = file.text.size() <= static_cast<size_t>(kMaxFileSize);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return file;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The '\r' is stripped only at the end, so a CRLF line loses its carriage return.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // A trailing '\n' makes no empty last line: "a\nb\n" gives two lines, and empty text gives
    // none.
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A section header's name, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // Text after ']' is ignored, so "[setting] x" still names "setting".
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct KeyLine {
  std::string_view key, value;
};
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // Only the first '=' splits the line, so a value may itself contain '='.
  return KeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where the key lives in the lines: the first section of our name, the first line of the key in
// it, as the readers of such files have always taken duplicates.
struct Location {
  std::optional<size_t> section;  // index of the header line
  size_t section_end = 0;         // one past the section's last non-blank line
  std::optional<size_t> key;      // index of the key's line
};
Location Find(const std::vector<std::string_view>& lines, std::string_view key) {
  Location where;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto name = SectionName(lines[i])) {
      // Any header after our section ends the search, so a later section with the same name is
      // never consulted.
      if (where.section) break;
      if (platform::EqualsIgnoringAsciiCase(*name, kSection)) {
        where.section = i;
        where.section_end = i + 1;
      }
      continue;
    }
    if (!where.section) continue;
    // Blank lines do not extend section_end, so a new key goes right after the last entry, ahead
    // of blank lines that separate the next section.
    if (!Trim(lines[i]).empty()) where.section_end = i + 1;
    // Only the first matching key is recorded; later duplicates are left untouched.
    if (const auto entry = ParseKeyLine(lines[i]);
        entry && !where.key && platform::EqualsIgnoringAsciiCase(entry->key, key)) {
      where.key = i;
    }
  }
  return where;
}

std::optional<std::string> ReadValue(const std::string& key) {
  const auto file = LoadFile(SettingFilePath());
  if (!file) return std::nullopt;
  const auto lines = SplitLines(file->text);
  const Location where = Find(lines, key);
  if (!where.key) return std::nullopt;
  // Find records a key only on a line that ParseKeyLine accepted, so this dereference holds.
  return std::string(ParseKeyLine(lines[*where.key])->value);
}

[[noreturn]] void ThrowUnableToWrite(const std::string& path) {
  throw Exception(Format("Unable to write to %s", path.c_str()));
}

bool BreaksLines(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string SettingFilePath() {
  return platform::ConfigFolder() + "/setting.ini";
}

std::string ReadSettingString(const std::string& key, const std::string& fallback) {
  return ReadValue(key).value_or(fallback);
}

int32_t ReadSettingInteger(const std::string& key, int32_t fallback) {
  const auto text = ReadValue(key);
  if (!text) return fallback;
  return ParseSettingInteger(*text).value_or(fallback);
}

void WriteSettingString(const std::string& key, const std::string& value) {
  const std::string path = SettingFilePath();
  const std::string_view trimmed_key = Trim(key);
  // The key may carry no surrounding blanks, because reading trims them. '=', '[', ';' or '#'
  // would make the written line read back as something else.
  if (trimmed_key.empty() || trimmed_key != key || BreaksLines(key) || BreaksLines(value) ||
      key.find_first_of("=[;#") != std::string::npos) {
    ThrowUnableToWrite(path);
  }
  if (!platform::EnsureConfigFolder()) ThrowUnableToWrite(path);
  const auto file = LoadFile(path);
  // An existing file that cannot be read whole is not overwritten, since its other lines would be
  // lost.
  if (!file) ThrowUnableToWrite(path);

  std::vector<std::string_view> lines = SplitLines(file->text);
  const Location where = Find(lines, key);
  const std::string key_line = key + "=" + value;
  const std::string header = "[" + std::string(kSection) + "]";
  if (where.key) {
    // The view now points into key_line, which lives until the text is built.
    lines[*where.key] = key_line;
  } else if (where.section) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(where.section_end), key_line);
  } else {
    while (!lines.empty() && Trim(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.push_back("");
    lines.push_back(header);
    lines.push_back(key_line);
  }
  std::string text;
  for (const std::string_view line : lines) {
    text.append(line);
    text.push_back('\n');
  }
  if (!platform::WriteFileAtomically(path, text, file->mode)) ThrowUnableToWrite(path);
}

void WriteSettingInteger(const std::string& key, int32_t value) {
  WriteSettingString(key, std::to_string(value));
}

}  // namespace selvane::settings
