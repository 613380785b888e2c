#pragma once
// Where the title image comes from: the current folder, else the copy installed with the
// program.

#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"

namespace sqf {

// The installed places of the title image, fixed when the program is built.
struct TitleFolders {
  std::string data_folder;     // absolute, e.g. /usr/local/share/sqf-app
  std::string beside_program;  // relative to the executable's folder, e.g. ../share/sqf-app
};

// The folders to look in after the current folder, in order: the data folder, then
// `beside_program` from the executable's folder (for an installed tree unpacked or moved
// elsewhere), when that is another folder. `executable` empty: the data folder only.
std::vector<std::string> installed_title_folders(const TitleFolders& folders,
                                                 std::string_view executable);

// The running program's own path, or "" when the system does not tell.
std::string executable_path();

// Loads the title image `name` from the current folder when it is there, else from the first
// installed folder that holds it; a file found is loaded as load_image does, faults and all.
// Found nowhere: "File not found", its detail naming every place looked in.
void load_title_image(Screen& screen, std::string_view name, const TitleFolders& folders);

}  // namespace sqf
