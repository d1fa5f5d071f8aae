#pragma once
// The installer actions that compile dialogues, create directories, extend
// compiled scripts, edit 2DA tables, add kits and music, and set strings.
// The dispatcher (tp::perform_action) calls one of these per action. Each
// fails with util::Failure when the action cannot complete; every file it
// writes goes through the backup layer.

#include "installer/tp.h"
#include "script/dparser.h"

namespace tavik::tp {

void perform_compile(InstallContext& ctx, const dparser::Compile& action);
void perform_mkdir(InstallContext& ctx, const dparser::Mkdir& action);
void perform_append_text(InstallContext& ctx, const dparser::AppendText& action);
void perform_append_col(InstallContext& ctx, const dparser::AppendCol& action);
void perform_set_column(InstallContext& ctx, const dparser::SetColumn& action);
void perform_extend_top(InstallContext& ctx, const dparser::ExtendScriptTop& action);
void perform_extend_bottom(InstallContext& ctx, const dparser::ExtendScriptBottom& action);
void perform_add_kit(InstallContext& ctx, const dparser::AddKit& action);
void perform_add_music(InstallContext& ctx, const dparser::AddMusic& action);
void perform_string_set(InstallContext& ctx, const dparser::StringSet& action);

}  // namespace tavik::tp
