// The real mods beside the project (../shared/mods), installed on generated
// games as a player would and uninstalled again: scripts/real_mods.py does
// the work (it generates each game once, copies a mod's folders in, runs the
// program with --yes and then --uninstall, and compares the directory with
// the generated game); this test holds its results to what the installer
// reaches today. Raise the figures as more of the mods' language runs.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

struct ModResult {
  std::map<std::string, int> counts;  // components, installed, skipped, ..., restored
};

// Runs the script for one game identity; its RESULT lines by mod. Empty
// (and `why` set) when it cannot run here.
std::map<std::string, ModResult> run_real_mods(const std::string& identity, std::string& report,
                                               std::string& why) {
  const std::string shared = shared_dir();
  if (shared.empty() || !fs::exists(shared + "/mods") || !fs::exists(shared + "/tools/make_mod_game.py")) {
    why = "the mods and the game generator (../shared/mods, ../shared/tools) are not beside the project";
    return {};
  }
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    why = "python3, which generates the games, is not installed";
    return {};
  }
  TempDir io;
  // Two mods at a time: the suite runs other tests beside this one.
  const std::string command = "TAVIK_SHARED='" + shared + "' python3 '" +
                              (source_dir() / "scripts/real_mods.py").string() + "' --tavik '" +
                              TAVIK_BINARY + "' --identity " + identity + " --jobs 2 >'" +
                              io.file("out") + "' 2>&1";
  const int rc = std::system(command.c_str());
  report = io.read("out");
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) <= 1) << report;
  std::map<std::string, ModResult> results;
  const std::regex line("^RESULT identity=(\\S+) mod=(\\S+) (.*)$");
  const std::regex field("(\\w+)=(\\d+)");
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string text = report.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    ModResult& r = results[m[2]];
    const std::string fields = m[3];
    for (std::sregex_iterator f(fields.begin(), fields.end(), field), e; f != e; ++f)
      r.counts[(*f)[1]] = std::stoi((*f)[2]);
  }
  return results;
}

struct Expected {
  const char* identity;
  int installed_at_least;
};
void PrintTo(const Expected& e, std::ostream* os) { *os << e.identity << ", at least " << e.installed_at_least; }

class RealMods : public ::testing::TestWithParam<Expected> {};

// Every mod is there, every component is listed, and whatever was installed
// comes off again leaving the game as generated (the string tables may keep
// what was appended); at least as many components install as did when the
// figures below were last raised.
TEST_P(RealMods, InstallAndUninstallToTheByte) {
  const Expected& expected = GetParam();
  std::string report, why;
  const auto results = run_real_mods(expected.identity, report, why);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(results.size(), 27u) << report;
  int components = 0, installed = 0;
  for (const auto& [mod, r] : results) {
    SCOPED_TRACE(mod);
    EXPECT_EQ(r.counts.at("restored"), 1) << "the game is not as generated after uninstalling";
    // An Enhanced Edition reads its strings as UTF-8, whatever the mod's
    // translations were written in; and the mod's own files stay as shipped.
    EXPECT_EQ(r.counts.at("not_utf8"), 0) << "strings added that are not UTF-8";
    EXPECT_EQ(r.counts.at("tra_changed"), 0) << "the mod's translation files were changed";
    EXPECT_GT(r.counts.at("components"), 0);
    components += r.counts.at("components");
    installed += r.counts.at("installed");
  }
  EXPECT_EQ(components, 166) << report;
  EXPECT_GE(installed, expected.installed_at_least) << report;
}

INSTANTIATE_TEST_SUITE_P(Games, RealMods,
                         ::testing::Values(Expected{"tob", 14}, Expected{"bg2ee", 14}),
                         [](const auto& info) { return std::string(info.param.identity); });

}  // namespace
}  // namespace tavik::testing
