#include "foundation/stats.h"

#include <chrono>
#include <ctime>
#include <vector>

#include "foundation/text.h"

namespace tavik::stats {

namespace {

TimingNode root_node{"TOTAL", 0, {}};
std::vector<TimingNode*> path{&root_node};  // innermost running timer last

// The process clock (std::clock) in seconds. Reading it is a system call,
// which timers around small steps (one per string looked up) would pay
// millions of times; so it is read again only when some wall-clock time has
// passed since the last reading, and in between the process is taken to
// have run all along. A process blocked or preempted for less than that
// stretch is counted as running; the values never go backwards.
constexpr long long reread_after_ns = 50'000;

double now() {
  static long long read_at = 0;  // wall clock of the last reading, ns
  static double read_value = 0;
  static double last = 0;
  const long long wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  double value;
  if (read_at != 0 && wall >= read_at && wall - read_at < reread_after_ns) {
    value = read_value + static_cast<double>(wall - read_at) * 1e-9;
  } else {
    read_at = wall;
    read_value = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    value = read_value;
  }
  if (value < last) value = last;
  last = value;
  return value;
}

void sort_tree(TimingNode& n) {
  // Stable: equal times keep their newest-first order.
  n.children.sort([](const TimingNode& a, const TimingNode& b) { return a.seconds > b.seconds; });
  for (auto& c : n.children) sort_tree(c);
}

void print_node(std::FILE* out, const TimingNode& n, int indent) {
  std::string label = std::string(static_cast<std::size_t>(indent), ' ') + n.name;
  std::fprintf(out, "%-30s          %6.3f s\n", label.c_str(), n.seconds);
  for (const auto& c : n.children) print_node(out, c, indent + 2);
}

}  // namespace

TimingNode& root() { return root_node; }

void reset() {
  root_node = TimingNode{"TOTAL", 0, {}};
  path.assign(1, &root_node);
}

Timer::Timer(std::string_view label) {
  if (path.empty()) throw util::Failure("timing: no running timer to nest under");
  TimingNode* parent = path.back();
  TimingNode* node = nullptr;
  for (auto& c : parent->children)
    if (c.name == label) {
      node = &c;
      break;
    }
  if (!node) {
    parent->children.push_front(TimingNode{std::string(label), 0, {}});
    node = &parent->children.front();
  }
  path.push_back(node);
  node_ = node;
  started_ = now();
}

Timer::~Timer() {
  // Timers end in the reverse order of their start; popping back to this
  // node's parent also repairs the path if an inner timer leaked.
  while (path.size() > 1 && path.back() != node_) path.pop_back();
  if (path.size() > 1) path.pop_back();
}

void Timer::finish() {
  if (finished_) return;
  finished_ = true;
  node_->seconds += now() - started_;
}

void print_timings(std::FILE* out, const std::string& title) {
  root_node.seconds = 0;
  for (const auto& c : root_node.children) root_node.seconds += c.seconds;
  sort_tree(root_node);
  std::fwrite(title.data(), 1, title.size(), out);
  print_node(out, root_node, 0);
  std::fflush(out);
}

}  // namespace tavik::stats
