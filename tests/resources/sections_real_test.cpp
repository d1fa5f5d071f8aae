// The creature, store, item, spell and area files that the real mods ship:
// each opens against its format, and inserting nothing before any section
// leaves it byte for byte as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "foundation/text.h"
#include "resources/edits.h"
#include "resources/sections.h"
#include "support/temp_dir.h"

namespace tavik::sections {
namespace {

std::map<std::string, std::string> shipped_files(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = util::upper(e.path().extension().string());
    if (ext == ".CRE" || ext == ".STO" || ext == ".ITM" || ext == ".SPL" || ext == ".ARE")
      out[e.path().lexically_relative(root).string()] = testing::read_file(e.path().string());
  }
  return out;
}

TEST(SectionsReal, ShippedFilesOpenAndKeepTheirBytes) {
  const std::string shared = testing::shared_dir();
  if (shared.empty() || !std::filesystem::is_directory(shared + "/mods"))
    GTEST_SKIP() << "the real mods are not at ../shared/mods";
  const std::map<std::string, std::string> files = shipped_files(shared + "/mods");
  ASSERT_FALSE(files.empty());
  std::map<std::string, int> by_format;
  for (const auto& [name, original] : files) {
    SCOPED_TRACE(name);
    const Format* f = format_of(original);
    if (!f) {
      ADD_FAILURE() << "no format starts like this file";
      continue;
    }
    ++by_format[std::string(f->name)];
    EXPECT_EQ(problems(original, *f), std::vector<std::string>{});
    std::string bytes = original;
    Layout l(bytes, *f, "TEST");
    for (const Section& s : f->sections) {
      if (l.offset(s.name) == 0) continue;
      l.grow(s.name, l.offset(s.name), 0);
      l.shrink(s.name, l.offset(s.name), 0);
    }
    EXPECT_TRUE(bytes == original);
  }
  // Every kind the edits know is among them.
  EXPECT_EQ(by_format.size(), 5u);
}

}  // namespace
}  // namespace tavik::sections
