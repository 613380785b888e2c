#include "files/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.hpp"
#include "errors/system_errors.hpp"
#include "io/descriptor.hpp"
#include "io/write_all.hpp"

// Files of several GiB are continued, so every offset must be 64 bits wide.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace sqf {

namespace {

constexpr char end_of_file_marker = 0x1A;
constexpr off_t marker_window = 128;  // only the last bytes of a file are searched for it
constexpr std::string_view line_end = "\r\n";

[[noreturn]] void raise_system(int code, Doing doing, std::string_view name) {
  raise_error(error_for_errno(code, doing), std::string(name) + ": " + std::strerror(code));
}

std::string current_folder() {
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) raise_system(errno, Doing::opening, ".");
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

// "/a//./B/" names the same as "/a/B/": empty and "." components are dropped, so that one
// file has one identity. ".." stays, since a symbolic link may stand before it.
std::string tidy_path(std::string_view path) {
  std::string tidy;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      tidy += '/';
      tidy += part;
    }
    start = end + 1;
  }
  // A trailing "/" or "/." says the name must be a folder; keep saying it.
  if (tidy.empty() || path.ends_with('/') || path.ends_with("/.")) tidy += '/';
  return tidy;
}

struct FolderAndPattern {
  std::string folder;   // with its closing '/'
  std::string pattern;  // the last component
};

FolderAndPattern split_last(const std::string& full_name) {
  const std::size_t slash = full_name.rfind('/');
  return {full_name.substr(0, slash + 1), full_name.substr(slash + 1)};
}

// Calls again while the system reports an interruption; the last result.
template <typename Call>
auto retrying(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// 0 or the errno. A descriptor that cannot be synced (a device, a pipe) has nothing to sync.
int sync_file(int fd) {
  const int result = retrying([fd] { return ::fsync(fd); });
  if (result == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

// 0 or the errno.
int truncate_file(int fd, off_t size) {
  return retrying([fd, size] { return ::ftruncate(fd, size); }) == 0 ? 0 : errno;
}

// What a file held where this run writes: kept so that an abandon can put it back.
struct Found {
  off_t size = 0;
  off_t write_position = 0;
  std::string tail;        // the bytes from the write position to the end
  bool line_start = true;  // the write position is the file's start or follows CR LF
};

// An existing file is continued at its first end-of-file marker among its last bytes, else
// at its end; only that window, and the line end before it, is read.
Found inspect(int fd, const std::string& name) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) raise_system(errno, Doing::opening, name);
  Found found;
  if (status.st_size <= 0) return found;
  constexpr off_t before = static_cast<off_t>(line_end.size());
  const off_t start = std::max<off_t>(0, status.st_size - marker_window - before);
  std::array<char, marker_window + before> window{};
  std::size_t have = 0;
  const auto want = static_cast<std::size_t>(status.st_size - start);
  while (have < want) {
    const ssize_t got =
        ::pread(fd, window.data() + have, want - have, start + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_system(errno, Doing::opening, name);
    if (got == 0) break;  // shortened by someone else meanwhile
    have += static_cast<std::size_t>(got);
  }
  const std::string_view bytes(window.data(), have);
  found.size = start + static_cast<off_t>(have);
  const std::size_t search_from =
      static_cast<std::size_t>(std::max<off_t>(0, found.size - marker_window) - start);
  std::size_t at = bytes.find(end_of_file_marker, search_from);
  if (at == std::string_view::npos) at = have;
  found.write_position = start + static_cast<off_t>(at);
  found.tail = bytes.substr(at);
  found.line_start = found.write_position == 0 || bytes.substr(0, at).ends_with(line_end);
  return found;
}

// What a name that is not a regular file names, for the refusal.
std::string_view file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

[[noreturn]] void refuse_kind(const std::string& name, std::string_view kind) {
  raise_error(err::path_file_access_error,
              name + ": " + std::string(kind) + ", not a regular file");
}

struct Claimed {
  Descriptor file;
  bool created = false;
};

// Opens the file for reading and writing, creating it when missing, and claims it. Only a
// regular file is taken: a pipe or a device would fail at the first block, after answers
// were typed.
Claimed open_claimed(const std::string& name) {
  Claimed claimed;
  for (int attempt = 0; claimed.file.get() < 0; ++attempt) {
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0) {
      if (!S_ISREG(status.st_mode)) refuse_kind(name, file_kind(status.st_mode));
      // Not blocking, not taking a terminal: the check above and the open may see
      // different files.
      claimed.file = Descriptor(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      claimed.created = false;
    } else if (errno == ENOENT) {
      if (::lstat(name.c_str(), &status) == 0)
        refuse_kind(name, "a symbolic link to a missing file");
      if (errno != ENOENT) raise_system(errno, Doing::opening, name);
      // Exclusive, so that the run knows the file is its own to delete.
      claimed.file =
          Descriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      claimed.created = true;
    } else {
      raise_system(errno, Doing::opening, name);
    }
    // Created or removed by someone else between the look and the open: look again.
    const bool raced = errno == ENOENT || errno == EEXIST;
    if (claimed.file.get() < 0 && (errno == EINTR || (raced && attempt < 8))) continue;
    if (claimed.file.get() < 0) raise_system(errno, Doing::opening, name);
  }
  struct stat status {};
  if (::fstat(claimed.file.get(), &status) != 0) raise_system(errno, Doing::opening, name);
  if (!S_ISREG(status.st_mode)) refuse_kind(name, file_kind(status.st_mode));
  // Another run writing the same file would interleave blocks. A file system without
  // locks (ENOLCK, EINVAL) is written unclaimed rather than refused; a failing device is not.
  const int fd = claimed.file.get();
  const int locked = retrying([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); });
  if (locked != 0 && errno == EWOULDBLOCK)
    raise_error(err::permission_denied, name + ": another sqf-app is writing this file");
  if (locked != 0 && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP)
    raise_system(errno, Doing::opening, name);
  return claimed;
}

// 0 or the errno. The folder that holds a created or deleted file is synced so that the
// name reaches the disk with the bytes; a folder that cannot be opened or synced is left.
int sync_folder(const std::string& file_name) {
  Descriptor dir(::open(split_last(file_name).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  if (int failure = sync_file(dir.get())) return failure;
  return dir.close_now();
}

std::string number_detail(int number) {
  return "file number " + std::to_string(number);
}

bool valid_number(int number) {
  return number >= 1 && number <= Files::max_number;
}

}  // namespace

std::string resolve_name(std::string_view name) {
  // The system would end the name at the NUL and open some other file.
  if (name.find('\0') != std::string_view::npos)
    raise_error(err::bad_file_name_or_number, "a file name holds a NUL byte");
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!folded.starts_with('/')) folded = current_folder() + "/" + folded;
  return tidy_path(folded);
}

struct Files::OpenFile {
  std::string name;  // the resolved name: the file's identity
  Descriptor file;
  off_t write_position = 0;  // where the next block goes
  std::array<char, block_size> buffer{};
  std::size_t count = 0;                     // bytes in the buffer
  std::array<char, 2> last_two{'\r', '\n'};  // the bytes before the next one written
  bool created = false;                      // by this opening: an abandon deletes it
  Found found;                               // as the opening found it: an abandon restores it
  bool written = false;                      // a write has reached the file since
};

Files::Files() = default;

Files::~Files() {
  for (int number = 1; number <= max_number; ++number) {
    try {
      close_number(number);
    } catch (...) {
      // The end of the object reports nothing; the entry is gone either way.
    }
  }
}

bool Files::is_open(int number) const {
  return valid_number(number) && table_[number];
}

bool Files::is_open_name(std::string_view full_name) const {
  return std::any_of(table_.begin(), table_.end(),
                     [full_name](const auto& entry) { return entry && entry->name == full_name; });
}

void Files::open_append(std::string_view name, int number) {
  std::string full_name = resolve_name(name);
  if (!valid_number(number)) raise_error(err::bad_file_name_or_number, number_detail(number));
  if (table_[number])
    raise_error(err::file_already_open,
                number_detail(number) + " is open: " + table_[number]->name);
  if (is_open_name(full_name)) raise_error(err::file_already_open, full_name + " is open");

  Claimed claimed = open_claimed(full_name);
  std::unique_ptr<OpenFile> entry;
  try {
    entry = std::make_unique<OpenFile>();
  } catch (const std::bad_alloc&) {
    raise_error(err::out_of_memory, full_name);
  }
  entry->found = inspect(claimed.file.get(), full_name);
  entry->write_position = entry->found.write_position;
  if (!entry->found.line_start) entry->last_two = {};
  entry->created = claimed.created;
  entry->name = std::move(full_name);
  entry->file = std::move(claimed.file);
  table_[number] = std::move(entry);
}

Files::OpenFile& Files::open_file(int number) {
  if (!is_open(number)) raise_error(err::bad_file_name_or_number, number_detail(number));
  return *table_[number];
}

void Files::write_text(int number, std::string_view text) {
  put(open_file(number), text);
}

void Files::write_line(int number, std::string_view text) {
  OpenFile& entry = open_file(number);
  put(entry, text);
  put(entry, line_end);
}

bool Files::at_line_start(int number) {
  const OpenFile& entry = open_file(number);
  return std::string_view(entry.last_two.data(), entry.last_two.size()) == line_end;
}

void Files::put(OpenFile& entry, std::string_view bytes) {
  if (bytes.size() >= 2) {
    std::copy_n(bytes.end() - 2, 2, entry.last_two.begin());
  } else if (!bytes.empty()) {
    entry.last_two = {entry.last_two[1], bytes.back()};
  }
  while (!bytes.empty()) {
    if (entry.count == block_size) write_block(entry);
    const std::size_t take = std::min(block_size - entry.count, bytes.size());
    std::copy_n(bytes.begin(), take, entry.buffer.begin() + entry.count);
    entry.count += take;
    bytes.remove_prefix(take);
  }
}

void Files::write_block(OpenFile& entry) {
  entry.written = true;
  const int failure =
      write_all(entry.file.get(), {entry.buffer.data(), entry.count}, entry.write_position).error;
  if (failure == 0) {
    entry.write_position += static_cast<off_t>(entry.count);
    entry.count = 0;
    return;
  }
  const int number = error_for_errno(failure, Doing::writing);
  const std::string detail = entry.name + ": " + std::strerror(failure);
  if (number == err::disk_full) {
    // The medium is full: the file ends here and the bytes that did not fit are lost.
    const auto it = std::find_if(table_.begin(), table_.end(),
                                 [&entry](const auto& e) { return e.get() == &entry; });
    it->reset();
  }
  // Otherwise the block stays buffered and the file open; a later write tries it again.
  raise_error(number, detail);
}

void Files::close_number(int number) {
  if (!is_open(number)) return;
  // The entry leaves the table first, so a failure below still frees the number.
  const std::unique_ptr<OpenFile> entry = std::move(table_[number]);
  const int fd = entry->file.get();
  if (int failure =
          write_all(fd, {entry->buffer.data(), entry->count}, entry->write_position).error)
    raise_system(failure, Doing::writing, entry->name);
  if (int failure = sync_file(fd)) raise_system(failure, Doing::syncing, entry->name);
  if (int failure = entry->file.close_now()) raise_system(failure, Doing::writing, entry->name);
  if (!entry->created) return;
  if (int failure = sync_folder(entry->name))
    raise_system(failure, Doing::syncing, entry->name + ": its folder");
}

void Files::abandon(int number) {
  if (!is_open(number)) return;
  const std::unique_ptr<OpenFile> entry = std::move(table_[number]);
  const std::string& name = entry->name;
  // What is still buffered never reaches the file.
  if (entry->created) {
    // Removed while still claimed, so that no other run opens it in between.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
      raise_system(errno, Doing::deleting, name + ": could not delete it");
    if (int failure = entry->file.close_now())
      raise_system(failure, Doing::writing, name + ": could not close it");
    if (int failure = sync_folder(name))
      raise_system(failure, Doing::syncing, name + ": its folder, after the delete");
    return;
  }
  const int fd = entry->file.get();
  const Found& found = entry->found;
  if (entry->written) {
    if (int failure = truncate_file(fd, found.size))
      raise_system(failure, Doing::writing, name + ": could not restore its length");
    if (int failure = write_all(fd, found.tail, found.write_position).error)
      raise_system(failure, Doing::writing, name + ": could not restore its last bytes");
    if (int failure = sync_file(fd))
      raise_system(failure, Doing::syncing, name + ": could not sync its restored bytes");
  }
  if (int failure = entry->file.close_now())
    raise_system(failure, Doing::writing, name + ": could not close it");
}

void Files::close_files(std::initializer_list<int> numbers) {
  close_files(std::span<const int>(numbers.begin(), numbers.size()));
}

void Files::close_files(std::span<const int> numbers) {
  for (int number : numbers) close_number(number);
}

void Files::close_files() {
  for (int number = 1; number <= max_number; ++number) close_number(number);
}

}  // namespace sqf
