/*
 * Flags beside the byte pairs record which undos are owed; setting walks the list forwards and
 * undoing backwards, so states nest.
 */
#include "drawing/undo_list.hpp"

namespace sqf {

std::string UndoList::undo(TerminalState s) {
  if (!in_effect_[index(s)]) return {};
  in_effect_[index(s)] = false;
  return states_[index(s)].undo;
}

std::string UndoList::set_at_take() {
  std::string out;
  for (std::size_t i = 0; i < terminal_state_count; ++i) {
    // Without undo bytes a state is never set, since nothing could take it back.
    if (!states_[i].at_take || states_[i].undo.empty() || in_effect_[i]) continue;
    out += states_[i].set;
    in_effect_[i] = true;
  }
  return out;
}

void UndoList::forget_take() {
  // Writes nothing; states set outside the take stay owed.
  for (std::size_t i = 0; i < terminal_state_count; ++i)
    if (states_[i].at_take) in_effect_[i] = false;
}

std::string UndoList::undo_all() {
  std::string out;
  // The test decrements first, so the unsigned index runs 7 to 0.
  for (std::size_t i = terminal_state_count; i-- > 0;) {
    if (!in_effect_[i]) continue;
    out += states_[i].undo;
    in_effect_[i] = false;
  }
  return out;
}

std::string UndoList::undo_every(bool alternate) const {
  std::string out;
  // Flags are ignored, so states never set are undone too.
  for (std::size_t i = terminal_state_count; i-- > 0;)
    if (alternate || i != index(TerminalState::alternate_screen)) out += states_[i].undo;
  return out;
}

}  // namespace sqf
