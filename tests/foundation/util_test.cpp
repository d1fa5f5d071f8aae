#include "foundation/util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::TempDir;

TEST(Fields, ReadLittleEndianAndRefusePastTheEnd) {
  std::string b = "\x01\x02\x03\x04\xff";
  EXPECT_EQ(byte_at(b, 4), 0xff);
  EXPECT_EQ(short_at(b, 0), 0x0201);
  EXPECT_EQ(int_at(b, 0), 0x04030201);
  EXPECT_EQ(int32_at(std::string("\xff\xff\xff\xff", 4)), 0xffffffffu);
  EXPECT_EQ(int_at(std::string("\xff\xff\xff\xff", 4)), -1);
  EXPECT_THROW(int_at(b, 2), Failure);
  EXPECT_THROW(byte_at(b, 5), Failure);
  EXPECT_THROW(short_at(b, static_cast<std::size_t>(-1)), Failure);
  EXPECT_EQ(int_to_bytes(-1), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(short_to_bytes(0x12345), std::string("\x45\x23", 2));
}

TEST(Fields, FixedSizeTextAndTextAt) {
  EXPECT_EQ(fixed_size_text("AR0602", 8), std::string("AR0602\0\0", 8));
  EXPECT_EQ(fixed_size_text("AR0602", 4), "AR06");
  EXPECT_EQ(text_at(std::string("AR0602\0\0", 8), 0, 8), "AR0602");
  EXPECT_EQ(text_at("ABCDEFGH", 0, 8), "ABCDEFGH");
}

TEST(SplitExt, AtTheLastDotAnywhere) {
  EXPECT_EQ(split_ext("a.b.c"), std::make_pair(std::string("a.b"), std::string("c")));
  EXPECT_EQ(split_ext("plain"), std::make_pair(std::string("plain"), std::string()));
  EXPECT_EQ(split_ext("dir.d/file"), std::make_pair(std::string("dir"), std::string("d/file")));
}

TEST(IntOfText, BasesUnderscoresAndRefusals) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"0", 0},        {"42", 42},        {"-7", -7},          {"007", 7},
      {"0x1F", 31},    {"0XfF", 255},     {"0o17", 15},        {"0O7", 7},
      {"0b101", 5},    {"0B1", 1},        {"-0x10", -16},      {"1_000", 1000},
      {"1__0_", 10},   {"0x_1", {}},      {"_1", {}},          {"", {}},
      {"-", {}},       {"+5", {}},        {" 5", {}},          {"5 ", {}},
      {"0x", {}},      {"0b102", {}},     {"0o8", {}},         {"12a", {}},
      {"0xg", {}},     {"--1", {}},       {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", {}},        {"0x1_0000_0000_0000_0000", {}},
      {"0xFFFFFFFF", 4294967295LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int_of_text(c.text), c.value);
  }
}

TEST(Case, FoldsLatin1Letters) {
  EXPECT_EQ(upper("abz\xe0\xfe\xf7\xff"), "ABZ\xc0\xde\xf7\xff");
  EXPECT_EQ(lower("ABZ\xc0\xde\xd7"), "abz\xe0\xfe\xd7");
}

TEST(LoadFile, EmptyAndMissing) {
  TempDir dir;
  dir.write("empty", "");
  EXPECT_EQ(load_file(dir.file("empty")), "");
  EXPECT_THROW(load_file(dir.file("missing")), Failure);
  EXPECT_EQ(file_size(dir.file("missing")), 0);
}

TEST(Backup, RecordsEachFileOnceAndCopiesOnlyExistingOnes) {
  TempDir dir;
  dir.write("game/override/X.ITM", "old");
  set_backup_dir(dir.file("backup"), 3);  // the parent is not created here
  EXPECT_TRUE(backup_dir().empty() == false);
  std::filesystem::create_directories(dir.file("backup"));
  set_backup_dir(dir.file("backup"), 3);
  write_whole_file(dir.file("game/override/X.ITM"), "new1");
  write_whole_file(dir.file("game/OVERRIDE/x.itm").substr(0, 0) + dir.file("game/override/X.ITM"),
                   "new2");
  write_whole_file(dir.file("game/override/NEW.ITM"), "n");
  clear_backup_dir();
  EXPECT_EQ(dir.read("backup/3/UNINSTALL.3"),
            dir.file("game/override/X.ITM") + "\n" + dir.file("game/override/NEW.ITM") + "\n");
  EXPECT_EQ(dir.read("backup/3/X.ITM"), "old");
  EXPECT_FALSE(file_exists(dir.file("backup/3/NEW.ITM")));
  EXPECT_EQ(dir.read("game/override/X.ITM"), "new2");
}

}  // namespace
}  // namespace tavik::util
