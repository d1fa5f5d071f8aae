/*
 * Checks how a KEY index is read from bytes and then searched, listed and matched against
 * patterns. Many tests share one small key with deliberate oddities, which load_key turns into an
 * index; others build the index by hand to control the order and number of entries. Loading keeps
 * an entry even if it names a BIFF that does not exist, and find_resource is what turns it down.
 * load_key prints a summary when it succeeds, so the tests capture the console around it. The last
 * tests use real indexes and skip themselves when those are absent.
 */
#include "resources/key.h"

#include <gtest/gtest.h>

#include "foundation/fields.h"
#include "foundation/text.h"
#include "support/console_capture.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"

namespace tavik::key {
namespace {

using testing::ConsoleCapture;

constexpr int itm = 0x3ED, dlg = 0x3F3, tis = 0x3EB;

// Two archives, resources in both, a duplicate, a lower-case name, a TIS.
std::string sample_key() {
  testing::KeyWriter w;
  w.add_biff("data\\Items.bif", 801984, 1);
  w.add_biff("CD2:data:Area.bif", 12345678, 14);
  w.add_resource("SW1H01", itm, 0, 7);
  w.add_resource("GORION", dlg, 1, 3);
  w.add_resource("SW1H01", itm, 1, 9);  // same name and type, later: never found
  w.add_resource("lower", dlg, 0, 4);
  w.add_resource("AR0602", tis, 1, 0, 2);
  w.add_resource("LOST", dlg, 5, 1);  // BIFF index outside the table
  w.add_resource("ODD", 0x123, 0, 8);
  return w.bytes();
}

KeyIndex sample_index() {
  ConsoleCapture quiet;
  return load_key("chitin.key", sample_key());
}

TEST(LoadKey, ReadsBothTables) {
  ConsoleCapture console;
  const KeyIndex k = load_key("game/chitin.key", sample_key());
  EXPECT_EQ(console.text(), "[game/chitin.key] 2 BIFFs, 7 resources\n");
  ASSERT_EQ(k.biffs.size(), 2u);
  EXPECT_EQ(k.biffs[0].file_name, "data\\Items.bif");
  EXPECT_EQ(k.biffs[0].length, 801984);
  EXPECT_EQ(k.biffs[1].locations, 14);
  ASSERT_EQ(k.resources.size(), 7u);
  EXPECT_EQ(k.resources[3].name, "lower");
  EXPECT_EQ(k.resources[4].type, tis);
  EXPECT_EQ(k.resources[4].tileset_index, 2u);
  EXPECT_EQ(k.resources[4].biff_index, 1u);
}

TEST(LoadKey, SplitsTheLocatorIntoUnsignedFields) {
  std::string bytes = sample_key();
  // The locator of resource 0, at the end of its 14-byte entry.
  const std::size_t resource_table = 24 + 12 * 2;
  // The resource table starts at 48, and in an entry the locator follows 8 bytes of name and 2 of
  // type, hence + 10. From the top, 0x00504003 splits into 12, 6 and 14 bits: BIFF 5, tileset 1
  // (0x04003 shifted down by 14) and file 3.
  bytes.replace(resource_table + 10, 4, util::int32_to_bytes(0x00504003));
  std::string high = bytes;
  // The same field of the next entry, with all 12 BIFF bits set: read as signed it would come out
  // as -1 instead of 0xFFF.
  high.replace(resource_table + 14 + 10, 4, util::int32_to_bytes(0xFFF00000));
  ConsoleCapture quiet;
  const KeyIndex k = load_key("k", high);
  EXPECT_EQ(k.resources[0].biff_index, 5u);
  EXPECT_EQ(k.resources[0].tileset_index, 1u);
  EXPECT_EQ(k.resources[0].file_index, 3u);
  EXPECT_EQ(k.resources[1].biff_index, 0xFFFu);
}

TEST(LoadKey, RejectsDamagedFiles) {
  const std::string good = sample_key();
  std::string name_outside = good;
  // Offset 4 of the first BIFF entry holds where its name starts; two bytes before the end of the
  // file leave no room for the name.
  name_outside.replace(24 + 4, 4, util::int_to_bytes(static_cast<int>(good.size()) - 2));
  std::string table_outside = good;
  // Offset 12 holds the number of resources. 1000 entries of 14 bytes would need 14000 bytes from
  // 0x30 on, far more than there are.
  table_outside.replace(12, 4, util::int_to_bytes(1000));
  struct Case {
    const char* name;
    std::string bytes;
    // Empty when any Failure will do, whatever its text.
    std::string error;
  };
  const Case cases[] = {
      {"short", "KEY V1", "not a valid KEY file (wrong sig)"},
      {"signature", "KEY V2  " + good.substr(8), "not a valid KEY file (wrong sig)"},
      {"resource table outside",  table_outside,
       "[k]: resource table (1000 entries at 0x30) runs past the end of the file (" +
           std::to_string(good.size()) + " bytes)"},
      {"name outside", name_outside, ""},
      {"header cut", good.substr(0, 20), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    try {
      load_key("k", c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const util::Failure& f) {
      if (!c.error.empty()) {
        EXPECT_EQ(f.what(), c.error);
      }
    }
    // The summary must come after the checks, so that a rejected file prints nothing.
    EXPECT_EQ(console.text(), "");
  }
  ConsoleCapture quiet;
  // Cuts the good file at each length, from nothing to whole. A cut may load or fail, but an
  // exception other than Failure would end the test as failed.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    try {
      load_key("k", good.substr(0, n));
    } catch (const util::Failure&) {
    }
  }
}

// Nothing is read from a table without entries: where it is said to lie
// does not matter, even past the end of the file.
TEST(LoadKey, EmptyTablesMayPointAnywhere) {
  std::string bytes = testing::KeyWriter().bytes();
  // Both counts are zero here; 16 and 20 hold the offsets of the BIFF table and the resource
  // table.
  bytes.replace(16, 4, util::int_to_bytes(0x7FFFFFF0));
  bytes.replace(20, 4, util::int_to_bytes(-1));
  ConsoleCapture quiet;
  const KeyIndex k = load_key("k", bytes);
  EXPECT_TRUE(k.biffs.empty());
  EXPECT_TRUE(k.resources.empty());
}

TEST(TypeTable, MapsBothWays) {
  EXPECT_EQ(type_to_ext(0x3F4), "2DA");
  EXPECT_EQ(type_to_ext(0x3F9), "BS");
  EXPECT_EQ(type_to_ext(0x803), "SRC");
  // A type without a known extension is written as 0x and upper-case digits, so it still gives a
  // printable name such as ODD.0x123.
  EXPECT_EQ(type_to_ext(0x123), "0x123");
  EXPECT_EQ(type_to_ext(0xABC), "0xABC");
  EXPECT_EQ(ext_to_type("itm"), itm);
  EXPECT_EQ(ext_to_type("Bah"), 0x44C);
  // type_of_ext reports an unknown extension by an empty optional, ext_to_type by an error line
  // and an exception.
  EXPECT_EQ(type_of_ext("XYZ"), std::nullopt);
  ConsoleCapture console;
  EXPECT_THROW(ext_to_type("xyz"), NotFound);
  EXPECT_EQ(console.text(), "ERROR: unknown resource extension [XYZ]\n");
}

TEST(FindResource, FirstEntryWithTheUpperCasedName) {
  const KeyIndex k = sample_index();
  const Location sw = find_resource(k, "sw1h01", "itm");
  EXPECT_EQ(sw.biff, "data\\Items.bif");
  EXPECT_EQ(sw.file_index, 7);

  // ":" separators become "/", backslashes stay.
  const Location ar = find_resource(k, "ar0602", "TIS");
  EXPECT_EQ(ar.biff, "CD2/data/Area.bif");
  EXPECT_EQ(ar.tileset_index, 2);

  struct Miss {
    const char* name;
    const char* ext;
  };
  // The name asked for is upper-cased but stored names are not, so "lower" is out of reach in
  // either spelling. GORION exists only as DLG, LOST points at BIFF 5 of a table of two, and
  // SW1H01X must not match by its beginning.
  for (const Miss& m : {Miss{"lower", "DLG"}, Miss{"LOWER", "DLG"}, Miss{"GORION", "ITM"},
                        Miss{"LOST", "DLG"}, Miss{"SW1H01X", "ITM"}}) {
    SCOPED_TRACE(m.name);
    ConsoleCapture console;
    EXPECT_THROW(find_resource(k, m.name, m.ext), NotFound);
    EXPECT_EQ(console.text(), "");
  }
  ConsoleCapture console;
  EXPECT_THROW(find_resource(k, "GORION", "d"), NotFound);
  EXPECT_EQ(console.text(), "ERROR: unknown resource extension [D]\n");
  // The result points into k.resources, so it is good only while that vector stays unchanged.
  EXPECT_EQ(find_entry(k, "gorion", "dlg"), &k.resources[1]);
  EXPECT_EQ(find_entry(k, "gorion", "d"), nullptr);
}

TEST(FindResource, WorksOnAnIndexBuiltByHand) {
  KeyIndex k;
  k.biffs.push_back(KeyBiff{0, "a.bif", 1});
  k.resources.push_back(KeyResource{"X", dlg, 4, 0, 0});
  EXPECT_EQ(find_resource(k, "x", "DLG").file_index, 4);
  // The new first entry has to win although a search was already made, so nothing a search
  // remembers may outlive a change of the resources.
  k.resources.insert(k.resources.begin(), KeyResource{"X", dlg, 2, 0, 0});
  EXPECT_EQ(find_resource(k, "x", "DLG").file_index, 2);
}

// Enough entries that lookups probe past taken slots and wrap around the
// table: every (type, name) still finds its first entry, and a name never
// stored is missing under every type.
TEST(FindResource, FirstEntryAmongThousands) {
  KeyIndex k;
  k.biffs.push_back(KeyBiff{0, "a.bif", 1});
  const int types[] = {itm, dlg, tis};
  constexpr int names = 3000;
  // The two passes store the same 9000 pairs twice, with the pass number as file index, so each
  // second copy sits 9000 places after its first.
  for (int pass = 0; pass < 2; ++pass)
    for (int n = 0; n < names; ++n)
      for (int t : types)
        k.resources.push_back(KeyResource{"R" + std::to_string(n), static_cast<std::uint16_t>(t),
                                          static_cast<std::uint32_t>(pass), 0, 0});
  for (int n = 0; n < names; ++n)
    for (int t : types) {
      const KeyResource* r = find_entry(k, "r" + std::to_string(n), type_to_ext(t));
      ASSERT_NE(r, nullptr) << n;
      // The position tells the copies apart: R1 as DLG is at 1 * 3 + 1 = 4, and its second copy at
      // 9004.
      EXPECT_EQ(r - k.resources.data(), n * 3 + (t == itm ? 0 : t == dlg ? 1 : 2));
    }
  for (const char* miss : {"R3000", "R", "", "R00"})
    for (int t : types) EXPECT_EQ(find_entry(k, miss, type_to_ext(t)), nullptr) << miss;
  EXPECT_EQ(find_entry(k, "R1", "CRE"), nullptr);
}

std::string listing(void (*list)(const KeyIndex&, std::FILE*), const KeyIndex& k) {
  testing::TempDir dir;
  std::FILE* f = std::fopen(dir.file("out").c_str(), "wb");
  list(k, f);
  // Closing flushes the buffered text, so it has to come before the file is read.
  std::fclose(f);
  return dir.read("out");
}

TEST(Listings, WriteTheirLines) {
  const KeyIndex k = sample_index();
  // The listing shows archive names as stored: the colons stay, where find_resource turns them
  // into slashes.
  EXPECT_EQ(listing(list_biffs, k),
            "[data\\Items.bif]\t   801984 bytes,   1 locations\n"
            "[CD2:data:Area.bif]\t 12345678 bytes,  14 locations\n");
  EXPECT_EQ(listing(list_resources, k),
            "SW1H01.ITM\nGORION.DLG\nSW1H01.ITM\nlower.DLG\nAR0602.TIS\nLOST.DLG\nODD.0x123\n");
  EXPECT_EQ(resource_names(k).back(), "ODD.0x123");
  EXPECT_EQ(resource_names(k).size(), 7u);

}

// A pattern search over the names tries only the names starting with the
// pattern's leading characters: it must find exactly what trying every name
// finds, in table order, whatever the letter case of names and patterns.
TEST(NamesMatching, SameAsTryingEveryName) {
  KeyIndex k;
  k.biffs.push_back(KeyBiff{0, "a.bif", 1});
  // Repeated names, an empty one, names that begin other names and Latin-1 letters in both cases
  // are what a search by leading characters could get wrong.
  const char* stored[] = {"SW1H01", "sw1h02", "Sw2H01", "SW", "S", "SWORD", "\xC9PEE",
                          "\xE9pee2", "AR0602", "ar06", "B", "SW1H01", "ZZ", "sW1", ""};
  const int types[] = {itm, dlg, tis};
  for (int t : types)
    for (const char* n : stored)
      k.resources.push_back(KeyResource{n, static_cast<std::uint16_t>(t), 0, 0, 0});
  const std::vector<std::string>& names = resource_names(k);
  ASSERT_EQ(names.size(), k.resources.size());
  // The patterns differ in how much of their beginning is fixed. In SW1* the star makes the 1
  // optional, so only SW is certain and Sw2H01 matches too when case is folded; ar06\|b has no
  // common beginning at all.
  const char* patterns[] = {
      "sw1h", "SW1H0[12]", "sw", "S", "s.*\\.DLG", "SW1*", "sw1?h", "SWO+RD", "\xE9PEE",
      "\xC9pee.*", "ar06\\|b", "a", ".*", "", "[s]w", "^sw", "SW\\(1\\|2\\)", "zz.itm",
      "zzz", "\\(sw\\)1", "sw1h01\\.itm$", "b\\.", "sw1.",
  };
  // The case rule changes the answer: sw1h finds nine entries when case is folded, but only the
  // three named sw1h02 when it is exact.
  for (const util::Case folding : {util::Case::latin1, util::Case::ascii, util::Case::exact}) {
    for (const char* p : patterns) {
      const util::Regex re(p, folding);
      std::vector<std::size_t> every;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (re.match_at(names[i], 0)) every.push_back(i);
      EXPECT_EQ(names_matching(k, re), every) << p << " folding " << static_cast<int>(folding);
    }
  }
}

TEST(Listings, BiffContentsMatchTheWholeName) {
  const KeyIndex k = sample_index();
  testing::TempDir dir;
  const auto contents = [&](const std::vector<std::string>& names) {
    std::FILE* f = std::fopen(dir.file("out").c_str(), "wb");
    list_biff_contents(k, names, f);
    std::fclose(f);
    return dir.read("out");
  };
  // Entries come in table order. A tileset shows its tileset index, so AR0602 is at 2 and not at
  // its file index 0.
  EXPECT_EQ(contents({"CD2:DATA:AREA.BIF"}),
            "[CD2:data:Area.bif] contains   GORION.DLG at index 3\n"
            "[CD2:data:Area.bif] contains   SW1H01.ITM at index 9\n"
            "[CD2:data:Area.bif] contains   AR0602.TIS at index 2\n");
  // The directory is part of the name, so the file name alone finds nothing.
  EXPECT_EQ(contents({"ITEMS.BIF"}), "");
  const std::string items =
      "[data\\Items.bif] contains   SW1H01.ITM at index 7\n"
      "[data\\Items.bif] contains    lower.DLG at index 4\n"
      "[data\\Items.bif] contains      ODD.0x123 at index 8\n";
  EXPECT_EQ(contents({"DATA\\ITEMS.BIF"}), items);
  // Either separator names the archive, as keys store either.
  EXPECT_EQ(contents({"DATA/ITEMS.BIF"}), items);
}

// The real indexes of the shared game data.
std::string shared_key(const char* game) {
  const std::string shared = testing::shared_dir();
  // An empty result stands for absent data, and the callers skip their test on it.
  if (shared.empty()) return "";
  return testing::read_file(shared + "/games/" + game + "/chitin.key");
}

TEST(RealKey, FullGameIndex) {
  const std::string bytes = shared_key("bg2ee-partial");
  if (bytes.empty()) GTEST_SKIP() << "bg2ee-partial game data not found beside the project";
  ConsoleCapture console;
  const KeyIndex k = load_key("chitin.key", bytes);
  EXPECT_EQ(console.text(), "[chitin.key] 191 BIFFs, 62570 resources\n");
  const Location sw = find_resource(k, "sw1h01", "itm");
  EXPECT_EQ(sw.biff, "data/Items.bif");
  EXPECT_EQ(sw.file_index, 1858);
  const Location wonder = find_resource(k, "WONDER", "VVC");
  EXPECT_EQ(wonder.biff, "data/Effects.bif");
  EXPECT_EQ(wonder.file_index, 532);
  EXPECT_EQ(k.biffs[3].file_name, "data/Effects.bif");
  EXPECT_EQ(k.biffs[3].length, 189832);
}

TEST(RealKey, DemoNamesAreStoredInLowerCase) {
  const std::string bytes = shared_key("demo");
  if (bytes.empty()) GTEST_SKIP() << "demo game data not found beside the project";
  ConsoleCapture console;
  const KeyIndex k = load_key("chitin.key", bytes);
  EXPECT_EQ(k.resources.size(), 212u);
  EXPECT_TRUE(k.biffs.empty());
  EXPECT_EQ(k.resources[0].name, "action");
  // A name stored in lower case never equals the upper-cased name asked for, and with no BIFFs in
  // the key even an equal one would be refused.
  EXPECT_THROW(find_resource(k, "riddler", "DLG"), NotFound);
}

}  // namespace
}  // namespace tavik::key
