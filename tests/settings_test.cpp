// setting.ini: how its integers read, what each reader gets back, and how a write keeps the
// rest of the file and survives a bad day.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/exception.h"
#include "settings/list_colour.h"
#include "settings/setting_file.h"
#include "settings/setting_integer.h"
#include "settings/setting_keys.h"
#include "settings/size_limit.h"
#include "settings/size_text.h"
#include "settings/view_style.h"
#include "settings/warning_threshold.h"
#include "tests/scoped_config_home.h"
#include "tests/test_support.h"

namespace selvane::settings {
namespace {

using test::ReadFileText;
using test::WriteFileText;

// Each case pairs a text with what ParseSettingInteger must return, nullopt where it refuses the
// text. Hex takes 0x, 0X or $, and a sign may come before the prefix. A hex value of up to 32 bits
// reads as two's complement: $FF000018 is 4278190104, minus 2^32 gives -16777192. Decimal past
// INT32_MAX is refused instead, and so is any trailing text, such as 12abc.
TEST(SettingInteger, ReadsDecimalAndBothHexSpellingsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {"7", 7},
      {"0x2", 2},
      {"0X1f", 31},
      {"$A", 10},
      {"$ff", 255},
      {"-1", -1},
      {"+5", 5},
      {" 3\t", 3},  // blanks around the value are the file's, not the number's
      {"0", 0},
      {"-0x10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FF000018", -16777192},  // a colour written as the reference it is
      {"0xFFFFFFFF", -1},
      {"-16777192", -16777192},
      {"2147483648", std::nullopt},   // past the decimal range: not silently wrapped
      {"0x100000000", std::nullopt},  // more than 32 bits
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"junk", std::nullopt},
      {"12abc", std::nullopt},  // not half-read as 12
      {"1 2", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"0x-1", std::nullopt},
      {"1.5", std::nullopt},
      {"$G", std::nullopt},
      {"--1", std::nullopt},
  };
  // The quotes in the failure message show where the blanks of a case start and end.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSettingInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

// The three message choices 0, 1 and 2 are 100 MiB, 500 MiB and 1 GiB (100 × 1048576 = 104857600).
// Any other index, negative or extreme, gives nullopt rather than being clamped to a choice.
TEST(WarningThreshold, MapsTheThreeChoicesAndNothingElse) {
  EXPECT_EQ(WarningThreshold(0), 104857600u);
  EXPECT_EQ(WarningThreshold(1), 524288000u);
  EXPECT_EQ(WarningThreshold(2), 1073741824u);
  for (const int32_t none : {3, 7, -1, 4, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(WarningThreshold(none), std::nullopt) << none;
  }
}

// A unit is required, in any case, and the multiples are binary, so 1 KB is 1024 bytes. A blank
// may sit before the unit, GiB and a bare M are also read, and at most six decimals are allowed,
// rounded down to whole bytes. For 1023.999999 GB: 1023 × 2^30 = 1098437885952, plus 0.999999 ×
// 2^30 = 1073740750.176 floored, gives 1099511626702. 1024 GB is accepted; 1 PiB and anything past
// 64 bits are refused.
TEST(SizeText, ReadsANumberWithAUnitAndNothingElse) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* text;
    std::optional<uint64_t> bytes;
  };
  const Case cases[] = {
      {"50MB", 50 * kMiB},
      {"1.5 GB", 1536 * kMiB},
      {"  700 kb ", 700 * 1024},
      {"2GiB", 2048 * kMiB},
      {"100M", 100 * kMiB},
      {"0.5mb", kMiB / 2},
      {".5 GB", 512 * kMiB},
      {"0MB", 0},
      {"1.000001 KB", 1024},              // rounded down
      {"1023.999999 GB", 1099511626702},  // 1023 GiB + 1073740750.176 bytes
      {"50", std::nullopt},               // no unit: bytes or megabytes?
      {"50 TB", std::nullopt},
      {"50MB!", std::nullopt},
      {"MB", std::nullopt},
      {"", std::nullopt},
      {"5. MB", std::nullopt},
      {"1.2.3 MB", std::nullopt},
      {"1,5 GB", std::nullopt},
      {"-1MB", std::nullopt},
      {"1.0000001 MB", std::nullopt},  // seven decimals
      {"1024 GB", 1099511627776},
      {"1048576 GB", std::nullopt},  // 1 PiB
      {"99999999999999999999 KB", std::nullopt},
      {"50 M B", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSizeText(c.text), c.bytes) << '"' << c.text << '"';
  }
}

// SizeText picks the largest unit up to GB and rounds to at most two decimals, dropping trailing
// zeros. kMiB + 1 is 1.00000095 MB and shows as 1MB. UINT64_MAX over 2^30 is just under 2^34 and
// rounds to 17179869184GB. Below 1 KB the text stays in KB, as 512 gives 0.5KB, and zero is 0MB.
TEST(SizeText, WritesTheLargestUnitWithTwoDecimalsAtMost) {
  constexpr uint64_t kMiB = 1024 * 1024;
  const std::pair<uint64_t, const char*> cases[] = {
      {50 * kMiB, "50MB"},   {1536 * kMiB, "1.5GB"},   {1024 * kMiB, "1GB"},
      {700 * 1024, "700KB"}, {kMiB * 5 / 4, "1.25MB"}, {0, "0MB"},
      {512, "0.5KB"},        {kMiB + 1, "1MB"},        {UINT64_MAX, "17179869184GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
  // Texts a user would type come back unchanged through a parse and a write.
  for (const char* typed : {"50MB", "1.5GB", "700KB", "1.25MB"}) {
    EXPECT_EQ(SizeText(*ParseSizeText(typed)), typed);
  }
}

// 0xFF0000nn values are colour references: 0x18, 0x05 and 0x0F are the three known ones, and 0x01
// is the style default. Any other value keeps its RGB in the low three bytes with red lowest, so
// 0x00FF8040 is red 0x40, green 0x80, blue 0xFF. Reference kinds report all-zero components. A top
// byte that is neither 0 nor 0xFF, as in 0x01000000, also falls back to the style default.
TEST(ListColour, RgbAndTheThreeKnownReferences) {
  using Kind = ListColour::Kind;
  const struct {
    int32_t value;
    Kind kind;
    uint8_t red, green, blue;
  } cases[] = {
      {-16777192, Kind::kInfoBackground, 0, 0, 0},  // 0xFF000018, the default
      {static_cast<int32_t>(0xFF000005u), Kind::kWindowBackground, 0, 0, 0},
      {static_cast<int32_t>(0xFF00000Fu), Kind::kButtonFace, 0, 0, 0},
      {static_cast<int32_t>(0xFF000001u), Kind::kStyleDefault, 0, 0, 0},
      {0x00FF8040, Kind::kRgb, 0x40, 0x80, 0xFF},  // red in the low byte
      {0, Kind::kRgb, 0, 0, 0},
      {0x01000000, Kind::kStyleDefault, 0, 0, 0},  // neither RGB nor a reference
  };
  for (const auto& c : cases) {
    const ListColour colour = DecodeListColour(c.value);
    EXPECT_EQ(colour.kind, c.kind) << c.value;
    EXPECT_EQ(colour.red, c.red) << c.value;
    EXPECT_EQ(colour.green, c.green) << c.value;
    EXPECT_EQ(colour.blue, c.blue) << c.value;
  }
}

// The window matches a name in any case. The dialog matches exactly the names it writes itself,
// where small icon is spelled vsSmallicon. A leading blank is refused by both.
TEST(ViewStyle, WindowIgnoresCaseDialogMatchesExactly) {
  struct Case {
    const char* name;
    std::optional<ViewStyle> window, dialog;
  };
  const Case cases[] = {
      {"vsReport", ViewStyle::kReport, ViewStyle::kReport},
      {"vsIcon", ViewStyle::kIcon, ViewStyle::kIcon},
      {"vsList", ViewStyle::kList, ViewStyle::kList},
      {"vsSmallicon", ViewStyle::kSmallIcon, ViewStyle::kSmallIcon},  // as the dialog writes it
      {"vsSmallIcon", ViewStyle::kSmallIcon, std::nullopt},           // the style's own spelling
      {"vsreport", ViewStyle::kReport, std::nullopt},                 // the dialog's default
      {"VSLIST", ViewStyle::kList, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"vsDetails", std::nullopt, std::nullopt},
      {" vsList", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowViewStyle(c.name), c.window) << c.name;
    EXPECT_EQ(DialogViewStyle(c.name), c.dialog) << c.name;
  }
  // Every name ViewStyleName writes reads back in the dialog, so it writes the dialog's spellings.
  for (const ViewStyle style :
       {ViewStyle::kReport, ViewStyle::kIcon, ViewStyle::kList, ViewStyle::kSmallIcon}) {
    EXPECT_EQ(DialogViewStyle(ViewStyleName(style)), style);
  }
}

// ScopedConfigHome moves the config home into a temporary place for each test, so SettingFilePath
// points inside it.
class SettingFileTest : public ::testing::Test {
 protected:
  // The folder may not exist yet, so it is created before the raw text is written.
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(config_.folder());
    WriteFileText(SettingFilePath(), text);
  }
  std::string Ini() { return ReadFileText(SettingFilePath()); }

  test::ScopedConfigHome config_;
};

// The file is setting.ini in a selvane folder directly under the config home.
TEST_F(SettingFileTest, LivesInTheConfigFolder) {
  EXPECT_EQ(SettingFilePath(), config_.home() + "/selvane/setting.ini");
}

// Each reader passes its own default, so a missing file gives the window an empty view but the
// dialog vsreport. The colour default is the info-background reference, and the warning threshold
// is the first choice. Reading must not create the file.
TEST_F(SettingFileTest, MissingFileGivesEachReadersDefault) {
  EXPECT_EQ(ReadSettingString(kViewKey, kWindowDefaultView), "");
  EXPECT_EQ(ReadSettingString(kViewKey, kDialogDefaultView), "vsreport");
  EXPECT_EQ(ReadSettingInteger(kMessageKey, kDefaultMessage), 0);
  EXPECT_EQ(ReadSettingInteger(kColorKey, kDefaultColor), -16777192);
  EXPECT_EQ(ReadWarningThreshold(), 104857600u);
  EXPECT_FALSE(std::filesystem::exists(SettingFilePath())) << "reading creates nothing";
}

// Hex indices count like decimal ones. An index outside 0..2 gives nullopt, so no question is
// asked. An unreadable or empty value, or a missing key, falls back to index 0 and its 100 MiB.
TEST_F(SettingFileTest, ReadsTheMessageKeyAsLockSeesIt) {
  struct Case {
    const char* line;
    std::optional<uint64_t> threshold;
  };
  const Case cases[] = {
      {"message=0", 104857600},     {"message=1", 524288000},    {"message=2", 1073741824},
      {"message=0x2", 1073741824},  {"message=$1", 524288000},   {"message=3", std::nullopt},
      {"message=7", std::nullopt},  // hand-edited: no question, like "Skip"
      {"message=-1", std::nullopt}, {"message=junk", 104857600},  // unreadable: default 0
      {"message=", 104857600},      {"other=2", 104857600},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[setting]\n") + c.line + "\n");
    EXPECT_EQ(ReadWarningThreshold(), c.threshold) << c.line;
  }
}

// A size equal to one of the three choices is stored as that choice's index, and
// ReadCustomWarningSize is then nullopt. Any other size is stored as kCustomMessage with the byte
// count beside it. The reads pass 9 as the default so that a missing key would show.
TEST_F(SettingFileTest, TypedSizesAreStoredAsTheirChoiceOrAsTheSize) {
  WriteWarningSize(524288000);  // 500 MiB: the second choice
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 9), 1);
  EXPECT_EQ(ReadCustomWarningSize(), std::nullopt);
  WriteWarningSize(52428800);  // 50 MiB
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 9), kCustomMessage);
  EXPECT_EQ(ReadCustomWarningSize(), 52428800u);
  EXPECT_EQ(ReadWarningThreshold(), 52428800u);
  WriteWarningSize(1073741824);  // a choice again
  EXPECT_EQ(ReadWarningThreshold(), 1073741824u);
}

// With message=4, a messagesize that is empty, carries a unit, is negative, has trailing junk or
// overflows falls back to the first choice's 100 MiB.
TEST_F(SettingFileTest, AnUnreadableTypedSizeAsksAtTheDefault) {
  for (const char* size : {"", "50MB", "-1", "12abc", "99999999999999999999999"}) {
    WriteIni(std::string("[setting]\nmessage=4\nmessagesize=") + size + "\n");
    EXPECT_EQ(ReadCustomWarningSize(), std::nullopt) << size;
    EXPECT_EQ(ReadWarningThreshold(), 104857600u) << size;
  }
}

// The limit defaults to 300 MiB (300 × 1048576) and is a plain decimal byte count of up to 64
// bits, blanks trimmed. Zero means no limit, returned as nullopt. An unreadable value gives the
// default, never no limit, and the key counts only in the setting section.
TEST_F(SettingFileTest, ReadsTheSizeLimitWithItsDefaultAndZeroForNone) {
  struct Case {
    const char* ini;  // nullptr: no file
    std::optional<uint64_t> limit;
  };
  const Case cases[] = {
      {nullptr, 314572800},
      {"[setting]\n", 314572800},
      {"[setting]\nsizelimit=1048576\n", 1048576},
      {"[setting]\nsizelimit= 10737418240 \n", 10737418240u},  // past 32 bits
      {"[setting]\nsizelimit=0\n", std::nullopt},
      // Unreadable: the default, never no limit.
      {"[setting]\nsizelimit=\n", 314572800},
      {"[setting]\nsizelimit=-1\n", 314572800},
      {"[setting]\nsizelimit=300MB\n", 314572800},
      {"[setting]\nsizelimit=0x10\n", 314572800},
      {"[setting]\nsizelimit=99999999999999999999999\n", 314572800},
      {"[other]\nsizelimit=0\n", 314572800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no file");
    // Removing the whole folder makes each case start from no file at all, including the first
    // one.
    std::filesystem::remove_all(config_.folder());
    if (c.ini != nullptr) WriteIni(c.ini);
    EXPECT_EQ(ReadSizeLimit(), c.limit);
  }
  // No limit is written as the text 0, which reads back as nullopt.
  WriteSizeLimit(std::nullopt);
  EXPECT_EQ(ReadSettingString(kSizeLimitKey, ""), "0");
  EXPECT_EQ(ReadSizeLimit(), std::nullopt);
  WriteSizeLimit(52428800);
  EXPECT_EQ(ReadSizeLimit(), 52428800u);
}

// Section and key names match in any case, with blanks and CRLF trimmed. Lines starting with ; are
// skipped, and of duplicate keys the first wins. A key before any section, or in another section,
// is not found. A key that is present but empty gives "", not the default.
TEST_F(SettingFileTest, ReadsKeysOnlyFromTheirSection) {
  struct Case {
    const char* file;
    const char* view;  // as the main window reads it
  };
  const Case cases[] = {
      {"[setting]\nview=vsIcon\n", "vsIcon"},
      {"[setting]\nview=vsSmallicon\n",
       "vsSmallicon"},                                // kept as written; matching is the reader's
      {"[setting]\nview=\n", ""},                     // present but empty: not the default
      {"[Setting]\r\nVIEW = vsList \r\n", "vsList"},  // names in any case, blanks, CRLF
      {"[other]\nview=vsIcon\n[setting]\nmessage=1\n", "<default>"},
      {"view=vsIcon\n[setting]\n", "<default>"},  // a key before any section belongs to none
      {"[setting]\nview=vsList\n[other]\nview=vsIcon\n", "vsList"},
      {"[setting]\n; view=vsIcon\nview=vsList\n", "vsList"},
      {"[setting]\nview=vsList\nview=vsIcon\n", "vsList"},  // the first of duplicates
      {"garbage without structure\n", "<default>"},
  };
  for (const Case& c : cases) {
    WriteIni(c.file);
    EXPECT_EQ(ReadSettingString(kViewKey, "<default>"), c.view) << c.file;
  }
}

// Colour reads $ hex as a 32-bit reference and plain decimal as RGB. Text that is not a number
// gives the caller's default.
TEST_F(SettingFileTest, ColorReadsAsRgbOrReferenceWithItsDefault) {
  WriteIni("[setting]\ncolor=$FF00000F\n");
  EXPECT_EQ(ReadSettingInteger(kColorKey, kDefaultColor), static_cast<int32_t>(0xFF00000F));
  WriteIni("[setting]\ncolor=16711680\n");
  EXPECT_EQ(ReadSettingInteger(kColorKey, kDefaultColor), 0xFF0000);
  WriteIni("[setting]\ncolor=blue\n");
  EXPECT_EQ(ReadSettingInteger(kColorKey, kDefaultColor), kDefaultColor);
}

// A folder at the file's path gives every reader its default rather than an error.
TEST_F(SettingFileTest, UnreadableFileGivesDefaults) {
  std::filesystem::create_directories(SettingFilePath());  // a folder where the file should be
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 5), 5);
  EXPECT_EQ(ReadSettingString(kViewKey, "x"), "x");
}

// A FIFO at the file's name has no writer; opening it must neither hang nor be taken for a file.
TEST_F(SettingFileTest, FifoInThePlaceOfTheFileIsNeitherReadNorReplaced) {
  std::filesystem::create_directories(config_.folder());
  // A FIFO with no writer would block a plain open for reading.
  ASSERT_EQ(::mkfifo(SettingFilePath().c_str(), 0600), 0);
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 5), 5);
  // Writing must throw rather than write into the FIFO, and the FIFO must still be there
  // afterwards.
  EXPECT_THROW(WriteSettingInteger(kMessageKey, 1), Exception);
  EXPECT_TRUE(std::filesystem::is_fifo(SettingFilePath()));
}

// The first write creates the folder, the file and a [setting] section, and the next key is
// appended below the first. An empty value is stored, and it reads back as "" rather than the
// dialog's default.
TEST_F(SettingFileTest, FirstWriteCreatesFolderFileAndSection) {
  WriteSettingString(kViewKey, "");
  WriteSettingInteger(kMessageKey, 0);
  EXPECT_EQ(Ini(), "[setting]\nview=\nmessage=0\n");
  EXPECT_EQ(ReadSettingString(kViewKey, kDialogDefaultView), "");
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 9), 0);
}

// An existing key's line is rewritten with the key spelled as given, while the section header
// keeps its case. A new key goes at the end of its section, before the blank line that ends it. A
// missing section is added after a blank line, and a last line without a newline gets one first.
TEST_F(SettingFileTest, WriteChangesOneLineAndKeepsTheRest) {
  struct Case {
    const char* before;
    const char* key;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"[setting]\nview=vsList\nmessage=1\n", "message", "-1",
       "[setting]\nview=vsList\nmessage=-1\n"},
      {"; mine\n[other]\na=1\n\n[setting]\nview=vsList\n\n[more]\nb=2\n", "message", "2",
       "; mine\n[other]\na=1\n\n[setting]\nview=vsList\nmessage=2\n\n[more]\nb=2\n"},
      {"[other]\na=1", "view", "vsIcon", "[other]\na=1\n\n[setting]\nview=vsIcon\n"},
      {"[SETTING]\nVIEW=vsList\n", "view", "vsSmallicon", "[SETTING]\nview=vsSmallicon\n"},
      {"", "view", "vsReport", "[setting]\nview=vsReport\n"},
  };
  for (const Case& c : cases) {
    WriteIni(c.before);
    WriteSettingString(c.key, c.value);
    EXPECT_EQ(Ini(), c.after) << c.before;
  }
}

// Integers are always written in decimal, so the default colour is stored as -16777192, not as
// $FF000018.
TEST_F(SettingFileTest, WritesIntegersInDecimal) {
  WriteSettingInteger(kColorKey, kDefaultColor);
  EXPECT_EQ(Ini(), "[setting]\ncolor=-16777192\n");
}

// A write must leave the file's permission bits as they were, here 0640.
TEST_F(SettingFileTest, WriteKeepsTheFilesMode) {
  WriteIni("[setting]\n");
  ::chmod(SettingFilePath().c_str(), 0640);
  WriteSettingInteger(kMessageKey, 1);
  struct stat st;
  ASSERT_EQ(::stat(SettingFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Texts that would add a line or a section of their own are refused rather than written.
TEST_F(SettingFileTest, RefusesKeysAndValuesThatBreakTheLines) {
  // Keys or values with a line break, a key containing = or [, an empty key and a key with a
  // leading blank all throw the same message. The file is left as it was.
  WriteIni("[setting]\nview=vsList\n");
  const std::pair<const char*, const char*> cases[] = {
      {"view", "vsIcon\n[evil]"},
      {"view", "a\rb"},
      {"a=b", "1"},
      {"[x]", "1"},
      {"", "1"},
      {" view", "1"},
  };
  for (const auto& [key, value] : cases) {
    try {
      WriteSettingString(key, value);
      // ADD_FAILURE rather than FAIL, so the remaining cases still run.
      ADD_FAILURE() << "wrote key '" << key << "'";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + SettingFilePath());
    }
  }
  EXPECT_EQ(Ini(), "[setting]\nview=vsList\n");
}

// The write throws and the folder is left in place, not removed to make room for the file.
TEST_F(SettingFileTest, WriteToAFolderInThePlaceOfTheFileFails) {
  std::filesystem::create_directories(SettingFilePath());
  try {
    WriteSettingInteger(kMessageKey, 1);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + SettingFilePath());
  }
  EXPECT_TRUE(std::filesystem::is_directory(SettingFilePath()));
}

TEST_F(SettingFileTest, WriteOnAReadOnlyFileSystemFailsAndKeepsTheFile) {
  WriteIni("[setting]\nmessage=1\n");
  // A read-only bind mount over the config folder. The test is skipped where it cannot be made.
  const auto mount = test::ScopedMount::ReadOnlyView(config_.folder(), config_.folder());
  if (!mount) GTEST_SKIP() << "cannot bind-mount read-only here";
  EXPECT_THROW(WriteSettingInteger(kMessageKey, 2), Exception);
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 9), 1);
}

TEST_F(SettingFileTest, WriteOnAFullDiskFailsAndKeepsTheFile) {
  std::filesystem::create_directories(config_.folder());
  // A 64k tmpfs, filled after one good write, so the next, larger write cannot fit.
  const auto mount = test::ScopedMount::Tmpfs(config_.folder(), "64k");
  if (!mount) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteSettingString(kViewKey, "vsList");
  test::FillFileSystem(config_.folder());
  // A value far larger than what the full file system has left.
  const std::string long_value(16384, 'v');
  try {
    WriteSettingString(kViewKey, long_value);
    FAIL() << "no error on a full disk";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + SettingFilePath());
  }
  EXPECT_EQ(ReadSettingString(kViewKey, ""), "vsList");
  // Afterwards only the file and the filler remain, so a failed write leaves no temporary file
  // behind. The earlier value still reads back.
  for (const auto& entry : std::filesystem::directory_iterator(config_.folder())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "setting.ini" || name == "filler") << "left behind: " << name;
  }
}

// A link planted at the file's name is replaced, never written through to what it names.
TEST_F(SettingFileTest, WriteReplacesALinkInsteadOfWritingThroughIt) {
  // The link target lies outside the config folder; after the write it must still hold its text,
  // and the path must be a regular file holding the new value.
  test::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  WriteFileText(victim, "precious\n");
  std::filesystem::create_directories(config_.folder());
  std::filesystem::create_symlink(victim, SettingFilePath());
  WriteSettingInteger(kMessageKey, 2);
  EXPECT_EQ(ReadFileText(victim), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(SettingFilePath()));
  EXPECT_EQ(ReadSettingInteger(kMessageKey, 0), 2);
}

}  // namespace
}  // namespace selvane::settings
