#pragma once
// ANSI art (CP437 bytes with cursor and colour sequences, 80 columns) to the title image
// file and back. Build-time only: the program itself reads just the image.

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen.hpp"

namespace sqf {

inline constexpr int art_columns = tall_size.columns;
// The tallest screen the program has; art below it could never be shown.
inline constexpr int art_max_rows = tall_size.rows;

// A refused input. `line` and `column` count from 1 in the input's bytes (lines end at
// LF); both are 0 when the fault has no place in a text, as in a binary image.
class ArtError : public std::runtime_error {
 public:
  ArtError(const std::string& message, int line = 0, int column = 0)
      : std::runtime_error(message), line_(line), column_(column) {}
  int line() const noexcept { return line_; }
  int column() const noexcept { return column_; }

 private:
  int line_;
  int column_;
};

// The art without its SAUCE record: the 128-byte record, its comment block and the
// end-of-file byte 0x1A before them. Art without a record comes back whole.
std::string_view strip_sauce(std::string_view art);

enum class Glyphs {
  utf8,   // for a terminal: each code as its CP437 glyph in UTF-8
  cp437,  // for an ANSI editor: each code as its byte
};

// Draws the art onto a blank 80-column canvas (spaces, attribute 07h) and returns its
// cells row by row, as many rows as the art writes into. In UTF-8 each character is the
// code whose glyph it is (the pictures of 1-31 and 127 included; code 0 has no glyph of its
// own and is read as a blank); text that is not UTF-8, or a character that CP437 lacks, is
// refused. Throws ArtError.
std::vector<Cell> ansi_to_cells(std::string_view art, Glyphs glyphs);

// The image file of whole rows of cells: marker 0xFD, segment B800h, offset 0, length.
std::string cells_to_image(std::span<const Cell> cells);

// The cells of an image file as this tool writes them (B800h, offset 0, whole rows);
// bytes after the data are ignored. Throws ArtError.
std::vector<Cell> image_to_cells(std::string_view image);

// ANSI art of whole 80-column rows: SGR colours, every cell written, a reset and a line
// end after each row (LF in UTF-8, CR LF in CP437). In CP437 the codes that ANSI art uses
// as controls (LF, CR, SUB, ESC) cannot be written; such a cell throws ArtError.
std::string cells_to_ansi(std::span<const Cell> cells, Glyphs glyphs);

}  // namespace sqf
