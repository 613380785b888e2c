#pragma once
// The form driver: the program's one straight sequence of screens and questions.

#include <string_view>

#include "editor/line_input.hpp"
#include "files/files.hpp"
#include "form/progress.hpp"
#include "image/title_path.hpp"
#include "program/program_end.hpp"
#include "screen/screen.hpp"

namespace sqf::form {

inline constexpr std::string_view title_image_name = "SQF-APP.DAT";

// The services the form calls; the driver is their only caller.
struct Services {
  Screen& screen;
  LineInput& input;
  Files& files;
  ErrorTrap& trap;
  TitleFolders title_folders;  // where the title image is installed
  Progress& progress;          // what the run has left in the application file
};

// Runs the form from its first step to one of its exits; every exit ends the program.
[[noreturn]] void run_form(Services& services);

// The headquarters line of the completion screen: "<board> at (AAA)NNN-NNNN."
std::string headquarters_line();

}  // namespace sqf::form
