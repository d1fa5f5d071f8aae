/*
 * Runs callables under named timers and checks the tree that results, then the report printed from
 * it. A timer started inside another becomes its child, and repeated labels under one parent share
 * a node. The tree hangs from root() and is shared by the whole process, so the fixture resets it
 * around each test. The report tests fill the tree by hand, which keeps their figures independent
 * of the clock.
 */
#include "foundation/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <memory>
#include <string>

#include "foundation/text.h"

namespace tavik::stats {
namespace {

struct StatsTest : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

// The report goes through a temporary file: the position after printing gives its length, and the
// text is then read back from the start.
std::string report(const std::string& title) {
  std::FILE* f = std::tmpfile();
  print_timings(f, title);
  std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

TimingNode node(const std::string& name, double seconds) { return TimingNode{name, seconds, {}}; }

TEST_F(StatsTest, LabelsAccumulatePerParent) {
  int calls = 0;
  auto work = [&] { return ++calls; };
  EXPECT_EQ(time("loading files", work), 1);
  time("parsing .D files", [&] {
    time("loading files", work);
    time("loading files", work);
  });
  // The counter shows that each call ran its work once: 1 at the top, 2 and 3 inside the parsing
  // timer, 4 here. This last call joins the first top-level node, so the root has two children,
  // not three.
  EXPECT_EQ(time("loading files", work), 4);
  const auto& top = root().children;
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top.front().name, "parsing .D files");  // newest first
  EXPECT_EQ(top.back().name, "loading files");
  ASSERT_EQ(top.front().children.size(), 1u);
  EXPECT_EQ(top.front().children.front().name, "loading files");
}

TEST_F(StatsTest, ResultsPassThroughAndFailuresLeaveThePathAsItWas) {
  std::string s = "x";
  // The lambda names its reference return type, as a deduced one would return a copy. Equal
  // addresses then show that the timer passed the reference through.
  std::string& r = time("ref", [&]() -> std::string& { return s; });
  EXPECT_EQ(&r, &s);
  auto p = time("move-only", [] { return std::make_unique<int>(7); });
  EXPECT_EQ(*p, 7);
  EXPECT_THROW(time("outer", [] { time("inner", [] { throw util::Failure("no"); }); }),
               util::Failure);
  // The next timer is again a child of the root, not of "outer" or "inner".
  time("after", [] {});
  bool found = false;
  for (const auto& c : root().children) found = found || c.name == "after";
  EXPECT_TRUE(found);
}

// Timers count the process's own time: work counts, waiting does not, also
// for many short steps.
TEST_F(StatsTest, TimersCountProcessTimeNotWaiting) {
  // The loop below uses up 20 ms of processor time (CLOCKS_PER_SEC / 50). The clock is read before
  // the timer starts, so the check allows 19 ms.
  const std::clock_t start = std::clock();
  time("work", [&] {
    while (std::clock() - start < CLOCKS_PER_SEC / 50) time("step", [] {});
  });
  time("wait", [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
  double work = 0, wait = 0;
  for (const auto& c : root().children) (c.name == "work" ? work : wait) = c.seconds;
  EXPECT_GE(work, 0.019);
  EXPECT_LT(wait, 0.01);
  // New nodes go to the front, so the back one is "work", and its many steps have merged into one
  // child.
  ASSERT_EQ(root().children.back().children.size(), 1u);
  EXPECT_LE(root().children.back().children.front().seconds, work);
}

// The top-level nodes are inserted out of order and come out by falling time. The total is 0.5 +
// 0.25 = 0.750, as the nested 0.125 is already part of its parent. A label too long for its column
// pushes the figure to the right.
TEST_F(StatsTest, ReportIsSortedAndIndented) {
  TimingNode parse = node("parsing .D files", 0.5);
  parse.children.push_front(node("loading files", 0.125));
  root().children.push_front(node("loading files", 0.25));
  root().children.push_front(node("a label that is longer than thirty", 0.0));
  root().children.push_front(std::move(parse));
  EXPECT_EQ(report("Timings:\n"),
            "Timings:\n"
            "TOTAL                                    0.750 s\n"
            "  parsing .D files                       0.500 s\n"
            "    loading files                        0.125 s\n"
            "  loading files                          0.250 s\n"
            "  a label that is longer than thirty           0.000 s\n");
}

TEST_F(StatsTest, EmptyRunReportsOnlyTheTotal) {
  EXPECT_EQ(report("T\n"), "T\nTOTAL                                    0.000 s\n");
}

}  // namespace
}  // namespace tavik::stats
