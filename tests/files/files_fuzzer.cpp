// Drives the sequential files with any sequence of operations in a scratch folder and checks
// every step against a small model of their rules: the bytes on disk after each operation,
// and the error each operation raises.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"
#include "files/files.hpp"
#include "support/files.hpp"
#include "support/fuzz_reader.hpp"
#include "support/raised.hpp"

namespace {

namespace fs = std::filesystem;

using sqf::test::raised;

constexpr std::size_t block = 512;
constexpr std::size_t window = 128;
constexpr char marker = 0x1A;

// Names as the form might spell them, and what the files are called on disk.
constexpr std::array<std::string_view, 6> spelled = {"SQF-APP.APP", "sqf-app.app", "A.TXT",
                                                     "a.txt",       "AB.DAT",      "./b.txt"};
constexpr std::array<std::string_view, 6> on_disk = {"SQF-APP.APP", "SQF-APP.APP", "A.TXT",
                                                     "A.TXT",       "AB.DAT",      "B.TXT"};
constexpr std::array<std::string_view, 4> seeded = {"SQF-APP.APP", "A.TXT", "AB.DAT", "B.TXT"};
constexpr std::array<int, 7> numbers = {1, 2, 3, 255, 0, 256, 7};

// The folder the fuzzer was started in: its own files (inputs, crash reports) live there, so
// each input runs in the scratch folder and goes back afterwards.
const fs::path home = fs::current_path();

[[noreturn]] void mismatch(const std::string& what) {
  std::fprintf(stderr, "files_fuzzer mismatch: %s\n", what.c_str());
  std::error_code ignored;
  fs::current_path(home, ignored);
  std::abort();
}

// What the rules say the folder and the file table hold.
struct Model {
  struct Open {
    std::string name;
    std::size_t position;
    std::string buffer;
  };
  std::map<std::string, std::string> disk;  // regular files of the folder
  std::map<int, Open> table;

  static bool valid(int number) { return number >= 1 && number <= 255; }

  void store(const std::string& name, std::size_t at, std::string_view bytes) {
    std::string& file = disk[name];
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    file.replace(at, bytes.size(), bytes);
  }

  int open_append(const std::string& name, int number) {
    if (!valid(number)) return sqf::err::bad_file_name_or_number;
    if (table.count(number)) return sqf::err::file_already_open;
    for (const auto& [n, entry] : table)
      if (entry.name == name) return sqf::err::file_already_open;
    const std::string& file = disk[name];
    std::size_t position = file.size();
    const std::size_t from = file.size() > window ? file.size() - window : 0;
    const std::size_t found = file.find(marker, from);
    if (found != std::string::npos) position = found;
    table[number] = {name, position, {}};
    return 0;
  }

  int write(int number, std::string_view bytes) {
    const auto it = table.find(number);
    if (it == table.end()) return sqf::err::bad_file_name_or_number;
    Open& entry = it->second;
    for (char byte : bytes) {
      if (entry.buffer.size() == block) {
        store(entry.name, entry.position, entry.buffer);
        entry.position += block;
        entry.buffer.clear();
      }
      entry.buffer += byte;
    }
    return 0;
  }

  void close(int number) {
    const auto it = table.find(number);
    if (it == table.end()) return;
    store(it->second.name, it->second.position, it->second.buffer);
    table.erase(it);
  }
};

// Reads a file into `bytes`, whose storage is kept from call to call (read_file makes a new
// string each time, on every step); false when it cannot.
bool read_into(const char* name, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

// The folder's regular files, each read back, against the model's.
void compare_disk(const Model& model, const std::string& after) {
  static std::string bytes;
  std::size_t files = 0;
  bool same = true;
  DIR* dir = ::opendir(".");
  if (!dir) mismatch("cannot list the scratch folder");
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_type != DT_REG) {
      struct stat st {};
      if (item->d_type != DT_UNKNOWN || ::lstat(item->d_name, &st) != 0 || !S_ISREG(st.st_mode))
        continue;
    }
    ++files;
    const auto it = model.disk.find(item->d_name);
    if (it == model.disk.end() || !read_into(item->d_name, bytes) || bytes != it->second) {
      same = false;
      break;
    }
  }
  ::closedir(dir);
  if (same && files == model.disk.size()) return;
  std::string report = "folder differs after " + after + ":";
  for (const auto& item : fs::directory_iterator("."))
    if (item.is_regular_file())
      report += " disk " + item.path().filename().string() + "=" +
                std::to_string(fs::file_size(item.path()));
  for (const auto& [name, file] : model.disk)
    report += " model " + name + "=" + std::to_string(file.size());
  mismatch(report);
}

using Reader = sqf::test::FuzzReader;

// Short texts come from the input itself; long ones are made up, with a marker now and then,
// of lengths that end near the window and the block edges or of any length.
std::string text(Reader& in) {
  constexpr std::array<std::size_t, 12> edges = {127, 128, 129,  300,  510,  511,
                                                 512, 513, 1022, 1023, 1024, 1025};
  const std::uint8_t length = in.next();
  std::string bytes;
  if (length < 160) {
    for (int i = length % 24; i > 0; --i) bytes += static_cast<char>(in.next());
    return bytes;
  }
  std::size_t count = edges[length % edges.size()];
  if (length >= 240) count = (std::size_t{in.next()} << 8 | in.next()) % 1500;
  const std::uint8_t seed = in.next();
  for (std::size_t i = 0; i < count; ++i)
    bytes += (seed + i) % 61 == 0 ? marker : static_cast<char>('A' + (seed + i) % 26);
  return bytes;
}

// Made once and removed at exit; kept on the heap so that it outlives the static destructors
// that run before the exit handler.
const fs::path& scratch_folder_path() {
  static const fs::path* folder = [] {
    // In memory where the system has it: closing a file syncs it, which on a disk costs more
    // than all the rest of an input.
    std::error_code error;
    const fs::path base =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "files_fuzzer.XXXXXX").string();
    if (!::mkdtemp(templ.data())) mismatch("cannot make the scratch folder");
    return new fs::path(templ);
  }();
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        fs::remove_all(*folder, ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return *folder;
}

void seed_folder(Reader& in, Model& model) {
  for (const auto& item : fs::directory_iterator(".")) fs::remove_all(item.path());
  fs::create_directory("D.TXT");  // a folder among the files: never deleted
  for (std::string_view name : seeded) {
    const std::uint8_t shape = in.next();
    if (shape % 3 == 0) continue;
    std::string bytes(std::size_t{shape} * 3, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    // A marker at any of the last 200 bytes, inside the window or just before it.
    const bool marked = in.next() % 2;
    const std::uint8_t from_end = in.next();
    if (marked && !bytes.empty())
      bytes[bytes.size() - 1 - from_end % std::min<std::size_t>(bytes.size(), 200)] = marker;
    std::ofstream(std::string(name), std::ios::binary) << bytes;
    model.disk[std::string(name)] = bytes;
  }
}

void expect(int got, int want, const std::string& what) {
  if (got != want)
    mismatch(what + ": raised " + std::to_string(got) + ", model says " + std::to_string(want));
}

void step(Reader& in, sqf::Files& files, Model& model) {
  switch (in.next() % 5) {
    case 0: {
      const std::size_t which = in.next() % spelled.size();
      const int number = in.pick(numbers);
      const std::string what =
          "open_append " + std::string(spelled[which]) + " " + std::to_string(number);
      expect(raised([&] { files.open_append(spelled[which], number); }),
             model.open_append(std::string(on_disk[which]), number), what);
      compare_disk(model, what);
      return;
    }
    case 1:
    case 2: {
      const bool line = in.next() % 2;
      const int number = in.pick(numbers);
      const std::string bytes = text(in);
      const std::string what = (line ? "write_line " : "write_text ") + std::to_string(number) +
                               " of " + std::to_string(bytes.size());
      const int got = raised([&] {
        if (line)
          files.write_line(number, bytes);
        else
          files.write_text(number, bytes);
      });
      expect(got, model.write(number, line ? bytes + "\r\n" : bytes), what);
      compare_disk(model, what);
      return;
    }
    case 3: {
      std::vector<int> listed;
      for (int i = in.next() % 4; i > 0; --i) listed.push_back(in.pick(numbers));
      if (listed.empty()) {
        files.close_files();
        for (int number = 1; number <= 255; ++number) model.close(number);
      } else {
        files.close_files(listed);
        for (int number : listed) model.close(number);
      }
      for (int number : numbers)
        if (files.is_open(number) != (model.table.count(number) == 1))
          mismatch("open state of " + std::to_string(number) + " after close_files");
      compare_disk(model, "close_files");
      return;
    }
    default: {
      const int number = in.pick(numbers);
      if (files.is_open(number) != (model.table.count(number) == 1))
        mismatch("open state of " + std::to_string(number));
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fs::current_path(scratch_folder_path());
  Reader in{data, size};
  Model model;
  seed_folder(in, model);
  {
    // Bounded, so that every input stays cheap; longer stories come from more inputs.
    constexpr int steps = 20;
    sqf::Files files;
    for (int i = 0; i < steps && !in.done(); ++i) step(in, files, model);
  }
  // The end of the object writes what is still open.
  for (int number = 1; number <= 255; ++number) model.close(number);
  compare_disk(model, "the end");
  fs::current_path(home);
  return 0;
}
