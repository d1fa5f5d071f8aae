// The run-order steps that hand a whole job to its own unit: the TP2
// generator and the effect listing.

#include "resources/load.h"
#include "tools/automate.h"
#include "tools/eff_table.h"
#include "tools/main.h"
#include "tools/main_tools.h"

namespace tavik::main {

void run_automate(const RunSettings& settings, load::Game& game) {
  if (settings.automate_dirs.empty()) return;
  automate::automate(game, settings.automate_dirs, settings.automate_min, settings.text_output);
  std::fflush(settings.text_output);
}

void run_effect_listing(const RunSettings& settings, load::Game& game) {
  for (const std::string& resource : settings.effect_inputs)
    eff_table::list_effects(game, resource, settings.text_output);
  std::fflush(settings.text_output);
}

}  // namespace tavik::main
