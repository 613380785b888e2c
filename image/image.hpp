#pragma once
// The title image loader: a 7-byte header and screen cell bytes.

#include <string_view>

#include "screen/screen.hpp"

namespace sqf {

inline constexpr std::uint16_t text_screen_segment = 0xB800;

// Loads the image file into the screen's cells as one update; touches nothing else.
void load_image(Screen& screen, std::string_view name);

}  // namespace sqf
