// Every D, TRA and TP2 file of the shared corpus of real mods, checked
// against the corpus manifest's classification of each file.

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/files.h"
#include "foundation/text.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "script/tp2parser.h"
#include "support/console_capture.h"
#include "support/corpus_files.h"
#include "support/temp_dir.h"

namespace tavik::dparser {
namespace {

using namespace parser_core;
using namespace tp2parser;

namespace fs = std::filesystem;
using testing::ConsoleCapture;

struct Verdict {
  std::string kind;  // "fits", "later syntax", "other"
  std::string rest;  // the constructs and the first failure, as the manifest gives them
};

struct Manifest {
  std::map<std::string, Verdict> files;         // "Mod/path" -> verdict
  std::map<std::string, int> tra_parsed;         // mod -> TRA files that parse
};

Manifest read_manifest(const std::string& path) {
  Manifest m;
  std::ifstream in(path);
  const std::regex row(R"(^\| ([^ |]+) \|.*\| (\d+)/(\d+) \|\s*$)");
  const std::regex section(R"(^### (\S+))");
  const std::regex file(R"(^- `([^`]+)` - (fits|later syntax|other)(.*)$)");
  std::string mod, line;
  std::smatch g;
  while (std::getline(in, line)) {
    if (std::regex_match(line, g, row)) m.tra_parsed[g[1]] = std::stoi(g[2]);
    else if (std::regex_search(line, g, section)) mod = g[1];
    else if (!mod.empty() && std::regex_match(line, g, file)) m.files[mod + "/" + g[1].str()] = {g[2], g[3]};
  }
  return m;
}

struct Outcome {
  bool parsed = false;
  int line = 0;
  std::string near_text, message, report;
};

// Parses one file by its extension; the report's line, near text and
// message when it fails. A D file is read with its variables defined, as
// the program reads it.
Outcome parse_file(const fs::path& p) {
  ConsoleCapture out;
  std::string text = util::load_file(p.string());
  const std::string ext = util::lower(p.extension().string());
  Outcome o;
  if (ext == ".d") text = testing::with_variables_given(text);
  try {
    if (ext == ".d") parse_d(p.string(), text);
    else if (ext == ".tra") parse_tra(p.string(), text);
    else parse_tp2(p.string(), text);
    o.parsed = true;
    return o;
  } catch (const util::Failure&) {
  }
  o.report = out.text();
  o.report = o.report.substr(o.report.find('\n') + 1);  // after the "loaded" line
  std::smatch g;
  static const std::regex report(R"(ERROR at line (\d+) column -?\d+--?\d+\nNear Text: (.*)\n\t(.*)\n)");
  if (std::regex_search(o.report, g, report)) {
    o.line = std::stoi(g[1]);
    o.near_text = g[2];
    o.message = g[3];
  }
  return o;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string shared = testing::shared_dir();
    root_ = shared.empty() ? "" : shared + "/corpus";
    if (root_.empty() || !fs::exists(root_ + "/MANIFEST.md"))
      GTEST_SKIP() << "mod corpus not found (expected at <shared>/corpus/MANIFEST.md)";
    clear_current_dialogue();
    // Some files set strings with !n; no game is bound here.
    set_text_hooks({{}, [](int, const dlg::TlkString&) {}});
  }
  void TearDown() override { set_text_hooks({}); }

  // Every file of the corpus with one of the script extensions, by its
  // "Mod/path" name.
  std::map<std::string, fs::path> script_files() const {
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = util::lower(e.path().extension().string());
      if (ext == ".d" || ext == ".tra" || ext == ".tp2")
        files[fs::relative(e.path(), root_).generic_string()] = e.path();
    }
    return files;
  }

  std::string root_;
};

// The one D file of the corpus that is not meant to parse: its header calls
// it an unfinished workspace not to be compiled (a tilde is left open).
constexpr const char* workspace_file = "Aran-Whitehand/aranw/dialog/ARAN_WORKING_EP.d";

TEST_F(Corpus, DAndTp2FilesParseAsClassified) {
  const Manifest m = read_manifest(root_ + "/MANIFEST.md");
  ASSERT_GT(m.files.size(), 1000u);
  const auto files = script_files();
  std::map<std::string, int> parsed, failed;
  for (const auto& [name, v] : m.files) {
    SCOPED_TRACE(name);
    const auto it = files.find(name);
    ASSERT_NE(it, files.end()) << "listed in the manifest but missing";
    const Outcome o = parse_file(it->second);
    const bool is_tp2 = name.size() > 4 && util::lower(name.substr(name.size() - 4)) == ".tp2";
    if (!is_tp2) ++(o.parsed ? parsed : failed)[v.kind];
    if (is_tp2) {
      // The TP2 grammar reads the later installer language of every one.
      EXPECT_TRUE(o.parsed) << o.report;
    } else if (name == workspace_file) {
      EXPECT_FALSE(o.parsed);
      EXPECT_EQ(o.message, "syntax error") << o.report;
    } else {
      // Every D file, in the base language or the later one, and the few
      // that end in a comment without a line feed.
      EXPECT_TRUE(o.parsed) << v.kind << v.rest << "\n" << o.report;
    }
  }
  std::printf("D files that parse: %d of %d fits, %d of %d later syntax, %d of %d other\n",
              parsed["fits"], parsed["fits"] + failed["fits"], parsed["later syntax"],
              parsed["later syntax"] + failed["later syntax"], parsed["other"],
              parsed["other"] + failed["other"]);
  EXPECT_EQ(parsed["fits"], 1163);
  EXPECT_EQ(parsed["later syntax"], 684);
  EXPECT_EQ(parsed["other"], 3);
}

TEST_F(Corpus, TraFilesParseAsCounted) {
  const Manifest m = read_manifest(root_ + "/MANIFEST.md");
  ASSERT_GT(m.tra_parsed.size(), 40u);
  std::map<std::string, int> parsed;
  for (const auto& [name, path] : script_files()) {
    if (util::lower(path.extension().string()) != ".tra") continue;
    const Outcome o = parse_file(path);
    if (!o.parsed) {
      // The few that fail use TRA syntax of later versions: @-n, @NAME and
      // texts between percent signs.
      EXPECT_TRUE(o.message == "invalid character [@]" || o.message == "invalid character [%]")
          << name << "\n" << o.report;
      continue;
    }
    ++parsed[name.substr(0, name.find('/'))];
  }
  for (const auto& [mod, count] : m.tra_parsed) EXPECT_EQ(parsed[mod], count) << mod;
}

}  // namespace
}  // namespace tavik::dparser

namespace tavik::tp2parser {
namespace {

namespace fs = std::filesystem;

// Every TP2 script and library under `root`: a script as a TP2 file, a .tpa
// or .tph as the actions INCLUDE reads, a .tpp standing alone as patches.
// The counts of each kind that parse, the failures' reports, and the
// components of the scripts.
struct Tp2Census {
  int scripts = 0, libraries = 0, components = 0;
  std::vector<std::string> failures;
};

Tp2Census parse_tp2_tree(const std::string& root) {
  Tp2Census c;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    const std::string ext = util::lower(p.extension().string());
    if (ext != ".tp2" && ext != ".tpa" && ext != ".tph" && ext != ".tpp") continue;
    testing::ConsoleCapture out;
    try {
      const std::string text = util::load_file(p.string());
      if (ext == ".tp2") {
        c.components += static_cast<int>(parse_tp2(p.string(), text).components.size());
        ++c.scripts;
      } else {
        if (ext == ".tpp") parse_tp2_patches(p.string(), text);
        else parse_tp2_actions(p.string(), text);
        ++c.libraries;
      }
    } catch (const util::Failure&) {
      c.failures.push_back(out.text());
    }
  }
  return c;
}

TEST(Tp2Corpus, EveryScriptAndLibraryOfTheRealModsParses) {
  const std::string shared = testing::shared_dir();
  const std::string mods = shared + "/mods";
  if (shared.empty() || !fs::exists(mods + "/MANIFEST.md"))
    GTEST_SKIP() << "real mods not found (expected at <shared>/mods/MANIFEST.md)";
  const Tp2Census c = parse_tp2_tree(mods);
  for (const std::string& f : c.failures) ADD_FAILURE() << f;
  EXPECT_EQ(c.scripts, 27);
  EXPECT_EQ(c.libraries, 79);
  EXPECT_EQ(c.components, 166);
}

TEST(Tp2Corpus, EveryScriptOfTheCorpusParses) {
  const std::string shared = testing::shared_dir();
  const std::string corpus = shared + "/corpus";
  if (shared.empty() || !fs::exists(corpus + "/MANIFEST.md"))
    GTEST_SKIP() << "mod corpus not found (expected at <shared>/corpus/MANIFEST.md)";
  const Tp2Census c = parse_tp2_tree(corpus);
  for (const std::string& f : c.failures) ADD_FAILURE() << f;
  EXPECT_EQ(c.scripts, 27);
  EXPECT_EQ(c.components, 166);
}

}  // namespace
}  // namespace tavik::tp2parser
