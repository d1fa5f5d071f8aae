/*
 * Holds one run's picture state between start and stop, finds the text to show for a string, and
 * writes the index from the summaries draw collected.
 */
#include "compiler/pictures.h"

#include <memory>

#include "compiler/dc.h"
#include "foundation/backup.h"

namespace tavik::pictures {

namespace {

std::unique_ptr<Pictures> pictures;

}  // namespace

void start(const std::string& dir) {
  pictures = std::make_unique<Pictures>();
  pictures->dir = dir;
}

void stop() { pictures.reset(); }

Pictures* current() { return pictures.get(); }

std::string Texts::operator()(const dlg::TlkString& s) {
  if (const dlg::LocalString* local = dlg::local_text(s)) return local->male_text;
  const dlg::Strref* r = std::get_if<dlg::Strref>(&s);
  if (!r || r->n < 0) return "";
  // With 100 table entries, number 99 is read here and 100 is sought among the queued strings.
  if (static_cast<std::size_t>(r->n) < game_.tlk.size())
    return game_.tlk[static_cast<std::size_t>(r->n)].text.str();
  // Built once, at the first number past the table, so strings queued later are not found; it
  // stores pointers, so the compiler's strings must outlive it.
  if (!queued_) {
    queued_.emplace();
    for (const auto& [text, n] : dc::new_strings()) (*queued_)[n] = &text.male_text;
  }
  const auto it = queued_->find(r->n);
  return it == queued_->end() ? "" : *it->second;
}

void write_index() {
  // Needs a started run: pictures is dereferenced unchecked.
  if (pictures->drawn.size() < 2) return;
  const std::string file = pictures->dir + "/index.html";
  try {
    util::OutFile out = util::prepare_to_write(file, false);
    out.write(dlg_graph::index_html(pictures->drawn));
    out.close();
  } catch (const util::Failure& f) {
    util::log_and_print("WARNING: cannot write [%s]: %s\n", file.c_str(), f.what());
  }
}

}  // namespace tavik::pictures
