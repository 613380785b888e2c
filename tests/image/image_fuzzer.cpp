// Any bytes as a title image file for load_image, and as ANSI art for the converter.
// Neither may crash or write outside the cell grid; art that converts must come back the
// same through the converter's own ANSI output.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "image/image.hpp"
#include "tools/ansi_art.hpp"

namespace {

constexpr int columns = 80;
constexpr int rows = 43;

// A private folder as the current folder, so the image's plain name resolves into it.
void enter_private_folder() {
  static const bool entered = [] {
    // In memory where the system has it: rewriting a file on a disk costs more than the rest.
    std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/image-fuzzer-XXXXXX"
                                                         : "/tmp/image-fuzzer-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) std::abort();
    static std::string made = folder;
    std::atexit([] {
      ::unlink((made + "/SQF-APP.DAT").c_str());
      ::rmdir(made.c_str());
    });
    return true;
  }();
  (void)entered;
}

void load_as_image(std::string_view bytes) {
  enter_private_folder();
  std::ofstream("SQF-APP.DAT", std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  sqf::Screen screen;
  screen.set_size_check([](int, int) { return true; });
  screen.set_screen_size(columns, rows);
  screen.locate(5, 7);
  try {
    sqf::load_image(screen, "SQF-APP.DAT");
  } catch (const sqf::RuntimeError&) {
  }
  if (screen.cells().size() != static_cast<std::size_t>(columns * rows)) std::abort();
  if (screen.cursor_row() != 5 || screen.cursor_column() != 7) std::abort();
}

void convert_as_art(std::string_view bytes, sqf::Glyphs glyphs) {
  std::vector<sqf::Cell> cells;
  try {
    cells = sqf::ansi_to_cells(sqf::strip_sauce(bytes), glyphs);
  } catch (const sqf::ArtError& error) {
    if (error.line() < 1 || error.column() < 1) std::abort();
    return;
  }
  if (cells.size() % columns != 0 || cells.size() > static_cast<std::size_t>(columns * rows))
    std::abort();
  const std::string image = sqf::cells_to_image(cells);
  if (sqf::image_to_cells(image) != cells) std::abort();
  // Both ways back: in CP437 exactly, in UTF-8 with code 0 (shown as a blank) read as 32.
  bool has_controls = false;
  std::vector<sqf::Cell> shown = cells;
  for (sqf::Cell& cell : shown) {
    if (cell.code == 0) cell.code = ' ';
    has_controls |=
        cell.code == '\n' || cell.code == '\r' || cell.code == 0x1A || cell.code == 0x1B;
  }
  if (!has_controls && sqf::ansi_to_cells(sqf::cells_to_ansi(cells, sqf::Glyphs::cp437),
                                          sqf::Glyphs::cp437) != cells)
    std::abort();
  if (sqf::ansi_to_cells(sqf::cells_to_ansi(cells, sqf::Glyphs::utf8), sqf::Glyphs::utf8) != shown)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  load_as_image(bytes);
  convert_as_art(bytes, sqf::Glyphs::cp437);
  convert_as_art(bytes, sqf::Glyphs::utf8);
  return 0;
}
