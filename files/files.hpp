#pragma once
// Numbered sequential files, written from front to back in 512-byte blocks.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sqf {

// A file name as the services use it: a-z folded to A-Z, and a name without a folder
// taken in the current folder. The result is the file's identity.
std::string resolve_name(std::string_view name);

class Files {
 public:
  static constexpr int max_number = 255;
  static constexpr std::size_t block_size = 512;

  Files();
  ~Files();  // closes what is still open, writing its buffered bytes, without raising
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void open_append(std::string_view name, int number);
  void write_text(int number, std::string_view text);
  void write_line(int number, std::string_view text);
  void close_files(std::initializer_list<int> numbers);
  void close_files(std::span<const int> numbers);
  void close_files();  // every open file
  // Takes back what this opening wrote and closes: a file it created is deleted, one it
  // found is left as found. The earlier bytes are never touched.
  void abandon(int number);

  bool is_open(int number) const;
  // Whether the next byte written starts a line: it follows CR LF, or begins an empty file.
  bool at_line_start(int number);

 private:
  struct OpenFile;

  OpenFile& open_file(int number);
  void put(OpenFile& entry, std::string_view bytes);
  void write_block(OpenFile& entry);
  void close_number(int number);
  bool is_open_name(std::string_view full_name) const;

  std::array<std::unique_ptr<OpenFile>, max_number + 1> table_;
};

}  // namespace sqf
