/*
 * Replaces files whole: the new bytes go to a uniquely named temporary file beside the file a path
 * really names, are synced, and are then renamed over it. A write in place is the fallback where a
 * rename cannot work. Two marks keep remove_leftover_temporaries from deleting a live temporary: a
 * process-wide set of names covers the gap before the file exists, and an exclusive flock on the
 * open file covers writes by other processes. The same file also creates 0700 folders, strips
 * group and other bits, and keeps a file under a second name through a hard link or a copy.
 */
#include "services/safe_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <unordered_set>

namespace meridot::files {
namespace {

namespace fs = std::filesystem;

// follow_links checks this bound after each followed link; a chain longer than this fails with
// ELOOP.
constexpr int kMaxLinks = 40;
constexpr std::string_view kTemporaryEnd = ".tmp";
// Sixteen hex digits print one 64-bit random value in full; is_temporary_of depends on this exact
// width.
constexpr std::size_t kSuffixDigits = 16;

// The default argument reads errno when the call is made, so it must come before any other system
// call that could change errno.
Error system_error(int e = errno) { return fail(std::strerror(e)); }

// Records where the failure happened only when the caller passed a stage pointer; the error goes
// back either way.
Result<void> fail_at(ReplaceStage* stage, ReplaceStage where, Error e) {
  if (stage) *stage = where;
  return e;
}

std::string random_suffix() {
  // One generator per thread, seeded once, so concurrent writes draw suffixes without sharing
  // state or taking a lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[kSuffixDigits + 1];
  // %016llx pads to exactly 16 lowercase digits, for example 255 gives "00000000000000ff"; the
  // buffer holds those 16 plus the terminating NUL.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

// "<name>.<16 hex digits>.tmp" beside the file name.
fs::path temporary_for(const fs::path& target) {
  fs::path tmp = target;
  tmp += '.';
  tmp += random_suffix();
  tmp += std::string(kTemporaryEnd);
  return tmp;
}

bool is_temporary_of(const std::string& name, const std::string& base) {
  // For a base of "data.json" (9 characters) a match is exactly 9 + 1 + 16 + 4 = 30 characters;
  // the later checks confirm the prefix, dot, ".tmp" ending and hex digits. isxdigit also accepts
  // upper-case digits.
  if (name.size() != base.size() + 1 + kSuffixDigits + kTemporaryEnd.size()) return false;
  if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') return false;
  if (name.compare(name.size() - kTemporaryEnd.size(), kTemporaryEnd.size(), kTemporaryEnd) != 0) return false;
  for (std::size_t i = base.size() + 1; i < base.size() + 1 + kSuffixDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The names of the temporary files that writes of this process are making, from before each file is
// created until it is renamed or removed. A clean-up leaves them alone: a file is locked only once it
// exists, so the lock alone leaves a gap. Another process's write is told by its lock.
class Making {
 public:
  bool add(const std::string& name) {
    std::lock_guard lock(mu_);
    // Returns false when the name is already held, which replace_file takes as a collision and
    // draws a new suffix.
    return names_.insert(name).second;
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mu_);
    names_.erase(name);
  }
  bool has(const std::string& name) {
    std::lock_guard lock(mu_);
    return names_.count(name) != 0;
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> names_;
};

Making& making() {
  // A function-local static, built on first use and shared by every thread of the process.
  static Making m;
  return m;
}

// One temporary file name held for a write while it runs.
class MakingName {
 public:
  MakingName() = default;
  MakingName(const MakingName&) = delete;
  MakingName& operator=(const MakingName&) = delete;
  ~MakingName() { release(); }
  // Drops any name held before, so a retry holds at most one name; when the new name is already
  // taken, none is held.
  bool take(const fs::path& tmp) {
    release();
    if (!making().add(tmp.filename().string())) return false;
    name_ = tmp.filename().string();
    return true;
  }
  void release() {
    if (!name_.empty()) making().remove(name_);
    name_.clear();
  }

 private:
  std::string name_;
};

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes, so the loop continues from the first unwritten byte;
    // an EINTR interruption is retried.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The old way, for what cannot be replaced by a rename: open, cut to zero, write.
Result<void> write_in_place(const fs::path& file, std::string_view bytes, mode_t mode, ReplaceStage* stage) {
  // O_TRUNC empties the file before anything is written, so a failure part-way leaves it short.
  // The mode applies only when the file is created.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail_at(stage, ReplaceStage::Open, system_error());
  Result<void> r = write_all(fd, bytes);
  // A close error counts only if the write succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && r) r = system_error();
  if (!r) return fail_at(stage, ReplaceStage::Write, std::move(r).take_error());
  return {};
}

// Makes the rename itself durable; a failure here leaves a complete file in place either way.
void sync_folder(const fs::path& folder) {
  // An empty parent path means the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<void> copy_contents(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return system_error();
  struct stat st {};
  ::fstat(in, &st);
  // O_EXCL refuses a name that already exists, so no existing file is overwritten; the copy takes
  // the source's permission bits.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    auto e = system_error();
    ::close(in);
    return e;
  }
  Result<void> r;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r = system_error();
    if (n <= 0) break;
    if (r = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); !r) break;
  }
  if (r && ::fsync(out) != 0) r = system_error();
  ::close(in);
  if (::close(out) != 0 && r) r = system_error();
  // A failed copy is unlinked, so the name never holds partial content.
  if (!r) ::unlink(to.c_str());
  return r;
}

}  // namespace

Result<fs::path> follow_links(const fs::path& path) {
  fs::path at = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    // A failed lstat (a missing file) ends the walk as well, which is how a dangling chain yields
    // the missing target.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // A link's size is the length of its target; a size of 0 falls back to 4096. readlink writes
    // no terminating NUL, so the string is cut to the count it returns.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return system_error();
    target.resize(static_cast<std::size_t>(n));
    fs::path next(target);
    // A relative target is resolved against the folder of the link that holds it.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return system_error(ELOOP);
}

Result<void> replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options,
                          ReplaceStage* stage) {
  // Links are followed first, so the temporary file is made beside the real file and the rename
  // replaces that file rather than the link.
  auto real = follow_links(target);
  if (!real) return fail_at(stage, ReplaceStage::Open, std::move(real).take_error());
  const fs::path& file = *real;

  struct stat old {};
  bool exists = ::stat(file.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail_at(stage, ReplaceStage::Open, system_error());
  if (exists && S_ISDIR(old.st_mode)) return fail_at(stage, ReplaceStage::Open, system_error(EISDIR));
  // A device, pipe or other non-regular file cannot be swapped by a rename, so it is written in
  // place.
  if (exists && !S_ISREG(old.st_mode)) return write_in_place(file, bytes, options.new_mode, stage);
  // A file that may not be written stays as it is, though its folder would take a new one.
  if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
    return fail_at(stage, ReplaceStage::Open, system_error());

  fs::path folder = file.parent_path();
  if (options.create_folders && !folder.empty()) {
    if (auto r = create_private_folders(folder); !r) return fail_at(stage, ReplaceStage::Open, std::move(r).take_error());
  }

  fs::path tmp;
  MakingName held;
  int fd = -1;
  // Up to nine suffixes (attempts 0 to 8) are tried; a name held by this process or an EEXIST from
  // open draws another. When the folder refuses new files but the target exists, the target is
  // written in place instead.
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = temporary_for(file);
    if (!held.take(tmp)) {
      if (attempt == 8) return fail_at(stage, ReplaceStage::Open, system_error(EEXIST));
      continue;
    }
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.new_mode);
    if (fd >= 0) break;
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS))
      return write_in_place(file, bytes, options.new_mode, stage);
    if (errno != EEXIST || attempt == 8) return fail_at(stage, ReplaceStage::Open, system_error());
  }
  // The lock tells a later clean-up that this file is still being written.
  ::flock(fd, LOCK_EX);
  if (exists) {
    // The old mode, with the setuid, setgid and sticky bits included, moves to the new file;
    // private_mode turns 0644 into 0600. A failed chown is ignored.
    mode_t mode = old.st_mode & 07777;
    if (options.private_mode) mode &= ~mode_t{077};
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)::fchown(fd, old.st_uid, old.st_gid);
    ::fchmod(fd, mode);
  }

  Result<void> r = write_all(fd, bytes);
  // The data is synced before the rename, so the name never points at content that is not on disk
  // yet.
  if (r && ::fsync(fd) != 0) r = system_error();
  if (r && ::rename(tmp.c_str(), file.c_str()) != 0) r = system_error();
  // On failure the temporary file is removed while its name is still held, so no clean-up sees it
  // half-way.
  if (!r) ::unlink(tmp.c_str());
  if (::close(fd) != 0 && r) r = system_error();
  if (!r) return fail_at(stage, ReplaceStage::Write, std::move(r).take_error());
  // Reached only on success; a failed folder sync does not change the result.
  sync_folder(folder);
  return {};
}

int remove_leftover_temporaries(const fs::path& target) {
  // Links are followed the same way replace_file follows them, so this scans the folder where its
  // temporary files lie.
  auto real = follow_links(target);
  if (!real) return 0;
  const std::string base = real->filename().string();
  fs::path folder = real->parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  int removed = 0;
  // A folder that cannot be opened or read ends the scan quietly; the count so far is returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    // Names this process is still making are skipped before the lock test, because they may not be
    // locked yet.
    if (!is_temporary_of(name, base) || making().has(name)) continue;
    // O_NOFOLLOW stops a link named like a temporary file from being opened.
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat open_st {}, named_st {};
    // The non-blocking lock fails while another write holds it. The inode and device compare
    // proves the name still refers to the opened file before it is unlinked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &open_st) == 0 && ::lstat(p.c_str(), &named_st) == 0 &&
        open_st.st_ino == named_st.st_ino && open_st.st_dev == named_st.st_dev && S_ISREG(open_st.st_mode) &&
        ::unlink(p.c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

Result<void> create_private_folders(const fs::path& folder) {
  struct stat st {};
  // An existing folder is left with its mode; an existing non-folder fails with ENOTDIR.
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return system_error(ENOTDIR);
  }
  fs::path parent = folder.parent_path();
  // Parents are created first; recursion stops at an empty parent or at the root, whose parent is
  // itself.
  if (!parent.empty() && parent != folder) {
    if (auto r = create_private_folders(parent); !r) return r;
  }
  // EEXIST is accepted because another process may create the folder between the stat and the
  // mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error();
  return {};
}

void make_private(const fs::path& path) {
  struct stat st {};
  // Nothing is done when the path is missing or already has no group or other bits.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  ::chmod(path.c_str(), st.st_mode & 07700);
}

Result<fs::path> keep_beside(const fs::path& path, const std::string& suffix) {
  auto real = follow_links(path);
  if (!real) return std::move(real).take_error();
  // Names tried in turn: path+suffix, then path+suffix+"-2" and so on up to "-100". A name that
  // lstat finds is skipped, and an EEXIST from link (a race) moves on to the next number.
  for (int n = 1; n <= 100; ++n) {
    std::string name = real->string() + suffix;
    if (n > 1) name.append(1, '-').append(std::to_string(n));
    fs::path kept(name);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0) continue;
    if (::link(real->c_str(), kept.c_str()) == 0) return kept;
    if (errno == EEXIST) continue;
    // A file system without hard links: a copy does as well.
    if (auto r = copy_contents(*real, kept); !r) return std::move(r).take_error();
    return kept;
  }
  return system_error(EEXIST);
}

}  // namespace meridot::files
