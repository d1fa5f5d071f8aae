#pragma once
// Where a run spends its time: labelled timers that nest into a tree, which
// the run driver writes into the log at the end.

#include <cstdio>
#include <list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tavik::stats {

struct TimingNode {
  std::string name;
  double seconds = 0;               // accumulated process time
  std::list<TimingNode> children;   // newest first until the report sorts them
};

// The root "TOTAL"; its time is set when the report is written.
TimingNode& root();
// Back to a root with no children and no timer running (tests).
void reset();

// One running timer: on construction it finds or creates the child `label`
// of the innermost running timer and makes it the innermost; finish() adds
// the elapsed time; destruction restores the previous innermost timer, so a
// failure leaves the tree as it was, without the time of the failed work.
class Timer {
 public:
  explicit Timer(std::string_view label);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();
  void finish();

 private:
  TimingNode* node_;
  double started_;
  bool finished_ = false;
};

// Runs `f` under the timer `label` (nested inside whatever timer is running)
// and gives back its result. A failure of `f` passes through unchanged.
template <class F>
decltype(auto) time(std::string_view label, F&& f) {
  Timer t(label);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    t.finish();
  } else {
    decltype(auto) result = f();
    t.finish();
    return result;
  }
}

// Writes `title` and then the tree, depth-first, each node as
// "%-30s          %6.3f s\n" (indent and name padded together to 30), the
// children of every node sorted by time, largest first. The root's time
// becomes the sum of its children's.
void print_timings(std::FILE* out, const std::string& title);

}  // namespace tavik::stats
