/*
 * Loads files from a temporary directory through several loaders and checks the bytes returned,
 * the text printed and the failures thrown. Console captures the printed text and take() hands it
 * over and empties it, so each expectation covers only what was printed since the take before. The
 * mapping loader passes its result to one of two callbacks, and which one ran tells whether the
 * file was read or mapped. A view it hands out stays with the test, which gives it back with
 * unmap_file.
 */
#include "foundation/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::Console;
using testing::read_file;
using testing::TempDir;

TEST(LoadFile, EmptyAndMissing) {
  TempDir dir;
  dir.write("empty", "");
  EXPECT_EQ(load_file(dir.file("empty")), "");
  EXPECT_THROW(load_file(dir.file("missing")), Failure);
  // A missing file has size 0 here and does not throw, so a size of 0 alone cannot tell a missing
  // file from an empty one.
  EXPECT_EQ(file_size(dir.file("missing")), 0);
}

TEST(LoadFile, MessagesAndTheSizeLimit) {
  TempDir dir;
  Console console;
  dir.write("empty", "");
  dir.write("limit", "");
  dir.write("over", "");
  // Resizing extends the empty files with zero bytes, giving the largest accepted size and the
  // first refused one without building the contents in memory.
  std::filesystem::resize_file(dir.file("limit"), 16777211);
  std::filesystem::resize_file(dir.file("over"), 16777212);

  EXPECT_EQ(load_file(dir.file("empty")), "");
  EXPECT_EQ(console.take(), "WARNING: [" + dir.file("empty") + "] is a 0 byte file\n[" +
                                dir.file("empty") + "] loaded, 0 bytes\n");

  EXPECT_EQ(load_file(dir.file("limit")).size(), 16777211u);
  EXPECT_EQ(console.take(), "[" + dir.file("limit") + "] loaded, 16777211 bytes\n");

  try {
    load_file(dir.file("over"));
    ADD_FAILURE() << "loaded";
  } catch (const Failure& f) {
    // The thrown text has the bare name, while the printed line puts it in brackets.
    EXPECT_EQ(std::string(f.what()), "error loading " + dir.file("over"));
  }
  EXPECT_EQ(console.take(),
            "ERROR: [" + dir.file("over") + "] has size 16777212: TOO BIG FOR TAVIK (max "
            "16777211)\nERROR: error loading [" + dir.file("over") + "]\n");

  // The same without the limit.
  EXPECT_EQ(load_file_any_size(dir.file("over")).size(), 16777212u);
  EXPECT_EQ(console.take(), "[" + dir.file("over") + "] loaded, 16777212 bytes\n");
  EXPECT_THROW(load_file_any_size(dir.file("missing")), Failure);
  EXPECT_EQ(console.take(), "ERROR: error loading [" + dir.file("missing") + "]\n");

  EXPECT_THROW(load_file(dir.file("missing")), Failure);
  EXPECT_EQ(console.take(), "ERROR: error loading [" + dir.file("missing") + "]\n");
  EXPECT_THROW(load_file(dir.path()), Failure);  // a directory is no file
  console.take();
}

// A file of the threshold's size or more is mapped, a smaller one read; a
// mapping detached before another program rewrites the file in place keeps
// the bytes as they were read.
TEST(LoadFileMapped, MapsLargeFilesAndDetachedMappingsKeepTheirBytes) {
  TempDir dir;
  Console console;
  const std::string big(100000, 'b');
  dir.write("big", big);
  dir.write("small", "small");
  std::string read;
  const char* view = nullptr;
  std::size_t view_size = 0;
  // Both results are cleared before each load, so a value left by the previous one cannot pass for
  // a new one.
  const auto load = [&](const std::string& name) {
    read.clear();
    view = nullptr;
    load_file_mapped(
        dir.file(name), 4096,
        [&](std::size_t n) {
          read.resize(n);
          return read.data();
        },
        [&](const char* bytes, std::size_t n) {
          view = bytes;
          view_size = n;
        });
  };

  load("small");
  EXPECT_EQ(read, "small");
  EXPECT_EQ(view, nullptr);
  load("big");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string_view(view, view_size), big);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(console.take(), "[" + dir.file("small") + "] loaded, 5 bytes\n[" + dir.file("big") +
                                "] loaded, 100000 bytes\n");

  detach_mapped_files();
  {
    // "r+b" overwrites the same file without emptying it first, which is the change a mapping
    // still tied to the file could show.
    std::FILE* f = std::fopen(dir.file("big").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fputs("changed", f);
    std::fclose(f);
  }
  // Pages wholly past the new end could no longer be read through the file, so comparing the full
  // 100000 bytes needs the detached copy.
  std::filesystem::resize_file(dir.file("big"), 10);
  EXPECT_EQ(std::string_view(view, view_size), big);
  unmap_file(view, view_size);
}

// A mapped file cut short under the program: reading the lost pages stops
// the program with a message naming the file, not with a crash.
TEST(LoadFileMappedDeathTest, FileCutShortStopsWithAMessage) {
  TempDir dir;
  dir.write("cut", std::string(100000, 'c'));
  const char* view = nullptr;
  std::size_t view_size = 0;
  {
    Console console;
    // With a threshold of 1 this file must be mapped, so the buffer callback has nothing to offer.
    load_file_mapped(
        dir.file("cut"), 1, [](std::size_t) -> char* { return nullptr; },
        [&](const char* bytes, std::size_t n) {
          view = bytes;
          view_size = n;
        });
  }
  ASSERT_NE(view, nullptr);
  // The statement runs in a child process whose error output is matched. dup2 sends standard
  // output there too, so the message is seen on either stream, and volatile keeps the otherwise
  // unused read from being dropped. The file is cut for the parent as well, which therefore only
  // unmaps the view.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        std::filesystem::resize_file(dir.file("cut"), 0);
        volatile char last = view[view_size - 1];
        (void)last;
      },
      ::testing::ExitedWithCode(1),
      "ERROR: \\[.*cut\\] changed or could not be read while in use");
  unmap_file(view, view_size);
}

TEST(ReadExactly, ShortFileFailsNamingTheCounts) {
  std::FILE* f = std::tmpfile();
  std::fputs("abc", f);
  // Without the rewind, reading would start after the three bytes just written.
  std::rewind(f);
  char buf[8];
  try {
    read_exactly(5, f, buf, "x.bif");
    ADD_FAILURE() << "read";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), "read 3 of 5 bytes from [x.bif]");
  }
  std::fclose(f);
}

}  // namespace
}  // namespace tavik::util
