// The modder's guide (docs/guide.md) and the manual page (docs/tavik.1)
// against the program they describe.
//
// The guide is run as a reader would: every command of its ```console
// blocks, in order, starting in an empty directory, where its first commands
// write the sample game and enter it. A console block holds commands
// ("$ " and the command) each followed by the start of its output; a line
// "..." in the output stands for any number of lines. A block whose info
// string holds file=PATH (or append=PATH) is a file the reader writes (or
// adds to the end of) before the commands after it. A command fails the test
// when it exits with a status other than 0 (1, the failure status, where the
// guide shows an ERROR line), when it prints an ERROR line the guide does not
// show, or when its output does not begin with the lines shown.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

// The project's root, from the place of this file.
fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

fs::path bin_dir() { return fs::path(TAVIK_BINARY).parent_path(); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines compare without trailing blanks, which editors drop from documents.
std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// ---------------------------------------------------------------------------
// Reading the guide

struct Step {
  int line = 0;                        // of the command (or the file block) in the guide
  std::string command;                 // a command to run, or
  std::string file;                    // a file to write
  bool append = false;                 // ... at the end of what it holds
  std::string text;                    // the file's contents
  std::vector<std::string> shown;      // the output the guide shows
};

std::string info_value(const std::string& info, const std::string& key) {
  std::istringstream words(info);
  for (std::string w; words >> w;)
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  return "";
}

std::vector<Step> steps_of(const std::string& guide) {
  std::vector<Step> steps;
  const std::vector<std::string> lines = lines_of(guide);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    const std::string info = lines[i].substr(3);
    const int start = static_cast<int>(i) + 1;
    std::vector<std::string> body;
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) body.push_back(lines[i]);
    if (i == lines.size()) throw std::runtime_error("block at line " + std::to_string(start) + " is not closed");
    const std::string file = info_value(info, "file"), appended = info_value(info, "append");
    if (!file.empty() || !appended.empty()) {
      Step s;
      s.line = start;
      s.file = file.empty() ? appended : file;
      s.append = file.empty();
      for (const std::string& l : body) s.text += l + "\n";
      steps.push_back(s);
    } else if (info.rfind("console", 0) == 0) {
      for (std::size_t k = 0; k < body.size(); ++k) {
        if (body[k].rfind("$ ", 0) == 0) {
          Step s;
          s.line = start + static_cast<int>(k) + 1;
          s.command = body[k].substr(2);
          steps.push_back(s);
        } else if (steps.empty() || steps.back().command.empty()) {
          throw std::runtime_error("output without a command at line " +
                                   std::to_string(start + k + 1));
        } else {
          steps.back().shown.push_back(body[k]);
        }
      }
    }
  }
  return steps;
}

// Whether `output` begins with the `shown` lines, "..." standing for any
// number of lines; gives "" when it does, else what differs.
std::string mismatch(const std::vector<std::string>& shown, const std::string& output) {
  const std::vector<std::string> out = lines_of(output);
  std::size_t o = 0;
  for (std::size_t s = 0; s < shown.size(); ++s) {
    if (shown[s] == "...") {
      if (s + 1 == shown.size()) return "";
      const std::string next = trimmed(shown[s + 1]);
      while (o < out.size() && trimmed(out[o]) != next) ++o;
      if (o == out.size()) return "the output has no line \"" + next + "\" after line " + std::to_string(s);
      continue;
    }
    if (o == out.size()) return "the output ends before the shown line \"" + shown[s] + "\"";
    if (trimmed(out[o]) != trimmed(shown[s]))
      return "output line " + std::to_string(o + 1) + " is \"" + out[o] + "\", the guide shows \"" +
             shown[s] + "\"";
    ++o;
  }
  return "";
}

TEST(GuideFormat, OutputMustBeginWithTheShownLines) {
  const std::string out = "[tavik] Tavik version 89\nloaded\nString #9 is ~Well met, sir.~  \nend\n";
  struct Case {
    const char* name;
    std::vector<std::string> shown;
    bool matches;
  };
  const Case cases[] = {
      {"nothing shown", {}, true},
      {"the start", {"[tavik] Tavik version 89", "loaded"}, true},
      {"all, trailing blanks aside", {"[tavik] Tavik version 89", "loaded", "String #9 is ~Well met, sir.~", "end"}, true},
      {"a skipped middle", {"[tavik] Tavik version 89", "...", "end"}, true},
      {"a cut end", {"[tavik] Tavik version 89", "..."}, true},
      {"a changed line", {"[tavik] Tavik version 89", "loaded twice"}, false},
      {"a line not at the start", {"loaded"}, false},
      {"more lines than printed", {"[tavik] Tavik version 89", "loaded", "String #9 is ~Well met, sir.~", "end", ""}, false},
      {"a skip to a missing line", {"...", "String #9 is ~Well met, madam.~"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mismatch(c.shown, out).empty(), c.matches) << mismatch(c.shown, out);
  }
}

TEST(GuideFormat, StepsComeFromConsoleAndFileBlocks) {
  const std::vector<Step> steps = steps_of(
      "Text\n"
      "```console\n$ mkdir out\n$ tavik --string 9\n[tavik] Tavik version 89\n...\n```\n"
      "```d file=mod/a.d\nBEGIN ~A~\n```\n"
      "```tp2 append=mod.tp2\nBEGIN ~B~\n```\n"
      "```d\nnot run\n```\n");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].command, "mkdir out");
  EXPECT_TRUE(steps[0].shown.empty());
  EXPECT_EQ(steps[1].command, "tavik --string 9");
  EXPECT_EQ(steps[1].line, 4);
  EXPECT_EQ(steps[1].shown, (std::vector<std::string>{"[tavik] Tavik version 89", "..."}));
  EXPECT_EQ(steps[2].file, "mod/a.d");
  EXPECT_FALSE(steps[2].append);
  EXPECT_EQ(steps[2].text, "BEGIN ~A~\n");
  EXPECT_EQ(steps[3].file, "mod.tp2");
  EXPECT_TRUE(steps[3].append);
  EXPECT_THROW(steps_of("```console\noutput first\n```\n"), std::runtime_error);
  EXPECT_THROW(steps_of("```console\n$ ls\n"), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Running it

std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Ran {
  int status = -1;
  std::string output;  // standard output and error, as they came
};

// Runs `command` through the shell in `dir`, the program's build directory
// first on the PATH, with no input, a terminal that does not page, and the
// C locale (so that `sort` and `ls` order names the same everywhere).
Ran run_command(const TempDir& root, const fs::path& dir, const std::string& command) {
  const std::string script = root.write(".guide/command.sh", command + "\n");
  const std::string output = root.file(".guide/output");
  const std::string line = "cd " + quoted(dir.string()) + " && PATH=" + quoted(bin_dir().string()) +
                           ":\"$PATH\" TERM=xterm LC_ALL=C timeout 120 sh " + quoted(script) + " </dev/null >" +
                           quoted(output) + " 2>&1";
  const int rc = std::system(line.c_str());
  Ran r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.output = read_file(output);
  return r;
}

bool shows_error(const std::vector<std::string>& shown) {
  for (const std::string& l : shown)
    if (l.find("ERROR") != std::string::npos) return true;
  return false;
}

TEST(Guide, EveryCommandWorksAndPrintsWhatTheGuideShows) {
  const fs::path guide = source_dir() / "docs/guide.md";
  const std::string text = read_file(guide.string());
  ASSERT_FALSE(text.empty()) << "cannot read " << guide;
  ASSERT_TRUE(fs::exists(bin_dir() / "tavik-sample-game"))
      << "the guide runs on the sample game: build the tavik-sample-game target";
  const std::vector<Step> steps = steps_of(text);
  int commands = 0;
  for (const Step& s : steps) commands += s.command.empty() ? 0 : 1;
  ASSERT_GT(commands, 0) << "no ```console commands in " << guide;

  TempDir root;
  fs::path dir = root.path();
  for (const Step& s : steps) {
    SCOPED_TRACE("docs/guide.md:" + std::to_string(s.line) + ": " +
                 (s.command.empty() ? s.file : "$ " + s.command));
    if (!s.file.empty()) {
      fs::create_directories((dir / s.file).parent_path());
      std::ofstream out(dir / s.file, s.append ? std::ios::binary | std::ios::app : std::ios::binary);
      ASSERT_TRUE(out) << "cannot write " << (dir / s.file);
      out << s.text;
      continue;
    }
    // A change of directory stays for the commands after it, as in a shell.
    if (s.command.rfind("cd ", 0) == 0) {
      dir = fs::weakly_canonical(dir / s.command.substr(3));
      ASSERT_TRUE(fs::is_directory(dir)) << dir;
      continue;
    }
    const Ran r = run_command(root, dir, s.command);
    ASSERT_EQ(r.status, shows_error(s.shown) ? 1 : 0) << r.output;
    if (!shows_error(s.shown)) {
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    }
    const std::string why = mismatch(s.shown, r.output);
    EXPECT_TRUE(why.empty()) << why << "\nThe whole output:\n" << r.output;
  }
}

// ---------------------------------------------------------------------------
// The manual page

// The roff source with the escapes the page uses turned into plain text.
std::string plain_roff(const std::string& roff) {
  std::string out;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      const char c = roff[i + 1];
      if (c == '-' || c == '\\') { out += c; ++i; continue; }
      if (c == '&') { ++i; continue; }
    }
    out += roff[i];
  }
  return out;
}

// Every option of the usage listing has an entry in the manual page whose
// first words are the listing's help text.
TEST(Manual, DescribesEveryOptionWithItsHelpText) {
  const std::string page = plain_roff(read_file((source_dir() / "docs/tavik.1").string()));
  ASSERT_FALSE(page.empty());
  TempDir dir;
  const Ran help = run_command(dir, dir.path(), "tavik --help");
  ASSERT_EQ(help.status, 0);
  const std::regex option_line("  (--?[a-z#-]+)( X)? ?\t+(.*)");
  int options = 0;
  for (const std::string& line : lines_of(help.output)) {
    std::smatch m;
    if (!std::regex_match(line, m, option_line)) continue;
    ++options;
    const std::string name = m[1], help_text = m[3];
    SCOPED_TRACE(name);
    if (name == "-help" || name == "--help") {
      EXPECT_NE(page.find(".BR -help \", \" --help\n" + help_text), std::string::npos);
      continue;
    }
    const std::string entry =
        m[2].matched ? ".BI " + name + " \" X\"\n" + help_text : ".B " + name + "\n" + help_text;
    EXPECT_NE(page.find(entry), std::string::npos) << "no entry\n" << entry;
  }
  EXPECT_EQ(options, 56);
}

}  // namespace
}  // namespace tavik::testing
