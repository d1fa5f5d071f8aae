/*
 * Writes small archives built in memory to temporary directories and checks that loading and
 * extracting them gives the same bytes back, whether they are stored plain or compressed. Loading
 * reads the entry tables; a compressed archive is first inflated to a temporary file, which the
 * loaded Biff names as its path from then on. Extraction therefore has to come before the
 * temporary files are removed. A failed load or extraction both prints an ERROR line and throws,
 * so the tests capture the console as well as the exception.
 */
#include "resources/biff.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "foundation/arch.h"
#include "foundation/fields.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/biff_writer.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"

namespace tavik::biff {
namespace {

using testing::ConsoleCapture;

// Ends the test run as the run driver ends a run: the temporary files of
// inflated archives go before the program exits.
class EndOfRun : public ::testing::Environment {
 public:
  void TearDown() override { arch::run_exit_handlers(); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const end_of_run =
    ::testing::AddGlobalTestEnvironment(new EndOfRun);

std::string pattern(char c, std::size_t n) { return std::string(n, c); }

// Three files and two tilesets, the first of 4 tiles of 5120 bytes.
testing::BiffWriter sample_writer() {
  testing::BiffWriter w;
  w.add_file("first file");
  w.add_file("");
  w.add_file(pattern('z', 3000) + "end");
  std::string tiles;
  // Each tile is filled with its own letter, so a tile's place can be checked by content: tile 3
  // is all 'd' and starts at byte 3 * 5120 = 15360.
  for (int t = 0; t < 4; ++t) tiles += pattern(static_cast<char>('a' + t), 5120);
  w.add_tileset(tiles, 4, 5120);
  w.add_tileset("tt", 1, 2);
  return w;
}

// The same archive plain and compressed must read the same.
class BiffFormats : public ::testing::TestWithParam<bool> {};

TEST_P(BiffFormats, ExtractsEveryEntry) {
  const bool compressed = GetParam();
  testing::TempDir dir;
  const std::string plain = sample_writer().bytes();
  // With blocks of 1000 bytes the archive spans more than 20 of them, and the 3003-byte file has
  // to be put together from several.
  const std::string path =
      dir.write("data/x.bif", compressed ? testing::bifc_of(plain, 1000) : plain);
  ConsoleCapture console;
  const Biff b = load_biff(path);
  ASSERT_EQ(b.files.size(), 3u);
  ASSERT_EQ(b.tilesets.size(), 2u);
  EXPECT_EQ(extract_file(b, 0), "first file");
  EXPECT_EQ(extract_file(b, 1), "");
  EXPECT_EQ(extract_file(b, 2), pattern('z', 3000) + "end");
  const std::string tiles = extract_tileset(b, 0);
  ASSERT_EQ(tiles.size(), 4u * 5120u);
  EXPECT_EQ(tiles.substr(3 * 5120, 3), "ddd");
  EXPECT_EQ(extract_tileset(b, 1), "tt");
  EXPECT_EQ(b.tilesets[0].tile_count, 4u);
  EXPECT_EQ(b.tilesets[0].tile_size, 5120u);

  // The size is that of the plain archive in both runs, since the tables of a compressed one are
  // read from its inflated copy. The path in front differs, so each branch adds its own.
  const std::string tables = util::format("] %zu bytes, 3 file entries, 2 tileset entries\n",
                                          plain.size());
  if (compressed) {
    // The archive's messages name the temporary file from then on.
    EXPECT_NE(b.path, path);
    EXPECT_NE(b.path.find("Tavik_"), std::string::npos);
    EXPECT_EQ(b.path.substr(b.path.size() - 5), ".BIFF");
    EXPECT_EQ(testing::read_file(b.path), plain);
    // The order matters: the temporary file is announced first, then the source with its
    // compressed size, then the tables under the temporary name.
    EXPECT_EQ(console.text(), "[" + b.path + "] creating temp file\n[" + path + "] loaded, " +
                                  std::to_string(util::file_size(path)) + " bytes\n[" + b.path +
                                  tables);
  } else {
    EXPECT_EQ(b.path, path);
    EXPECT_EQ(console.text(), "[" + path + tables);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, BiffFormats, ::testing::Bool());

TEST(LoadBiff, TilesetTableFollowsAnEmptyFileTable) {
  testing::BiffWriter w;
  // Tileset i holds 2 tiles of 3 bytes, all of the letter 'p' + i, so index 2 must give six times
  // 'r'. Reading the table from a wrong place would give other letters or fail.
  for (int i = 0; i < 3; ++i) w.add_tileset(pattern(static_cast<char>('p' + i), 6), 2, 3);
  testing::TempDir dir;
  const std::string path = dir.write("t.bif", w.bytes());
  ConsoleCapture quiet;
  const Biff b = load_biff(path);
  EXPECT_TRUE(b.files.empty());
  ASSERT_EQ(b.tilesets.size(), 3u);
  EXPECT_EQ(extract_tileset(b, 2), "rrrrrr");
}

TEST(LoadBiff, SingleBlockInflatesToTheSameArchive) {
  const std::string plain = sample_writer().bytes();
  testing::TempDir dir;
  const std::string path = dir.write("one.bif", testing::bifc_of(plain, plain.size()));
  ConsoleCapture quiet;
  const Biff b = load_biff(path);
  EXPECT_EQ(testing::read_file(b.path), plain);
  // From here on b.path names a file that is gone, for which file_size gives 0, so nothing more
  // can be extracted from b.
  remove_temp_files();
  EXPECT_EQ(util::file_size(b.path), 0);
  EXPECT_NE(quiet.text().find("[" + b.path + "] removing temp file\n"), std::string::npos);
}

TEST(LoadBiff, ReportsWhyAnArchiveCannotBeLoaded) {
  testing::TempDir dir;
  const std::string good = sample_writer().bytes();
  std::string tables_outside = good;
  // Bytes 8 to 11 hold the number of file entries. A table of 5000 entries of 16 bytes needs 80000
  // bytes, far more than this archive of roughly 23600 has.
  tables_outside.replace(8, 4, util::int_to_bytes(5000));
  struct Case {
    const char* name;
    std::string bytes;  // "" writes no file
    std::string error;
  };
  // The signature takes 8 bytes and the whole header 20, so 6 bytes fail at the signature and 19
  // are the longest header that is still too short.
  const Case cases[] = {
      {"missing", "", "No such file or directory"},
      {"shorter than a signature", "BIFFV1", "not a valid BIFF file (wrong sig)"},
      {"unknown signature", "BIFFV2  " + good.substr(8),
       "BIFF file signature unsupported: BIFFV2  "},
      {"header cut short", good.substr(0, 19), "header cut short (19 bytes)"},
      {"tables past the end", tables_outside, "run past the end of the file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("case" + std::to_string(n++) + ".bif");
    // dir.write takes a path relative to the directory, so the directory's own path and the slash
    // after it are cut off.
    if (!c.bytes.empty()) dir.write(path.substr(dir.path().size() + 1), c.bytes);
    ConsoleCapture console;
    try {
      load_biff(path);
      ADD_FAILURE() << "loaded";
    } catch (const util::Failure& f) {
      const std::string what = f.what();
      EXPECT_NE(what.find(c.error), std::string::npos) << what;
      EXPECT_EQ(console.text(), "ERROR: BIFF [" + path + "] cannot be loaded: " + what + "\n");
    }
  }
}

TEST(LoadBiff, EveryPrefixLoadsOrFails) {
  const std::string plain = sample_writer().bytes();
  testing::TempDir dir;
  ConsoleCapture quiet;
  for (const std::string& good : {plain, testing::bifc_of(plain, 4000)}) {
    // The step limits the work to at most 150 lengths for each archive, starting with the empty
    // file.
    for (std::size_t n = 0; n <= good.size(); n += good.size() / 150 + 1) {
      const std::string path = dir.write("p.bif", good.substr(0, n));
      try {
        const Biff b = load_biff(path);
        // Tables that load say nothing about the data behind them, so each entry is extracted too.
        // The first failure ends the round for this length.
        for (std::size_t i = 0; i < b.files.size(); ++i) extract_file(b, static_cast<int>(i));
        for (std::size_t i = 0; i < b.tilesets.size(); ++i)
          extract_tileset(b, static_cast<int>(i));
      } catch (const util::Failure&) {
      }
    }
  }
  // This runs while the console is still captured, so the messages about removed files stay out of
  // the test output.
  remove_temp_files();
}

TEST(LoadBiff, BlockOfTheWrongSizeIsRejected) {
  const std::string plain = sample_writer().bytes();
  const std::string first = plain.substr(0, 100);
  const std::string second = plain.substr(100);
  std::string bad = testing::bifc_block(second);
  // A block starts with its inflated size and its compressed length, 4 bytes each. Only the
  // claimed size is raised by one; the compressed data stays valid, so the comparison of sizes is
  // what has to fail.
  const std::uint32_t claimed = util::int32_at(bad, 0) + 1;
  bad.replace(0, 4, util::int32_to_bytes(claimed));
  const std::string good_block = testing::bifc_block(first);
  testing::TempDir dir;
  const std::string path = dir.write("bad.bif", testing::bifc_file(0, {good_block, bad}));
  ConsoleCapture console;
  try {
    load_biff(path);
    ADD_FAILURE() << "loaded";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "BIFC decompression error");
  }
  // The reported offset is that of the second block's compressed data: the 12-byte file header,
  // the whole first block, then the 8 bytes of the second block's own header.
  const std::size_t after_header = 12 + good_block.size() + 8;
  const std::string expected = util::format(
      "ERROR: [%s] chunk at offset %zu was supposed to have %zu bytes of compressed data that "
      "expanded to %u, but in reality they expanded to %zu",
      path.c_str(), after_header, bad.size() - 8, claimed, second.size());
  const std::string printed = console.text();
  // The message about the chunk ends without a line feed, so the next ERROR follows on the same
  // line.
  EXPECT_NE(printed.find(expected + "ERROR: BIFF [" + path +
                         "] cannot be loaded: BIFC decompression error\n"),
            std::string::npos)
      << printed;
}

TEST(LoadBiff, CorruptBlockFailsWithTheZlibError) {
  std::string block = testing::bifc_block(pattern('q', 500));
  // The first 8 bytes are the block's header and the next 2 the zlib header, so these changes hit
  // the compressed data itself. The error is zlib's, unlike the one for a wrong size.
  block[8 + 4] ^= 0x55;  // inside the deflate data
  block[8 + 5] ^= 0x55;
  testing::TempDir dir;
  const std::string path = dir.write("bad.bif", testing::bifc_file(500, {block}));
  ConsoleCapture console;
  try {
    load_biff(path);
    ADD_FAILURE() << "loaded";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "uncompress");
  }
  EXPECT_NE(console.text().find("ERROR: BIFF [" + path + "] cannot be loaded: uncompress\n"),
            std::string::npos);
}

TEST(InflateBlock, GrowsTheBufferAndChecksItsInput) {
  // 100 kB of one byte compresses to far less than half of itself.
  const std::string big = pattern('x', 100000);
  const std::string block = testing::bifc_block(big);
  // The inflated size is not passed in, so the output buffer has to grow until all 100000 bytes
  // fit.
  EXPECT_EQ(inflate_block(block, 8, block.size() - 8), big);

  struct Case {
    const char* name;
    std::size_t position, length;
    const char* error;
  };
  // A range outside the string gives "Gz.uncompress", and bad data within it gives "uncompress".
  // Starting at 8, a length of size - 7 ends one byte too far. The last case reads the block
  // header as a stream: 100000 is stored with 0xA0 first, whose low four bits are not the 8 that a
  // zlib stream needs.
  const Case cases[] = {
      {"length past the end", 8, block.size() - 7, "Gz.uncompress"},
      {"position past the end", block.size() + 1, 0, "Gz.uncompress"},
      {"stream cut short", 8, block.size() - 8 - 20, "uncompress"},
      {"empty stream", 8, 0, "uncompress"},
      {"not a zlib stream", 0, 8, "uncompress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      inflate_block(block, c.position, c.length);
      ADD_FAILURE() << "inflated";
    } catch (const util::Failure& f) {
      EXPECT_STREQ(f.what(), c.error);
    }
  }
}

TEST(Extract, ReportsEntriesThatCannotBeRead) {
  testing::BiffWriter w;
  w.add_file("abc");
  w.add_tileset("xy", 1, 2);
  std::string bytes = w.bytes();
  // File entry 0 claims a size that runs past the end of the archive.
  std::string damaged = bytes;
  // An entry starts with its locator and offset, so its size is 8 bytes in, behind the 20-byte
  // header. Loading still succeeds with the false size; only extracting that entry fails.
  damaged.replace(20 + 8, 4, util::int_to_bytes(1000));
  testing::TempDir dir;
  const std::string path = dir.write("e.bif", damaged);
  ConsoleCapture console;
  const Biff b = load_biff(path);
  struct Case {
    const char* name;
    // The calls are wrapped so that they run inside EXPECT_THROW and not while the table is built.
    std::function<void()> run;
    std::string line;
  };
  const Case cases[] = {
      {"data past the end", [&] { extract_file(b, 0); },
       "ERROR: BIFF [" + path + "]: unable to extract file 0\n"},
      {"file index outside", [&] { extract_file(b, 1); },
       "ERROR: BIFF [" + path + "]: unable to extract file 1\n"},
      {"negative file index", [&] { extract_file(b, -1); },
       "ERROR: BIFF [" + path + "]: unable to extract file -1\n"},
      {"tileset index outside", [&] { extract_tileset(b, 1); },
       "ERROR: BIFF [" + path + "]: unable to extract tileset 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture of its own for each case keeps the lines printed by loading and by earlier cases
    // out of the comparison.
    ConsoleCapture inner;
    EXPECT_THROW(c.run(), util::Failure);
    EXPECT_EQ(inner.text(), c.line);
  }
  // The failed extractions leave b usable, and the damaged file entry does not affect the tileset.
  EXPECT_EQ(extract_tileset(b, 0), "xy");
}

TEST(RealArchive, EffectsBifMatchesAnotherReading) {
  const std::string shared = testing::shared_dir();
  const std::string game = shared + "/games/bg2ee-partial";
  if (shared.empty() || util::file_size(game + "/data/Effects.bif") <= 0)
    GTEST_SKIP() << "bg2ee-partial game data not found beside the project";
  ConsoleCapture console;
  const Biff b = load_biff(game + "/data/Effects.bif");
  ASSERT_EQ(b.files.size(), 534u);
  EXPECT_TRUE(b.tilesets.empty());

  // The reference lists every entry's locator, offset and size in order.
  const std::string json = testing::read_file(game + "/reference/effects.bif.json");
  // The three fields have to stand in this order with only blanks between them. If the reference
  // were laid out differently nothing would match, which the final count of 534 would reveal.
  const std::regex entry(
      R"re("resource_locator": (\d+),\s*"offset": (\d+),\s*"size": (\d+))re");
  std::size_t i = 0;
  // The iterator refers to both json and entry, so they have to be named variables that outlive
  // the loop.
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it, ++i) {
    // A reference with more entries than the archive has to stop here, before the index runs past
    // b.files.
    ASSERT_LT(i, b.files.size());
    EXPECT_EQ(b.files[i].locator, std::stoul((*it)[1])) << i;
    EXPECT_EQ(b.files[i].offset, std::stoul((*it)[2])) << i;
    EXPECT_EQ(b.files[i].size, std::stoul((*it)[3])) << i;
  }
  EXPECT_EQ(i, 534u);
  EXPECT_EQ(extract_file(b, 533).size(), b.files[533].size);
}

}  // namespace
}  // namespace tavik::biff
