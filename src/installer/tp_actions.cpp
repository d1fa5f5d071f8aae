#include "installer/tp_actions.h"

#include "foundation/util.h"

// Placeholders until these actions are written: each fails the component, so
// a script using them is rolled back rather than half installed.

namespace tavik::tp {

void perform_compile(InstallContext&, const dparser::Compile&) {
  throw util::Failure("COMPILE not supported yet");
}
void perform_mkdir(InstallContext&, const dparser::Mkdir&) {
  throw util::Failure("MKDIR not supported yet");
}
void perform_append_text(InstallContext&, const dparser::AppendText&) {
  throw util::Failure("APPEND not supported yet");
}
void perform_append_col(InstallContext&, const dparser::AppendCol&) {
  throw util::Failure("APPEND_COL not supported yet");
}
void perform_set_column(InstallContext&, const dparser::SetColumn&) {
  throw util::Failure("SET_COLUMN not supported yet");
}
void perform_extend_top(InstallContext&, const dparser::ExtendScriptTop&) {
  throw util::Failure("EXTEND_TOP not supported yet");
}
void perform_extend_bottom(InstallContext&, const dparser::ExtendScriptBottom&) {
  throw util::Failure("EXTEND_BOTTOM not supported yet");
}
void perform_add_kit(InstallContext&, const dparser::AddKit&) {
  throw util::Failure("ADD_KIT not supported yet");
}
void perform_add_music(InstallContext&, const dparser::AddMusic&) {
  throw util::Failure("ADD_MUSIC not supported yet");
}
void perform_string_set(InstallContext&, const dparser::StringSet&) {
  throw util::Failure("STRING_SET not supported yet");
}

}  // namespace tavik::tp
