#pragma once
// The title image loader: a 7-byte header and screen cell bytes.

#include <string>
#include <string_view>

#include "screen/screen.hpp"

namespace sqf {

// Loads the image file into the screen's cells as one update; touches nothing else.
void load_image(Screen& screen, std::string_view name);
// The same for a path taken as it stands (no case folding); `shown` names the file in a
// raised error's detail.
void load_image_file(Screen& screen, const std::string& path, std::string_view shown);

}  // namespace sqf
