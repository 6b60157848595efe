/*
 * Implements PendingFile, which writes a file to a temporary name and only later puts it in place.
 * Create resolves links, checks the target and makes the temporary file with mkstemp, beside the
 * target or in TMPDIR for standard output. It also records the temporary name in g_slots, a fixed
 * table that RemovePendingFilesNow can walk from a signal handler. Commit closes the descriptor
 * and then renames the file or copies it out. The destructor removes whatever was not committed.
 * Each name is registered at Create and unregistered on commit or destruction.
 */
#include "tools/render/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorbel {

namespace {

// Temporary names that a signal handler may unlink: fixed slots of fixed-size buffers, so
// the handler touches nothing that can be reallocated under it.
constexpr size_t kSlots = 8;
constexpr size_t kNameLength = 4096;
constexpr int kMostLinkHops = 40;       // as the kernel allows when it follows links
constexpr size_t kCopyBytes = 1 << 16;  // the copy to standard output, a piece at a time
constexpr const char* kStandardOutputName = "standard output";
struct Slot {
  // The name is written before used is set, and used is read before the name. A handler therefore
  // only unlinks complete names.
  std::atomic<bool> used{false};
  char name[kNameLength];
};
std::array<Slot, kSlots> g_slots;

void Register(const std::string& name) {
  if (name.size() >= kNameLength) return;
  for (Slot& slot : g_slots) {
    // When all eight slots are taken, the name is simply not recorded.
    if (slot.used.load()) continue;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    slot.used.store(true);
    return;
  }
}

void Unregister(const std::string& name) {
  for (Slot& slot : g_slots) {
    if (slot.used.load() && name == slot.name) slot.used.store(false);
  }
}

// For example, "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string Folder(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A path that does not exist yet ends the walk unchanged, so a new file can be named. A relative
// link target is taken from the link's own folder: "out/x.wav" pointing to "y.wav" becomes
// "out/y.wav".
std::string FollowLinks(const std::string& path, std::string* error) {
  std::string target = path;
  for (int hops = 0; hops < kMostLinkHops; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    // The buffer has room beyond st_size, which some filesystems report as 0 for links.
    std::vector<char> buffer(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + kNameLength);
    const ssize_t length = readlink(target.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return target;
    // readlink adds no terminating zero, so the string is built from the returned length.
    const std::string link(buffer.data(), static_cast<size_t>(length));
    target = link.starts_with("/") ? link : Folder(target) + "/" + link;
  }
  *error = "cannot write '" + path + "': too many levels of symbolic links";
  return "";
}

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& path, std::string* error) {
  const bool toStandardOutput = path == "-";
  std::string finalPath;
  if (!toStandardOutput) {
    finalPath = FollowLinks(path, error);
    if (finalPath.empty()) return nullptr;
    struct stat st {};
    // A stat failure here just means the file is new.
    if (stat(finalPath.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        *error = "cannot write '" + path + "': it is a folder";
        return nullptr;
      }
      // Renaming over a file needs only the folder's permission; a file the user may not
      // write (or has made read-only) is refused as opening it for writing would be.
      if (access(finalPath.c_str(), W_OK) != 0 ||
          (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *error = "cannot write '" + path + "': " + std::strerror(EACCES);
        return nullptr;
      }
    }
  }
  const char* tmpdir = std::getenv("TMPDIR");
  // "out/song.wav" gets "out/.song.wav.XXXXXX". Staying in the same folder keeps the later rename
  // on one filesystem, where rename works and replaces atomically.
  std::string temp = toStandardOutput
                         ? std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                               "/vorbel-render.XXXXXX"
                         : Folder(finalPath) + "/." + BaseName(finalPath) + ".XXXXXX";
  std::vector<char> buffer(temp.begin(), temp.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) {
    *error = "cannot write '" + (toStandardOutput ? temp : path) + "': " + std::strerror(errno);
    return nullptr;
  }
  // mkstemp makes the file private; give it the permissions of any newly created file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  // mkstemp has replaced the X's in the buffer with the real name.
  temp.assign(buffer.data());
  Register(temp);
  return std::unique_ptr<PendingFile>(
      new PendingFile(toStandardOutput ? kStandardOutputName : path, finalPath, temp, fd));
}

PendingFile::PendingFile(std::string path, std::string finalPath, std::string tempPath, int fd)
    : path_(std::move(path)),
      finalPath_(std::move(finalPath)),
      tempPath_(std::move(tempPath)),
      fd_(fd) {}

// For standard output committed_ is never set, so the temporary file is always removed here.
PendingFile::~PendingFile() {
  if (fd_ >= 0) close(fd_);
  if (!committed_) {
    unlink(tempPath_.c_str());
    Unregister(tempPath_);
  }
}

int PendingFile::ReleaseFd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool PendingFile::CopyToStandardOutput(std::string* error) {
  // The descriptor is closed by Commit, so the file is reopened by name to read it back.
  const int in = open(tempPath_.c_str(), O_RDONLY);
  if (in < 0) {
    *error = "cannot write to standard output: " + std::string(std::strerror(errno));
    return false;
  }
  std::vector<char> buffer(kCopyBytes);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // Short writes are continued and interrupted calls retried. A write of zero bytes counts as
    // failure.
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put =
          write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) done += put;
    }
    if (!ok) break;
  }
  if (!ok) *error = "cannot write to standard output: " + std::string(std::strerror(errno));
  close(in);
  return ok;
}

bool PendingFile::Commit(std::string* error) {
  if (fd_ >= 0) {
    // close can report a write that failed late, so its result is checked before the file is put
    // in place.
    const int result = close(fd_);
    fd_ = -1;
    if (result != 0) {
      *error = "cannot write '" + path_ + "': " + std::strerror(errno);
      return false;
    }
  }
  if (finalPath_.empty()) {
    // Standard output: the temporary file goes whether or not the copy succeeded.
    return CopyToStandardOutput(error);
  }
  if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    return false;
  }
  // Once renamed, the temporary name no longer exists. Unregistering it frees the slot and keeps
  // the handler from unlinking that name later.
  committed_ = true;
  Unregister(tempPath_);
  return true;
}

// Uses only atomic loads and unlink on the fixed table, with no allocation.
void RemovePendingFilesNow() {
  for (Slot& slot : g_slots) {
    if (slot.used.load()) unlink(slot.name);
  }
}

}  // namespace vorbel
