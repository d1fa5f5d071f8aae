#pragma once
// The creature, store, spell, effect and area edits of patches: the
// ADD_CRE_ITEM family, ADD_STORE_ITEM, ADD_KNOWN_SPELL and
// ADD_MEMORIZED_SPELL over the file being patched, and the installer's
// functions ADD_CRE_EFFECT, ADD_SPELL_EFFECT, ALTER_EFFECT, DELETE_EFFECT
// and FJ_ARE_STRUCTURE. Their operands are evaluated here; the edits
// themselves are the resources' (resources/edits.h).

namespace tavik::tp_edits {

// Makes the patch runner run the edits and puts the functions into the
// table every run starts with. Only the first call does anything.
void register_edits();

}  // namespace tavik::tp_edits
