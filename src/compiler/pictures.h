#pragma once
// The pictures of the dialogues a run decompiles or compiles (--graph): one
// NAME.svg per dialogue in the run's output directory, the texts taken from
// the string table or the strings the compiler queued, and index.html
// beside them.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/dlg.h"
#include "dialogue/dlg_graph.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "resources/load.h"

namespace tavik::pictures {

// The pictures of the current run: where they go and what was drawn, one
// entry per file with the numbers of its latest drawing, for the index.
struct Pictures {
  dlg_graph::Painter painter;
  std::string dir;
  std::vector<dlg_graph::Summary> drawn;
};

// Starts drawing the run's dialogues into `dir`.
void start(const std::string& dir);
// Ends it, releasing Graphviz's context.
void stop();
// The run's pictures; null when it draws none.
Pictures* current();

// The text a picture shows for `s`: the string table's entry, or the new
// string the compiler queued under that number (a TRA text among them).
class Texts {
 public:
  explicit Texts(const load::Game& game) : game_(game) {}
  std::string operator()(const dlg::TlkString& s);

 private:
  const load::Game& game_;
  std::optional<std::map<int, const std::string*>> queued_;
};

// Draws one dialogue into the run's picture directory and notes it for the
// index. A picture that cannot be made is a warning: the dialogue itself
// was written already.
template <class D>
void draw(D& d, const std::string& name, Texts& texts, const dlg_graph::Surroundings& around) {
  Pictures& pictures = *current();
  try {
    dlg_graph::Summary sum = pictures.painter.draw_file(
        d, [&](const dlg::TlkString& s) { return texts(s); }, around, pictures.dir, name);
    auto& drawn = pictures.drawn;
    const auto same = std::find_if(drawn.begin(), drawn.end(),
                                   [&](const dlg_graph::Summary& x) { return x.file == sum.file; });
    if (same == drawn.end())
      drawn.push_back(std::move(sum));
    else
      *same = std::move(sum);
  } catch (const util::Failure& f) {
    util::log_and_print("WARNING: cannot draw [%s]: %s\n", name.c_str(), f.what());
  }
}

// index.html beside the pictures, once the run drew more than one.
void write_index();

}  // namespace tavik::pictures
