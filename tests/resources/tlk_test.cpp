#include "resources/tlk.h"

#include <gtest/gtest.h>

#include "foundation/backup.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::tlk {
namespace {

using testing::ConsoleCapture;
using testing::TlkRow;

const std::vector<TlkRow> sample_rows = {
    {"Hello", "S1", 1, 3, -4},
    {"", "", 0, 0, 0},
    {"Fare thee well", "GOODBYE8", 5, 0, 7},
};

// What a fixture row becomes when read.
TlkEntry entry_of(const TlkRow& r) {
  return TlkEntry{r.flags, r.sound.substr(0, 8), r.volume_variance, r.pitch_variance, r.text};
}

TEST(LoadTlk, ReadsEveryFieldOfEveryEntry) {
  ConsoleCapture console;
  const Table t = load_tlk("test.tlk", testing::tlk_file(sample_rows, 9));
  ASSERT_EQ(t.size(), 3u);
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], entry_of(sample_rows[i])) << i;
  EXPECT_EQ(console.text(), "[test.tlk] 3 string entries\n");
}

// Entries view the table's bytes, so they must stay readable after the
// buffer the caller passed is gone, and copies and edits must not disturb the
// table or each other.
TEST(LoadTlk, EntriesOutliveTheCallersBufferAndEditsStayApart) {
  ConsoleCapture console;
  Table t;
  {
    std::string bytes = testing::tlk_file(sample_rows);
    t = load_tlk("test.tlk", bytes);
    bytes.assign(bytes.size(), 'x');
  }
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], entry_of(sample_rows[i])) << i;

  TlkEntry copy = t[2];
  {
    std::string text = "Set by the program";
    copy.text = text;
    text.assign(text.size(), '?');
  }
  Table grown = t;
  grown.push_back(copy);
  grown[0].sound = std::string("NEWSOUND");
  EXPECT_EQ(copy.text, "Set by the program");
  EXPECT_EQ(grown[3].text, "Set by the program");
  EXPECT_EQ(t[2].text, "Fare thee well");
  EXPECT_EQ(t[0].sound, "S1");
  EXPECT_EQ(render_entry(grown, 0), "~Hello~ [NEWSOUND]");
  EXPECT_EQ(render_entry(grown, 1), "~~");
  EXPECT_EQ(tlk_bytes(t), testing::tlk_file(sample_rows));
}

TEST(LoadTlk, RejectsDamagedFiles) {
  const std::string good = testing::tlk_file(sample_rows);
  std::string too_many = good;
  too_many[10] = 4;  // four entries claimed, three stored
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    std::string printed;
  };
  const Case cases[] = {
      {"shorter than the signature", "TLK V1 ", "not a valid TLK file (wrong sig)", ""},
      {"wrong signature", "TLK V2  " + good.substr(8), "not a valid TLK file (wrong sig)", ""},
      {"17-byte header", good.substr(0, 17), "", "ERROR unmarshaling TLK file [t.tlk]"},
      {"entry table cut short", good.substr(0, 18 + 26 * 2 + 10), "",
       "ERROR unmarshaling TLK file [t.tlk]"},
      {"count beyond the table", too_many, "", "ERROR unmarshaling TLK file [t.tlk]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    try {
      load_tlk("t.tlk", c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const util::Failure& f) {
      if (!c.error.empty()) {
        EXPECT_EQ(f.what(), c.error);
      }
    }
    EXPECT_EQ(console.text(), c.printed);
  }
}

TEST(LoadTlk, TextOutsideTheFileBecomesEmpty) {
  std::string bytes = testing::tlk_file({{"one"}, {"two"}, {"three"}});
  // Entry 1's text offset (relative to the string data) pushed past the end.
  const std::size_t offset_field = 18 + 26 * 1 + 18;
  const std::string far = util::int_to_bytes(1000);
  bytes.replace(offset_field, 4, far);
  ConsoleCapture console;
  const Table t = load_tlk("t.tlk", bytes);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "one");
  EXPECT_EQ(t[1].text, "");
  EXPECT_EQ(t[2].text, "three");
  const int data_offset = 18 + 26 * 3;
  EXPECT_EQ(console.text(), util::format("[t.tlk] error with string entry 1: %d + 1000 3 %d\n"
                                         "[t.tlk] 3 string entries\n",
                                         data_offset, static_cast<int>(bytes.size())));
}

TEST(LoadTlk, EveryPrefixLoadsOrFails) {
  const std::string good = testing::tlk_file(sample_rows);
  ConsoleCapture console;
  for (std::size_t n = 0; n <= good.size(); ++n) {
    try {
      load_tlk("t.tlk", good.substr(0, n));
    } catch (const util::Failure&) {
    }
  }
}

// A table file large enough to be mapped reads as the same bytes loaded,
// and stays as read when the file is rewritten while other programs run.
TEST(ReadTlkFile, LargeTableFileMatchesItsBytesAndOutlivesChanges) {
  testing::TempDir dir;
  std::vector<TlkRow> rows;
  for (int i = 0; i < 1200; ++i)
    rows.push_back({std::string(1000, static_cast<char>('a' + i % 26)), "S" + std::to_string(i)});
  const std::string bytes = testing::tlk_file(rows);
  ASSERT_GE(bytes.size(), mapped_from);
  dir.write("dialog.tlk", bytes);
  ConsoleCapture console;
  Table t = read_tlk_file(dir.file("dialog.tlk"));
  EXPECT_EQ(t, load_tlk("copy.tlk", bytes));
  util::detach_mapped_files();
  dir.write("dialog.tlk", "");
  EXPECT_EQ(tlk_bytes(t), bytes);
  t.clear();  // the block goes with its last text
}

TEST(SaveTlk, WritesTheLayoutWithLanguageZero) {
  ConsoleCapture console;
  const Table t = load_tlk("in.tlk", testing::tlk_file(sample_rows, 9));
  // Byte for byte what the independent writer makes with language 0.
  EXPECT_EQ(tlk_bytes(t), testing::tlk_file(sample_rows, 0));
  EXPECT_EQ(load_tlk("again.tlk", tlk_bytes(t)), t);
}

TEST(SaveTlk, CutsLongSoundsAndWritesTheFile) {
  testing::TempDir dir;
  const Table t = {TlkEntry{7, "LONGSOUND9", 0, 0, "x"}, TlkEntry{7, "", 0, 0, ""}};
  const std::string path = dir.file("out.tlk");
  ConsoleCapture console;
  save_tlk(path, t);
  EXPECT_EQ(console.text(), "[" + path + "] created, 2 string entries\n");
  const Table back = load_tlk("out.tlk", dir.read("out.tlk"));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].sound, "LONGSOUN");

  const std::string path2 = dir.file("open.tlk");
  util::OutFile out = util::prepare_to_write(path2, true);
  save_tlk(path2, t, out);
  EXPECT_EQ(dir.read("open.tlk"), dir.read("out.tlk"));
}

// The texts are written in pieces: texts filling a piece exactly, one
// larger than a piece, and empty ones in between come out as the file of
// the whole table.
TEST(SaveTlk, WritesTextsOfEverySizeInPieces) {
  testing::TempDir dir;
  const std::size_t mb = std::size_t(1) << 20;
  Table t;
  for (std::size_t size : {mb - 3, std::size_t(3), std::size_t(0), mb + 5, std::size_t(1), mb})
    t.push_back(TlkEntry{1, "", 0, 0, std::string(size, static_cast<char>('a' + t.size()))});
  ConsoleCapture console;
  save_tlk(dir.file("big.tlk"), t);
  EXPECT_EQ(dir.read("big.tlk"), tlk_bytes(t));
}

// The entries a STRING_SET replaced, kept for uninstalling: every field of
// both tables comes back, a missing female entry stays missing, and a file
// cut short or of another kind fails naming the file.
TEST(SavedStrings, KeepEveryFieldAndRejectDamagedFiles) {
  const std::vector<SavedString> saved = {
      {3, entry_of(sample_rows[2]), entry_of(sample_rows[0])},
      {0, entry_of(sample_rows[1]), std::nullopt},
      {70000, TlkEntry{1, "", 0, 0, std::string("a\0b\n~", 5)}, TlkEntry{}},
  };
  const std::string bytes = saved_strings_bytes(saved);
  EXPECT_EQ(load_saved_strings(bytes, "s"), saved);
  EXPECT_TRUE(load_saved_strings(saved_strings_bytes({}), "s").empty());

  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    try {
      load_saved_strings(bytes.substr(0, n), "x.STRINGS");
      ADD_FAILURE() << "a prefix of " << n << " bytes loaded";
    } catch (const util::Failure& f) {
      EXPECT_EQ(std::string(f.what()).rfind("[x.STRINGS]", 0), 0u) << f.what();
    }
  }
  std::string huge_count = bytes;
  huge_count.replace(8, 4, util::int_to_bytes(0x7FFFFFFF));
  EXPECT_THROW(load_saved_strings(huge_count, "x"), util::Failure);
  EXPECT_THROW(load_saved_strings(testing::tlk_file(sample_rows), "x"), util::Failure);
}

TEST(RenderEntry, ShowsTextSoundOrInvalidStrref) {
  const Table t = {TlkEntry{1, "S1", 0, 0, "Hello"}, TlkEntry{1, "", 0, 0, "a~b"}};
  EXPECT_EQ(render_entry(t, 0), "~Hello~ [S1]");
  EXPECT_EQ(render_entry(t, 1), "~a~b~");
  EXPECT_EQ(render_entry(t, -1), "<Invalid Strref -1>");
  EXPECT_EQ(render_entry(t, 2), "<Invalid Strref 2>");
  EXPECT_EQ(render_entry_opt(nullptr, 0), "");
  EXPECT_EQ(render_entry_opt(std::optional<Table>(), 0), "");
  EXPECT_EQ(render_entry_opt(&t, 0), "~Hello~ [S1]");
}

TEST(FindString, PrefersTheHighestMatchingEntry) {
  Table male(30, TlkEntry{1, "", 0, 0, "filler"});
  Table female = male;
  male[10] = male[20] = TlkEntry{1, "SND", 0, 0, "Same"};
  female[10] = female[20] = TlkEntry{1, "FSND", 0, 0, "Dieselbe"};
  male[25] = TlkEntry{1, "", 0, 0, "Same"};  // same text, no sound
  female[20].text = "Other";                 // the female text of 20 differs
  const TextIndex index = index_texts(male);
  const LocalString local{"Same", "SND", "Dieselbe", "FSND"};

  EXPECT_EQ(find_string(local, male, nullptr, index), 20);
  EXPECT_EQ(find_string(local, male, &female, index), 10);
  EXPECT_EQ(find_string(LocalString{"Same", "", "x", ""}, male, nullptr, index), 25);
  EXPECT_EQ(find_string(LocalString{"same", "SND", "", ""}, male, nullptr, index), std::nullopt);
  EXPECT_EQ(find_string(LocalString{"Absent", "", "", ""}, male, nullptr, index), std::nullopt);

  // A female table shorter than the candidates matches none of them.
  const Table short_female(5);
  EXPECT_EQ(find_string(local, male, &short_female, index), std::nullopt);

  // A text changed in place after indexing: its entry is checked as it is now.
  male[20].text = "Changed";
  EXPECT_EQ(find_string(local, male, nullptr, index), 10);
}

TEST(LooksUtf8, WellFormedTextsBeyondAsciiOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool utf8;
  };
  const Case cases[] = {
      {"empty table", {}, false},
      {"plain ASCII reads alike either way", {"Hello", "World"}, false},
      {"two-byte character", {"Hello", "caf\xc3\xa9"}, true},
      {"three- and four-byte characters", {"\xe3\x81\x82", "\xf0\x9f\x98\x80"}, true},
      {"Latin-1 accented letter", {"caf\xe9"}, false},
      {"one Latin-1 text among UTF-8 ones", {"caf\xc3\xa9", "na\xefve"}, false},
      {"lone continuation byte", {"\xa9"}, false},
      {"cut off at the end of the text", {"ok \xe3\x81"}, false},
      {"overlong form", {"\xc0\xaf"}, false},
      {"overlong three-byte form", {"\xe0\x80\xaf"}, false},
      {"surrogate", {"\xed\xa0\x80"}, false},
      {"beyond U+10FFFF", {"\xf4\x90\x80\x80"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    for (const std::string& t : c.texts) table.push_back(TlkEntry{1, "", 0, 0, t});
    EXPECT_EQ(looks_utf8(table), c.utf8);
  }
}

TEST(EntriesOfLocal, MakesNewEntries) {
  const auto [m, f] = entries_of_local(LocalString{"He", "MS", "She", "FS"});
  EXPECT_EQ(m, (TlkEntry{7, "MS", 0, 0, "He"}));
  EXPECT_EQ(f, (TlkEntry{7, "FS", 0, 0, "She"}));
}

TEST(LoadTlk, ReadsTheDemoGame) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found beside the project";
  const std::string path = shared + "/games/demo/dialog.tlk";
  const std::string bytes = testing::read_file(path);
  if (bytes.empty()) GTEST_SKIP() << "demo game not found at " << path;
  ConsoleCapture console;
  const Table t = load_tlk(path, bytes);
  EXPECT_EQ(t.size(), 115u);
  EXPECT_EQ(console.text(), "[" + path + "] 115 string entries\n");
  // The game's own layout may differ (order of texts), the entries may not.
  EXPECT_EQ(load_tlk(path, tlk_bytes(t)), t);
}

}  // namespace
}  // namespace tavik::tlk
