/*
 * Sends messages through three functions, first with no log and then with one open, and compares
 * what reaches the console with what reaches the file. The command line is set first because the
 * log's heading quotes it.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "support/temp_dir.h"

namespace tavik::util {
namespace {

using testing::Console;
using testing::read_file;
using testing::TempDir;

TEST(Messages, RoutesWithAndWithoutLog) {
  TempDir dir;
  Console console;
  log_and_print("a %d\n", 1);
  log_or_print("b %s\n", b(true));
  log_only("c\n");
  EXPECT_EQ(console.take(), "a 1\nb true\n");  // no log: log_only disappears

  set_command_line({"tavik", "--log", "my.log", "x.d"});
  set_log_file(dir.file("my.log"));
  EXPECT_EQ(log_file_name(), dir.file("my.log"));
  // The widths pad "ab" to six places and 7 to three, and the precision cuts "xyz" to "xy".
  log_and_print("%-6s|%3d|%.2s\n", "ab", 7, "xyz");
  log_or_print("detail\n");
  log_only("only\n");
  EXPECT_EQ(console.take(), "ab    |  7|xy\n");
  close_log();
  EXPECT_EQ(dir.read("my.log"),
            "Tavik v 89 Log\n\n tavik --log my.log x.d\nab    |  7|xy\ndetail\nonly\n");

  set_log_file(dir.file("no/such/dir/x.log"));
  EXPECT_EQ(console.take(), "WARNING: unable to open log file [" + dir.file("no/such/dir/x.log") +
                                "]: No such file or directory");
  EXPECT_FALSE(log_is_open());
  // The command line outlives the test, so it is emptied again.
  set_command_line({});
}

}  // namespace
}  // namespace tavik::util
