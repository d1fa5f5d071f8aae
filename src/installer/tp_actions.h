#pragma once
// The installer actions that compile dialogues, create directories, extend
// compiled scripts, edit 2DA tables, add kits and music, and set strings.
// The dispatcher (tp::perform_action) calls one of these per action. Each
// fails with util::Failure when the action cannot complete; every file it
// writes goes through the backup layer.

#include "installer/tp.h"
#include "installer/tp_eval.h"
#include "script/tp2parser.h"

namespace tavik::tp {

void perform_compile(InstallContext& ctx, const tp2parser::Compile& action);
// COMPILE with the script's variables (EVALUATE_BUFFER) and its files in
// memory.
void perform_compile(Env& env, const tp2parser::Compile& action);
void perform_mkdir(InstallContext& ctx, const tp2parser::Mkdir& action);
void perform_append_text(InstallContext& ctx, const tp2parser::AppendText& action);
void perform_append_col(InstallContext& ctx, const tp2parser::AppendCol& action);
void perform_set_column(InstallContext& ctx, const tp2parser::SetColumn& action);
void perform_extend_top(InstallContext& ctx, const tp2parser::ExtendScriptTop& action);
void perform_extend_bottom(InstallContext& ctx, const tp2parser::ExtendScriptBottom& action);
void perform_extend_top(Env& env, const tp2parser::ExtendScriptTop& action);
void perform_extend_bottom(Env& env, const tp2parser::ExtendScriptBottom& action);
void perform_add_kit(InstallContext& ctx, const tp2parser::AddKit& action);
void perform_add_music(InstallContext& ctx, const tp2parser::AddMusic& action);
void perform_string_set(InstallContext& ctx, const tp2parser::StringSet& action);

}  // namespace tavik::tp
