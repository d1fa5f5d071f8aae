/*
 * Drives the command-line parser over temporary streams and checks what the options do, what is
 * printed and which exit status follows. The fixture replaces the parser's global settings: error
 * and input streams, terminal name, console state and exit function. An exit becomes a thrown
 * Exited, so a test gets the status and the process goes on. The rows of the fixture's table write
 * into its members, while messages and listings are read back from the error stream. The parse
 * position is global too, so it is set to 0 before each parse.
 */
#include "foundation/arg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace tavik::arg {
namespace {

// Thrown in place of ending the process, with the status the parser asked for.
struct Exited {
  int status;
};

// Everything written to a temporary stream so far.
std::string contents(std::FILE* f) {
  std::fflush(f);
  // The length is the current position, so the stream must stand at its end. Reading everything
  // leaves it there again, and a later call returns the earlier text as well.
  long n = std::ftell(f);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::rewind(f);
  std::size_t got = std::fread(out.data(), 1, out.size(), f);
  out.resize(got);
  return out;
}

class ArgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    err_ = std::tmpfile();
    in_ = std::tmpfile();
    set_error_stream(err_);
    set_input_stream(in_);
    // This name turns the pauses of the listing off; tests about pausing set another one.
    set_terminal_name("xterm");
    set_console(true);
    // Throwing unwinds out of parse, which lets the caller catch the status.
    set_exit([](int status) { throw Exited{status}; });
  }
  void TearDown() override {
    // The parser lets go of the streams before they are closed below.
    set_error_stream(nullptr);
    set_input_stream(nullptr);
    set_console(std::nullopt);
    set_exit(nullptr);
    std::fclose(err_);
    std::fclose(in_);
  }

  // Parses `words`; gives the exit status, or -1 when the parse returned.
  int run(std::vector<std::string> words) {
    set_current(0);
    try {
      parse(words, table_, [&](const std::string& s) { plain_.push_back(s); }, "usage: prog");
    } catch (const Exited& e) {
      return e.status;
    }
    // No status expected in these tests is negative, so -1 cannot be mistaken for one.
    return -1;
  }
  std::string err() { return contents(err_); }
  void give_input(const std::string& text) {
    std::fputs(text.c_str(), in_);
    // The parser reads from the current position, so it has to go back to the first byte of the
    // text.
    std::rewind(in_);
  }

  std::FILE* err_ = nullptr;
  std::FILE* in_ = nullptr;
  bool flag_ = false;
  // Starts as true so that clearing it is visible.
  bool cleared_ = true;
  std::vector<long long> numbers_;
  std::vector<std::string> texts_, plain_, rest_;
  double real_ = 0;
  // A help text holds the argument's placeholder, a tab and the description. The listing prints
  // two spaces, the name, a space and this text unchanged, so --string gives "  --string X", a tab
  // and "number". The last row repeats the name --text and fails the test if it is ever chosen.
  std::vector<Option> table_ = {
      {"--flag", SetFlag{&flag_}, "\tset"},
      {"--clear", ClearFlag{&cleared_}, "\tclear"},
      {"--string", IntValue{[this](long long n) { numbers_.push_back(n); }}, "X\tnumber"},
      {"--text", TextValue{[this](const std::string& s) { texts_.push_back(s); }}, "X\ttext"},
      {"--real", RealValue{[this](double d) { real_ = d; }}, "X\treal"},
      {"--bad", RunAction{[] { throw Bad("that will not do"); }}, "\tfails"},
      {"--rest", RestValues{[this](const std::string& s) { rest_.push_back(s); }}, "\tall"},
      {"--text", TextValue{[](const std::string&) { ADD_FAILURE(); }}, "X\tshadowed"},
  };
};

// The two help rows at the end are not in the table; the parser adds them itself.
const char* const listing =
    "usage: prog\n"
    "  --flag \tset\n"
    "  --clear \tclear\n"
    "  --string X\tnumber\n"
    "  --text X\ttext\n"
    "  --real X\treal\n"
    "  --bad \tfails\n"
    "  --rest \tall\n"
    "  --text X\tshadowed\n"
    "  -help\t\tdisplay this list of options\n"
    "  --help\tdisplay this list of options\n";

TEST_F(ArgTest, ActionsInCommandLineOrder) {
  // The word after --text is its value even when it starts with a dash. --rest takes all the words
  // that follow, so the second --flag is stored as text and not acted on.
  EXPECT_EQ(run({"prog", "a.d", "--flag", "--clear", "--string", "0x1F", "", "--text", "-x",
                 "--string", "1_000", "--real", "2.5", "--rest", "--flag", "b"}),
            -1);
  EXPECT_TRUE(flag_);
  EXPECT_FALSE(cleared_);
  // 0x1F is read as hexadecimal, 31, and the underscore in 1_000 is skipped.
  EXPECT_EQ(numbers_, (std::vector<long long>{31, 1000}));
  EXPECT_EQ(texts_, std::vector<std::string>{"-x"});  // the first row of a name wins
  EXPECT_EQ(plain_, (std::vector<std::string>{"a.d", ""}));  // an empty word is plain
  EXPECT_EQ(real_, 2.5);
  EXPECT_EQ(rest_, (std::vector<std::string>{"--flag", "b"}));
  // All sixteen words, the program name included, are used up, so the position is one past the
  // last index, 15.
  EXPECT_EQ(current(), 16u);
  EXPECT_EQ(err(), "");
}

TEST_F(ArgTest, ErrorsPrintTheMessageAndTheListing) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
    int status;
  };
  // Names are matched with their case, and a lone dash counts as an option. Numbers must match in
  // full: a leading plus or a trailing letter is refused. Asking for help prints the listing
  // without a message and exits with 0. The program name and the bad word are printed as they
  // stand, so %s is not taken as a format.
  const Case cases[] = {
      {{"prog", "-"}, "prog: unknown option `-'.\n", 2},
      {{"prog", "--GAME"}, "prog: unknown option `--GAME'.\n", 2},
      {{"prog", "--string"}, "prog: option `--string' needs an argument.\n", 2},
      {{"prog", "--text"}, "prog: option `--text' needs an argument.\n", 2},
      {{"prog", "--string", "x"},
       "prog: wrong argument `x'; option `--string' expects an integer.\n", 2},
      {{"prog", "--string", "+5"},
       "prog: wrong argument `+5'; option `--string' expects an integer.\n", 2},
      {{"prog", "--real", "2.5x"},
       "prog: wrong argument `2.5x'; option `--real' expects a float.\n", 2},
      {{"prog", "--bad"}, "prog: that will not do.\n", 2},
      {{"prog", "--help"}, "", 0},
      {{"prog", "a", "-help"}, "", 0},
      {{"C:\\x\\setup-m.exe", "-x%s"}, "C:\\x\\setup-m.exe: unknown option `-x%s'.\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    // Position and length are both reset. Truncating alone would leave the old position, and the
    // next message would start behind a gap of zero bytes.
    std::rewind(err_);
    ASSERT_EQ(::ftruncate(fileno(err_), 0), 0);
    EXPECT_EQ(run(c.words), c.status);
    EXPECT_EQ(err(), c.message + listing);
  }
}

TEST_F(ArgTest, BadFromThePlainArgumentHandler) {
  set_current(0);
  try {
    // A Bad thrown by the handler is treated like an option error: program name in front, full
    // stop behind, status 2.
    parse({"prog", "x.zip"}, table_, [](const std::string& s) { throw Bad("unknown file " + s); },
          "H");
    ADD_FAILURE() << "no exit";
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, 2);
  }
  // The message line is exactly 26 characters long, newline included; the listing behind it is not
  // compared.
  EXPECT_EQ(err().substr(0, 26), "prog: unknown file x.zip.\n");
}

TEST_F(ArgTest, OtherFailuresPassThrough) {
  std::vector<Option> table = {{"--boom", RunAction{[] { throw util::Failure("boom"); }}, ""}};
  set_current(0);
  // Only Bad is turned into a message and an exit. Another exception leaves parse as it was
  // thrown, with nothing printed.
  EXPECT_THROW(parse({"prog", "--boom"}, table, [](const std::string&) {}, "H"), util::Failure);
  EXPECT_EQ(err(), "");
}

TEST_F(ArgTest, TableDefiningHelpListsItsOwnRowsOnly) {
  // A row named -help keeps out both added help rows, while a row named --help keeps out only its
  // own double. The second expectation repeats the first output because the stream is not emptied
  // in between.
  std::vector<Option> table = {{"-help", RunAction{}, "mine"}};
  usage(table, "H");
  EXPECT_EQ(err(), "H\n  -help mine\n");
  std::vector<Option> only_long = {{"--help", RunAction{}, "mine"}};
  usage(only_long, "H");
  EXPECT_EQ(err(), "H\n  -help mine\nH\n  --help mine\n  -help\t\tdisplay this list of options\n");
}

// 25 rows named r1..r25 with empty help.
std::vector<Option> rows(int n) {
  std::vector<Option> t;
  for (int i = 1; i <= n; ++i) t.push_back({"r" + std::to_string(i), RunAction{}, ""});
  return t;
}

TEST_F(ArgTest, ListingPausesUnlessTheTerminalIsXterm) {
  const std::string pause = "\n\t\tPress Enter For More Options\n";
  usage(rows(25), "H");
  EXPECT_EQ(err().find("Press Enter"), std::string::npos);

  // The name must be xterm in full: xterm-256color pauses just like an empty name.
  for (const char* term : {"", "vt100", "xterm-256color"}) {
    SCOPED_TRACE(term);
    std::rewind(err_);
    ASSERT_EQ(::ftruncate(fileno(err_), 0), 0);
    set_terminal_name(term);
    // This is more input than the two pauses use up, so neither of them meets the end of input,
    // which would be a failure.
    give_input("\nanything\n\n");
    usage(rows(25), "H");
    std::string out = err();
    // Before the 11th and the 22nd row.
    EXPECT_NE(out.find("  r10 \n" + pause + "  r11 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("  r21 \n" + pause + "  r22 \n"), std::string::npos) << out;
    // The next pause would come before a 33rd row, and there are only 25 rows and the two help
    // rows.
    EXPECT_EQ(out.find(pause, out.find("r22")), std::string::npos);
  }
}

// Off the console (input or output not a terminal) nobody can press Enter:
// the listing is printed whole, whatever the terminal's name.
TEST_F(ArgTest, ListingOffTheConsoleNeverPauses) {
  set_console(false);
  set_terminal_name("dumb");
  usage(rows(25), "H");
  const std::string out = err();
  EXPECT_EQ(out.find("Press Enter"), std::string::npos) << out;
  EXPECT_NE(out.find("  r25 \n  -help"), std::string::npos) << out;
}

TEST_F(ArgTest, EndOfInputDuringAPauseFails) {
  set_terminal_name("dumb");
  // Nothing was written to the input stream, so the pause before the 11th row meets its end at
  // once and usage throws without printing that row.
  EXPECT_THROW(usage(rows(11), "H"), util::Failure);
  EXPECT_EQ(err().find("  r11"), std::string::npos);
}

TEST_F(ArgTest, ErrorListingCutShortStillEndsWithItsStatus) {
  set_terminal_name("dumb");
  std::vector<Option> table = rows(11);
  table.push_back({"--n", IntValue{[](long long) {}}, "X"});
  // The listing breaks off at its pause in each case, yet parse still exits with the status
  // already decided, 0 for help and 2 for an error, instead of letting the failure out.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"prog", "--help"}, 0}, {{"prog", "--nope"}, 2}, {{"prog", "--n", "x"}, 2}};
  for (const auto& [words, status] : cases) {
    SCOPED_TRACE(words[1]);
    set_current(0);
    int got = -1;
    try {
      parse(words, table, [](const std::string&) {}, "H");
    } catch (const Exited& e) {
      got = e.status;
    }
    EXPECT_EQ(got, status);
  }
  EXPECT_EQ(err().find("  r11"), std::string::npos);
}

// A mistyped option gets the closest one, by letters added, dropped,
// changed or swapped (letter case aside), when it is close enough.
TEST(ClosestOption, NamesTheOptionMeant) {
  // The options are only compared by name and never run, so null targets do no harm. The row with
  // an empty name is a heading and must not be suggested.
  const std::vector<Option> table = {
      {"--game", SetFlag{nullptr}, ""},   {"--nogame", SetFlag{nullptr}, ""},
      {"--trans", SetFlag{nullptr}, ""},  {"--transin", SetFlag{nullptr}, ""},
      {"--tlkout", SetFlag{nullptr}, ""}, {"--string", SetFlag{nullptr}, ""},
      {"", SetFlag{nullptr}, "a heading"},
  };
  // The nearest name wins: --transinn is one letter from --transin but three from --trans.
  // --strnig needs one swap. --tlkin would need three steps to become --tlkout, which is too far,
  // and so is --g from --game. The help options are candidates although the table lacks them.
  const std::pair<const char*, const char*> cases[] = {
      {"--tran", "--trans"},      {"--transs", "--trans"},   {"--GAME", "--game"},
      {"-game", "--game"},        {"--tlk-out", "--tlkout"}, {"--strnig", "--string"},
      {"--hepl", "--help"},       {"-hlep", "-help"},        {"--transinn", "--transin"},
      {"--frobnicate", ""},       {"-", ""},                 {"--", ""},
      {"--tlkin", ""},            {"--g", ""},
  };
  for (const auto& [word, meant] : cases) {
    SCOPED_TRACE(word);
    EXPECT_EQ(closest_option(table, word), meant);
  }
}

TEST_F(ArgTest, UnknownOptionEndsWithTheSuggestion) {
  EXPECT_EQ(run({"prog", "--strng", "5"}), 2);
  // The suggestion comes after the listing, so a long listing does not scroll it away.
  EXPECT_EQ(err(), std::string("prog: unknown option `--strng'.\n") + listing +
                       "did you mean --string?\n");
}

}  // namespace
}  // namespace tavik::arg
