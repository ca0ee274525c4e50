// The POSIX store: descriptors, read and write loops that survive signals and
// short transfers, identity by device and inode, and folders used through their
// descriptors, every name relative to one. An output is made with O_TMPFILE
// where the file system has it: it has no name until it is complete, then
// linkat gives it the target's name when that is free, or a hidden one that
// rename puts over the name it replaces. Elsewhere it has a hidden name from the
// start, locked by its run for as long as it exists. Every hidden name is
// registered under one lock, so that RemoveTemporaryOutputs sees them all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "paths.h"
#include "storage.h"

#if defined(O_TMPFILE) && !defined(RSD_CONV_NAMED_TEMPORARIES_ONLY)
#define RSD_CONV_UNNAMED_TEMPORARIES 1
#endif

namespace {

// Where a file's POSIX access ACL is kept, as cp -p copies it.
[[maybe_unused]] constexpr const char* kAccessList = "system.posix_acl_access";
// And the one a folder gives the files made in it.
[[maybe_unused]] constexpr const char* kDefaultAccessList = "system.posix_acl_default";

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? FileKind::Regular
         : S_ISDIR(mode) ? FileKind::Folder
         : S_ISLNK(mode) ? FileKind::Link
                         : FileKind::Other;
}

FileStatus StatusOf(const struct stat& info) {
  FileStatus status;
  status.kind = KindOf(info.st_mode);
  status.identity.device = static_cast<std::uint64_t>(info.st_dev);
  status.identity.index = static_cast<std::uint64_t>(info.st_ino);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.accessed = Nanoseconds(info.st_atim);
  status.modified = Nanoseconds(info.st_mtim);
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
  return status;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is still the file open as `descriptor`.
bool StillNamed(int folder, const char* name, int descriptor) {
  struct stat named;
  struct stat mine;
  return ::fstat(descriptor, &mine) == 0 &&
         ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, mine);
}

#ifdef __linux__
// File systems whose locks may not reach every client: FUSE, NFS, SMB and CIFS,
// 9P, Ceph, AFS, Coda, GFS2, OCFS2, Lustre.
bool IsSharedFileSystem(decltype(statfs::f_type) type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}
#endif

// Whether another process holds a record lock on the file: how a live run of the
// Windows program under Wine shows that its temporary is in use.
bool RecordLocked(int descriptor) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
  if (::fcntl(descriptor, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
  lock.l_type = F_WRLCK;
#endif
  return ::fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// One owned descriptor.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~Descriptor() { Close(); }
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  int Get() const { return descriptor_; }
  bool IsOpen() const { return descriptor_ >= 0; }
  // POSIX leaves the descriptor closed even when close reports an error; never retry.
  SystemError Close() {
    if (descriptor_ < 0) return 0;
    return ::close(std::exchange(descriptor_, -1)) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int descriptor_;
};

// A source read at its own position (pread); a pipe or a FIFO is read front to
// back, once.
class PosixSource final : public SourceFile {
 public:
  PosixSource(Descriptor descriptor, const FileStatus& status, bool once)
      : descriptor_(std::move(descriptor)) {
    status_ = status;
    once_ = once;
  }

  ReadResult Read(unsigned char* buffer, std::size_t size) override {
    ReadResult result;
    if (position_ > static_cast<std::uint64_t>(INT64_MAX)) return result;  // beyond any end
    while (result.count < size) {
      const ssize_t got =
          once_ ? ::read(descriptor_.Get(), buffer + result.count, size - result.count)
                : ::pread(descriptor_.Get(), buffer + result.count, size - result.count,
                          static_cast<off_t>(position_));
      if (got > 0) {
        result.count += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        error_ = errno;
        result.failed = true;
        break;
      }
    }
    return result;
  }

  bool Size(std::uint64_t& size) override {
    struct stat info;
    if (::fstat(descriptor_.Get(), &info) != 0) return Failed(errno);
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  std::string AccessList() override {
#ifdef __linux__
    char list[4096];
    const ssize_t size = ::fgetxattr(descriptor_.Get(), kAccessList, list, sizeof list);
    if (size > 0) return std::string(list, static_cast<std::size_t>(size));
#endif
    return {};
  }

 private:
  Descriptor descriptor_;
};

// Writes that survive signals and short transfers.
class PosixWriter final : public OutputStream {
 public:
  explicit PosixWriter(const Descriptor& descriptor) : descriptor_(descriptor) {}

  bool Write(const unsigned char* bytes, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::write(descriptor_.Get(), bytes + done, size - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
      } else if (put == 0) {
        error_ = EIO;
        return false;
      } else if (errno != EINTR) {
        error_ = errno;
        return false;
      }
    }
    return true;
  }

  bool WriteJoined(const unsigned char* head, std::size_t headSize, const unsigned char* bytes,
                   std::size_t size) override {
    struct iovec parts[2] = {{const_cast<unsigned char*>(head), headSize},
                             {const_cast<unsigned char*>(bytes), size}};
    const ssize_t put = ::writev(descriptor_.Get(), parts, 2);
    if (put < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
    // What a short or interrupted one left, as two writes.
    std::size_t done = put > 0 ? static_cast<std::size_t>(put) : 0;
    if (done < headSize && !Write(head + done, headSize - done)) return false;
    done = done > headSize ? done - headSize : 0;
    return Write(bytes + done, size - done);
  }

  SystemError Error() const override { return error_; }

 private:
  const Descriptor& descriptor_;
  SystemError error_ = 0;
};

// Opens `path` relative to `base` for reading, as SourceCheck asks.
SystemError OpenForReading(int base, const char* path, const SourceCheck& check,
                           std::unique_ptr<SourceFile>& file) {
  // A planned source never blocks: a FIFO put in its place must not hold the run
  // forever. One the user named waits for its writer, as cat does.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (check.expected ? O_NONBLOCK : 0) |
                    (check.followLinks ? 0 : O_NOFOLLOW);
  const bool standardInput = base == AT_FDCWD && std::strcmp(path, "-") == 0;
  Descriptor descriptor(standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)
                                      : ::openat(base, path, flags));
  if (!descriptor.IsOpen()) {
    if (errno == ELOOP && !check.followLinks && check.expected != nullptr) return kChangedSource;
    return errno;
  }
  struct stat info;
  if (::fstat(descriptor.Get(), &info) != 0) return errno;
  const FileStatus status = StatusOf(info);
  if (check.expected != nullptr &&
      (status.kind != FileKind::Regular || !SameFile(status.identity, *check.expected))) {
    return kChangedSource;
  }
  if (status.kind == FileKind::Folder) return EISDIR;
  const bool once = status.kind != FileKind::Regular && check.expected == nullptr &&
                    ::lseek(descriptor.Get(), 0, SEEK_CUR) < 0;
#ifdef POSIX_FADV_SEQUENTIAL
  // A wider read-ahead pays where there is much to read, and only there.
  if (status.size > (std::uint64_t{4} << 20)) {
    ::posix_fadvise(descriptor.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
  file = std::make_unique<PosixSource>(std::move(descriptor), status, once);
  return 0;
}

// A folder's descriptor for use as the base of *at calls. One the user may enter
// but not list is still a base, by its path alone.
int OpenFolderDescriptor(int base, const char* name, int flags) {
  const int descriptor = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
#ifdef O_PATH
  if (descriptor < 0 && errno == EACCES) {
    return ::openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  }
#endif
  return descriptor;
}

SystemError MakeFolders(const std::string& path) {
  if (path.empty()) return 0;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const std::string parent(FolderOf(path));
  if (!parent.empty() && parent != path) {
    if (const SystemError error = MakeFolders(parent)) return error;
  }
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

// Every name in the folder open as `descriptor`, through a description of its own
// so that listing does not move the folder's; `visit` gets the listing's descriptor too.
template <typename Visit>
SystemError ReadFolder(int descriptor, Visit visit) {
  const int listing = ::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return errno;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    const SystemError error = errno;
    ::close(listing);
    return error;
  }
  SystemError error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    visit(listing, entry->d_name);
  }
  ::closedir(folder);
  return error;
}

// Follows symbolic links to the file they name; a dangling link gives the path it
// points at, with kind Missing.
SystemError ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) continue;  // it grew meanwhile: again
    const std::string next(link.data(), static_cast<std::size_t>(length));
    target = !next.empty() && next[0] == '/' ? next : JoinPath(FolderOf(target), next);
  }
  return ELOOP;
}

// /dev/stdout, /dev/fd/N and the like name a descriptor of this process, which may
// be a pipe: they are opened as given, never resolved and never renamed over.
bool NamesADescriptor(const std::string& path) {
  return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
}

// A handle on `name` in `folder` that keeps its file from being freed, without
// opening it for reading where the system allows; -1 when there is none.
int HoldFile(int folder, const char* name) {
#ifdef O_PATH
  return ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  // Only a regular file, which opening does nothing to: a device is never opened.
  struct stat info;
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return -1;
  return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

// rename() that never replaces: EEXIST when the target has appeared meanwhile.
SystemError RenameNoReplace(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::linkat(folder, from, folder, to, 0) != 0) return errno;
  ::unlinkat(folder, from, 0);
  return 0;
}

#ifdef RSD_CONV_UNNAMED_TEMPORARIES
// Gives the unnamed file open as `descriptor` the name `name`, never over another.
// By the descriptor itself where the system allows (it asks a capability of
// many callers, and then says ENOENT), else by its /proc link, whose lookup costs
// more. Which one works is learnt once.
std::atomic<bool> linkByDescriptor{true};

SystemError LinkUnnamed(int descriptor, int folder, const char* name) {
  if (linkByDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(descriptor, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    linkByDescriptor.store(false, std::memory_order_relaxed);
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  if (::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}
#endif

#ifdef __linux__
// The CPU quota of the cgroup at `folder` (below a cgroup file system's mount),
// in processors rounded up; 0 when it has none. cgroup v2 keeps "QUOTA PERIOD"
// in cpu.max, v1 the two in files of their own.
unsigned CgroupQuota(const std::string& folder, bool v2) {
  long long quota = -1;
  long long period = 0;
  if (v2) {
    if (FILE* file = std::fopen((folder + "/cpu.max").c_str(), "re")) {
      if (std::fscanf(file, "%lld %lld", &quota, &period) != 2) quota = -1;  // "max" too
      std::fclose(file);
    }
  } else {
    for (const auto& [name, value] :
         {std::pair<const char*, long long*>{"/cpu.cfs_quota_us", &quota},
          {"/cpu.cfs_period_us", &period}}) {
      if (FILE* file = std::fopen((folder + name).c_str(), "re")) {
        if (std::fscanf(file, "%lld", value) != 1) *value = -1;
        std::fclose(file);
      }
    }
  }
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

// The fewest processors that the CPU quotas of the process's cgroups, and of the
// cgroups above them, allow; 0 when none has a quota. Each hierarchy that has the
// cpu controller is found in the mount table, its path in /proc/self/cgroup.
unsigned CgroupProcessors() {
  std::vector<std::pair<std::string, std::string>> groups;  // hierarchy ("" for v2), path
  if (FILE* file = std::fopen("/proc/self/cgroup", "re")) {
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      std::string entry(line);
      if (!entry.empty() && entry.back() == '\n') entry.pop_back();
      const std::size_t first = entry.find(':');
      const std::size_t second = entry.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      groups.emplace_back(entry.substr(first + 1, second - first - 1), entry.substr(second + 1));
    }
    std::fclose(file);
  }
  unsigned fewest = 0;
  FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return 0;
  char line[8192];
  while (std::fgets(line, sizeof line, mounts) != nullptr) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS ... - TYPE SOURCE SUPEROPTIONS"
    char root[4096];
    char point[4096];
    if (std::sscanf(line, "%*s %*s %*s %4095s %4095s", root, point) != 2) continue;
    const char* dash = std::strstr(line, " - ");
    if (dash == nullptr) continue;
    char type[64];
    char options[1024] = "";
    if (std::sscanf(dash, " - %63s %*s %1023s", type, options) < 1) continue;
    const bool v2 = std::strcmp(type, "cgroup2") == 0;
    if (!v2 && std::strcmp(type, "cgroup") != 0) continue;
    const bool cpu = ("," + std::string(options) + ",").find(",cpu,") != std::string::npos;
    if (!v2 && !cpu) continue;
    for (const auto& [hierarchy, path] : groups) {
      const bool ours =
          v2 ? hierarchy.empty() : ("," + hierarchy + ",").find(",cpu,") != std::string::npos;
      const std::string top(root);
      if (!ours || path.compare(0, top.size(), top) != 0) continue;
      // From the process's own cgroup up to the mount's top: each may hold a quota.
      std::string below = top == "/" ? path : path.substr(top.size());
      for (;;) {
        const unsigned quota = CgroupQuota(point + below, v2);
        if (quota != 0 && (fewest == 0 || quota < fewest)) fewest = quota;
        if (below.empty() || below == "/") break;
        below.resize(below.rfind('/'));
      }
    }
  }
  std::fclose(mounts);
  return fewest;
}
#endif

// The processors this process may use: those its affinity lets it run on, and no
// more than its cgroups' CPU quota gives it time for.
unsigned UsableProcessors() {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&set));
  }
  const unsigned quota = CgroupProcessors();
  if (quota != 0) processors = std::min(processors, quota);
#endif
  return processors;
}

// A file under a temporary's name, open to be judged.
class PosixLeftover final : public Leftover {
 public:
  PosixLeftover(int folder, std::string name, Descriptor descriptor, const struct stat& info)
      : folder_(folder), name_(std::move(name)), descriptor_(std::move(descriptor)), info_(info) {
    status_ = StatusOf(info);
  }

  std::size_t ReadHead(unsigned char* buffer, std::size_t size) override {
    const ssize_t got = ::pread(descriptor_.Get(), buffer, size, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  // Neither the lock of this program nor the record lock that the Windows program
  // takes (Wine holds it as a POSIX record lock).
  bool Lock() override {
    return ::flock(descriptor_.Get(), LOCK_EX | LOCK_NB) == 0 && !RecordLocked(descriptor_.Get());
  }

  void Remove() override {
    struct stat named;
    if (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(named, info_)) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }

 private:
  int folder_;
  std::string name_;
  Descriptor descriptor_;
  struct stat info_;
};

class PosixStorage;

class PosixFolder final : public Folder {
 public:
  PosixFolder(PosixStorage& storage, int descriptor, std::string path, FileIdentity identity)
      : Folder(std::move(path), identity), storage_(storage), descriptor_(descriptor) {}
  ~PosixFolder() override { ::close(descriptor_); }
  int Base() const { return descriptor_; }

  SystemError Inspect(std::string_view name, FileStatus& status) const override {
    struct stat info;
    if (::fstatat(descriptor_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      status = FileStatus();
      return errno == ENOENT ? 0 : errno;
    }
    status = StatusOf(info);
    return 0;
  }

  SystemError OpenFolder(std::string_view name, bool make, FolderRef& child) const override;

  SystemError List(bool, const std::function<void(const FolderEntry&)>& visit) const override {
    FolderEntry found;
    return ReadFolder(descriptor_, [&](int listing, const char* name) {
      found.name = name;
      found.kind = FileKind::Other;
      found.target = FileStatus();
      struct stat info;
      if (::fstatat(listing, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found.kind = KindOf(info.st_mode);
        if (found.kind != FileKind::Link) {
          found.target = StatusOf(info);
        } else if (::fstatat(listing, name, &info, 0) == 0) {
          found.target = StatusOf(info);
        } else if (errno != ENOENT) {
          found.target.kind = FileKind::Other;  // a loop, or a place that cannot be reached
        }
      }
      visit(found);
    });
  }

  SystemError ListNames(const std::function<void(std::string_view)>& visit) const override {
    return ReadFolder(descriptor_, [&](int, const char* name) { visit(name); });
  }

  SystemError OpenSource(std::string_view name, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) const override {
    return OpenForReading(descriptor_, std::string(name).c_str(), check, file);
  }

  SystemError CreateTemporary(const TemporaryRules& rules,
                              std::unique_ptr<PendingFile>& file) const override;
  SystemError OpenInPlace(std::string_view name, const FileIdentity& source,
                          std::unique_ptr<PendingFile>& file) const override;

  SystemError MayReplace(std::string_view name) const override {
    return ::faccessat(descriptor_, std::string(name).c_str(), W_OK, 0) == 0 ? 0 : errno;
  }

  SystemError CheckWritable() const override {
    return ::faccessat(descriptor_, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  }

  SystemError CheckName(std::string_view name) const override {
    long longest = longestName_.load(std::memory_order_relaxed);
    if (longest == 0) {
      // Asked once a folder: the folders of a run stay open for many names.
      longest = ::fpathconf(descriptor_, _PC_NAME_MAX);
      if (longest <= 0) longest = LONG_MAX;
      longestName_.store(longest, std::memory_order_relaxed);
    }
    return name.size() > static_cast<std::size_t>(longest) ? ENAMETOOLONG : 0;
  }

  bool MayHoldLeftovers() const override { return true; }
  bool LocksReachEveryone() const override;
  SystemError OpenLeftover(std::string_view name,
                           std::unique_ptr<Leftover>& leftover) const override;

  SystemError Sync() const override {
    // A file system that cannot flush a folder says EINVAL: there is nothing to flush.
    return ::fsync(descriptor_) == 0 || errno == EINVAL ? 0 : errno;
  }

  SystemError FlushFileSystem() const override {
#ifdef __linux__
    return ::syncfs(descriptor_) == 0 ? 0 : errno;
#else
    return ENOTSUP;
#endif
  }

  // Whether a file made in it takes its mode from the umask alone: no default
  // access list (which would set the mode in the umask's place). Asked once.
  bool ModeFromUmask() const {
    int known = modeFromUmask_.load(std::memory_order_relaxed);
    if (known < 0) {
#ifdef __linux__
      known = ::fgetxattr(descriptor_, kDefaultAccessList, nullptr, 0) < 0 &&
              (errno == ENODATA || errno == ENOTSUP);
#else
      known = 0;
#endif
      modeFromUmask_.store(known, std::memory_order_relaxed);
    }
    return known > 0;
  }

  // Whether closing a file in it can fail: only where the close itself writes
  // (NFS, FUSE and the like); on the local file systems below it cannot. Asked once.
  bool CloseMayFail() const {
    int known = closeMayFail_.load(std::memory_order_relaxed);
    if (known < 0) {
      known = 1;
#ifdef __linux__
      struct statfs system;
      if (::fstatfs(descriptor_, &system) == 0) {
        switch (static_cast<unsigned long>(system.f_type)) {
          case 0xEF53:      // ext2, ext3, ext4
          case 0x01021994:  // tmpfs
          case 0x58465342:  // XFS
          case 0x9123683E:  // Btrfs
          case 0xF2F52010:  // F2FS
            known = 0;
            break;
          default:
            break;
        }
      }
#endif
      closeMayFail_.store(known, std::memory_order_relaxed);
    }
    return known > 0;
  }

 private:
  PosixStorage& storage_;
  int descriptor_;
  mutable std::atomic<long> longestName_{0};
  mutable std::atomic<int> modeFromUmask_{-1};  // -1 until asked
  mutable std::atomic<int> closeMayFail_{-1};   // -1 until asked
};

// An output being written. The modes, and what each holds:
//   Unnamed  an O_TMPFILE file: no name; the commit links it to the target's,
//            or to a hidden one renamed over it
//   Named    a hidden name, locked by this run, registered
//   InPlace  the target itself, emptied: its old content is gone already
//   Direct   a device, a FIFO, standard output: written as it is
class PosixPending final : public PendingFile {
 public:
  enum class Mode : std::uint8_t { Unnamed, Named, InPlace, Direct };

  PosixPending(PosixStorage& storage, std::shared_ptr<const PosixFolder> folder,
               const TemporaryRules* rules, Descriptor descriptor, Mode mode,
               std::string temporary = {}, bool hasDefaultMode = false)
      : storage_(storage),
        folder_(std::move(folder)),
        rules_(rules),
        descriptor_(std::move(descriptor)),
        writer_(descriptor_),
        mode_(mode),
        temporary_(std::move(temporary)),
        hasDefaultMode_(hasDefaultMode) {}
  ~PosixPending() override { Abandon(); }

  OutputStream& Stream() override { return writer_; }
  SystemError SetAttributes(const FinalAttributes& attributes, bool& accessListKept) override;
  SystemError Flush() override {
    // A device that cannot be flushed says EINVAL: there is nothing to flush.
    return ::fsync(descriptor_.Get()) == 0 || errno == EINVAL ? 0 : errno;
  }
  void StartFlush() override {
#ifdef __linux__
    ::sync_file_range(descriptor_.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  SystemError Commit(std::string_view name, bool replace, bool& named) override;
  void Abandon() override;

 private:
  SystemError NameHidden();
  // Closes the named file; a new one that does not close cleanly is not whole,
  // and its name goes again, while it is still this file's.
  SystemError CloseNamed(const char* name, bool replaced);

  PosixStorage& storage_;
  std::shared_ptr<const PosixFolder> folder_;
  const TemporaryRules* rules_;  // a temporary's; none for a file written where it stands
  Descriptor descriptor_;
  PosixWriter writer_;
  Mode mode_;
  std::string temporary_;  // the hidden name, while it has one
  Descriptor replaced_;    // the file it replaced, held until it goes
  bool done_ = false;
  const bool hasDefaultMode_;  // made with the mode a new file gets, not private
};

struct HiddenName {
  int folder;
  std::string name;
};

class PosixStorage final : public Storage {
 public:
  PosixStorage() {
    // A closed standard descriptor is opened on the null device, so that no file
    // opened later takes its place (answers read from a source, messages written
    // into an output).
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
        if (descriptor == STDOUT_FILENO) outputWasClosed_ = true;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) ::close(opened);
      }
    }
    // Read once, as no other thread runs yet: what a new file's mode is.
    umask_ = ::umask(0);
    ::umask(umask_);
    // As many descriptors as the system lets this process have: deep trees hold a
    // folder a level, and --sync many outputs until one flush covers them.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) override {
    struct stat info;
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
      status = FileStatus();
      return errno == ENOENT ? 0 : errno;
    }
    status = StatusOf(info);
    return 0;
  }

  SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) override {
    const std::string opened = path.empty() ? "." : path;
    int descriptor = OpenFolderDescriptor(AT_FDCWD, opened.c_str(), 0);
    if (descriptor < 0 && errno == ENOENT && make) {
      if (const SystemError error = MakeFolders(opened)) return error;
      descriptor = OpenFolderDescriptor(AT_FDCWD, opened.c_str(), 0);
    }
    if (descriptor < 0) return errno;
    return Opened(descriptor, path, folder);
  }

  SystemError Opened(int descriptor, std::string path, FolderRef& folder) {
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
      const SystemError error = errno;
      ::close(descriptor);
      return error;
    }
    folder = std::make_shared<const PosixFolder>(*this, descriptor, std::move(path),
                                                 StatusOf(info).identity);
    return 0;
  }

  SystemError OpenSource(const std::string& path, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) override {
    return OpenForReading(AT_FDCWD, path.c_str(), check, file);
  }

  SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) override {
    resolved.direct = NamesADescriptor(path);
    if (resolved.direct) {
      resolved.target = path;
      return 0;
    }
    return ResolveLinks(path, resolved.target);
  }

  SystemError OpenDirect(const std::string& path, bool truncate, const FileIdentity& source,
                         std::unique_ptr<PendingFile>& file) override {
    Descriptor descriptor(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!descriptor.IsOpen()) return errno;
    return Direct(std::move(descriptor), truncate, source, file);
  }

  SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file, FileStatus& status) override {
    if (outputWasClosed_) return EBADF;
    struct stat info;
    if (::fstat(STDOUT_FILENO, &info) != 0) return errno;
    status = StatusOf(info);
    file = std::make_unique<PosixPending>(*this, nullptr, nullptr, Descriptor(STDOUT_FILENO),
                                          PosixPending::Mode::Direct);
    return 0;
  }

  // The file open as `descriptor`, written where it stands; never the source.
  SystemError Direct(Descriptor descriptor, bool truncate, const FileIdentity& source,
                     std::unique_ptr<PendingFile>& file,
                     std::shared_ptr<const PosixFolder> folder = nullptr) {
    struct stat info;
    if (::fstat(descriptor.Get(), &info) != 0) return errno;
    const FileStatus status = StatusOf(info);
    if (SameFile(status.identity, source)) return kIsTheSource;
    // A regular file behind /dev/stdout is written from its start, as cp does.
    if (truncate && status.kind == FileKind::Regular && ::ftruncate(descriptor.Get(), 0) != 0) {
      return errno;
    }
    const PosixPending::Mode mode =
        folder ? PosixPending::Mode::InPlace : PosixPending::Mode::Direct;
    file = std::make_unique<PosixPending>(*this, std::move(folder), nullptr, std::move(descriptor),
                                          mode);
    return 0;
  }

  bool RefusesNewFile(SystemError error) const override {
    return error == EACCES || error == EPERM;
  }

  std::string AbsolutePath(const std::string& path) override {
    if (!path.empty() && path[0] == '/') return path;
    std::string current(4096, '\0');
    while (::getcwd(current.data(), current.size()) == nullptr) {
      if (errno != ERANGE) return path;
      current.resize(current.size() * 2);
    }
    current.resize(std::strlen(current.c_str()));
    return path.empty() || path == "." ? current : JoinPath(current, path);
  }

  StorageLimits Limits(bool manyFiles) override {
    StorageLimits limits;
    limits.processors = UsableProcessors();
    if (manyFiles) limits.handles = DescriptorBudget();
    return limits;
  }

  void RemoveTemporaryOutputs() override {
    namesLock_.lock();  // never released: the process is on its way out
    for (const HiddenName& hidden : namesInUse_) ::unlinkat(hidden.folder, hidden.name.c_str(), 0);
    namesInUse_.clear();
  }

  mode_t DefaultMode() const { return 0666 & ~umask_; }

  void BeforeFirstNamedTemporary(std::function<void()> hook) override {
    std::lock_guard<std::mutex> lock(namesLock_);
    beforeFirstName_ = std::move(hook);
  }

  std::mutex& NamesLock() { return namesLock_; }
  // Under NamesLock, before a hidden name is made.
  void BeforeName() {
    if (!beforeFirstName_) return;
    const std::function<void()> hook = std::move(beforeFirstName_);
    beforeFirstName_ = nullptr;
    hook();
  }
  // Under NamesLock: every hidden name on disk, with its folder's descriptor.
  void Register(int folder, const std::string& name) { namesInUse_.push_back({folder, name}); }
  void Unregister(int folder, const std::string& name) {
    for (std::size_t i = 0; i < namesInUse_.size(); ++i) {
      if (namesInUse_[i].folder == folder && namesInUse_[i].name == name) {
        namesInUse_[i] = std::move(namesInUse_.back());
        namesInUse_.pop_back();
        return;
      }
    }
  }

 private:
  // How many more descriptors the process may open, below its limit.
  static std::size_t DescriptorBudget() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const std::size_t highest = static_cast<std::size_t>(limit.rlim_cur);
    // Those open already (the standard three, and whatever the caller holds) are not ours.
    std::size_t open = 0;
#ifdef __linux__
    // Listed in a call or two, where asking each number would take thousands.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
      while (const struct dirent* entry = ::readdir(listing)) open += entry->d_name[0] != '.';
      ::closedir(listing);
      open -= open > 0;  // the listing's own
      return highest > open ? highest - open : 0;
    }
#endif
    for (std::size_t descriptor = 0; descriptor < highest && descriptor < 4096; ++descriptor) {
      if (::fcntl(static_cast<int>(descriptor), F_GETFD) != -1) ++open;
    }
    return highest > open ? highest - open : 0;
  }

  bool outputWasClosed_ = false;
  mode_t umask_ = 022;
  std::mutex namesLock_;  // guards namesInUse_ and beforeFirstName_
  std::vector<HiddenName> namesInUse_;
  std::function<void()> beforeFirstName_;
};

SystemError PosixFolder::OpenFolder(std::string_view name, bool make, FolderRef& child) const {
  const std::string entry(name);
  int descriptor = OpenFolderDescriptor(descriptor_, entry.c_str(), O_NOFOLLOW);
  if (descriptor < 0 && errno == ENOENT && make) {
    if (::mkdirat(descriptor_, entry.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    descriptor = OpenFolderDescriptor(descriptor_, entry.c_str(), O_NOFOLLOW);
  }
  if (descriptor < 0) {
    // A link there is refused as a link, whatever the system says of it.
    const SystemError error = errno;
    struct stat info;
    return ::fstatat(descriptor_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(info.st_mode)
               ? ELOOP
               : error;
  }
  // Not the folder's parent: POSIX keeps the descriptor valid wherever the folder goes.
  return storage_.Opened(descriptor, JoinPath(Path(), name), child);
}

SystemError PosixFolder::CreateTemporary(const TemporaryRules& rules,
                                         std::unique_ptr<PendingFile>& file) const {
  const auto self = std::static_pointer_cast<const PosixFolder>(shared_from_this());
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  // Without a name nobody else can open it: where the umask alone gives a new file
  // its mode, it is made with that mode, which a new output keeps, and needs no
  // change of mode before its name.
  const bool defaultMode = ModeFromUmask();
  Descriptor unnamed(::openat(descriptor_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC,
                              defaultMode ? 0666 : static_cast<mode_t>(rules.privateMode)));
  if (unnamed.IsOpen()) {
    file = std::make_unique<PosixPending>(storage_, self, &rules, std::move(unnamed),
                                          PosixPending::Mode::Unnamed, std::string(), defaultMode);
    return 0;
  }
  // Not every file system has unnamed files: then a hidden name.
#endif
  std::lock_guard<std::mutex> lock(storage_.NamesLock());
  storage_.BeforeName();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = rules.hiddenName();
    Descriptor descriptor(::openat(descriptor_, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW,
                                   static_cast<mode_t>(rules.privateMode)));
    if (!descriptor.IsOpen()) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Locked for as long as it exists; a run that cleans up abandoned files may have
    // taken it in the moment before the lock, so the name is checked once more.
    if (::flock(descriptor.Get(), LOCK_EX | LOCK_NB) != 0 ||
        !StillNamed(descriptor_, name.c_str(), descriptor.Get())) {
      continue;
    }
    storage_.Register(descriptor_, name);
    file = std::make_unique<PosixPending>(storage_, self, &rules, std::move(descriptor),
                                          PosixPending::Mode::Named, name);
    return 0;
  }
  return EEXIST;
}

SystemError PosixFolder::OpenInPlace(std::string_view name, const FileIdentity& source,
                                     std::unique_ptr<PendingFile>& file) const {
  Descriptor descriptor(::openat(descriptor_, std::string(name).c_str(),
                                 O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!descriptor.IsOpen()) return errno;
  return storage_.Direct(std::move(descriptor), true, source, file,
                         std::static_pointer_cast<const PosixFolder>(shared_from_this()));
}

bool PosixFolder::LocksReachEveryone() const {
#ifdef __linux__
  struct statfs system;
  return ::fstatfs(descriptor_, &system) != 0 || !IsSharedFileSystem(system.f_type);
#else
  return true;
#endif
}

SystemError PosixFolder::OpenLeftover(std::string_view name,
                                      std::unique_ptr<Leftover>& leftover) const {
  const std::string entry(name);
  Descriptor descriptor(::openat(descriptor_, entry.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!descriptor.IsOpen()) return errno;
  struct stat info;
  if (::fstat(descriptor.Get(), &info) != 0) return errno;
  leftover = std::make_unique<PosixLeftover>(descriptor_, entry, std::move(descriptor), info);
  return 0;
}

SystemError PosixPending::SetAttributes(const FinalAttributes& attributes, bool& accessListKept) {
  accessListKept = true;
  const int descriptor = descriptor_.Get();
  const FileStatus* from = attributes.from;
  if (from == nullptr) {
    if (hasDefaultMode_) return 0;
    return ::fchmod(descriptor, storage_.DefaultMode()) == 0 ? 0 : errno;
  }
  // The owner first: changing it clears the set-user-ID bits that the mode then sets.
  // Bits that lend the owner's rights are passed on only with the owner.
  const bool owned = ::fchown(descriptor, from->owner, from->group) == 0;
  if (!owned) (void)::fchown(descriptor, static_cast<uid_t>(-1), from->group);
  if (::fchmod(descriptor, owned ? from->mode : from->mode & 0777) != 0) return errno;
  if (attributes.times) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(from->accessed / 1000000000);
    times[0].tv_nsec = static_cast<long>(from->accessed % 1000000000);
    times[1].tv_sec = static_cast<time_t>(from->modified / 1000000000);
    times[1].tv_nsec = static_cast<long>(from->modified % 1000000000);
    if (::futimens(descriptor, times) != 0) return errno;
  }
  // After the mode, which the list would otherwise have changed again.
  if (!attributes.accessList.empty()) {
#ifdef __linux__
    accessListKept = ::fsetxattr(descriptor, kAccessList, attributes.accessList.data(),
                                 attributes.accessList.size(), 0) == 0;
#else
    accessListKept = false;
#endif
  }
  return 0;
}

SystemError PosixPending::NameHidden() {
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int folder = folder_->Base();
  const int descriptor = descriptor_.Get();
  // The file's own lock, taken before it has a name: nobody else can hold it yet.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) return errno;
  std::lock_guard<std::mutex> lock(storage_.NamesLock());
  storage_.BeforeName();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = rules_->hiddenName();
    const SystemError error = LinkUnnamed(descriptor, folder, name.c_str());
    if (error == 0) {
      storage_.Register(folder, name);
      temporary_ = name;
      mode_ = Mode::Named;
      return 0;
    }
    if (error != EEXIST) return error;
  }
#endif
  return EEXIST;
}

SystemError PosixPending::CloseNamed(const char* name, bool replaced) {
  struct stat mine;
  const bool known = !replaced && folder_->CloseMayFail() && ::fstat(descriptor_.Get(), &mine) == 0;
  done_ = true;
  const SystemError error = descriptor_.Close();
  if (error != 0 && !replaced && known) {
    struct stat named;
    const int folder = folder_->Base();
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, mine)) {
      ::unlinkat(folder, name, 0);
    }
  }
  return error;
}

SystemError PosixPending::Commit(std::string_view name, bool replace, bool& named) {
  named = false;
  if (mode_ == Mode::Direct || mode_ == Mode::InPlace) {
    named = true;
    done_ = true;
    return descriptor_.Close();
  }
  const std::string target(name);
  const int folder = folder_->Base();
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  if (mode_ == Mode::Unnamed && !replace) {
    // linkat never replaces: a name taken meanwhile, by anyone, stays as it is.
    if (const SystemError error = LinkUnnamed(descriptor_.Get(), folder, target.c_str())) {
      return error;
    }
    named = true;
    return CloseNamed(target.c_str(), false);
  }
#endif
  if (mode_ == Mode::Unnamed) {
    if (const SystemError error = NameHidden()) return error;
  }
  // The file replaced stays open until this one goes: freed at the rename, its
  // blocks could hold another output's data before the rename is on the disk
  // (ext4 with data=writeback), and a power cut would bring it back so.
  if (replace) replaced_ = Descriptor(HoldFile(folder, target.c_str()));
  const SystemError error =
      replace ? (::renameat(folder, temporary_.c_str(), folder, target.c_str()) == 0 ? 0 : errno)
              : RenameNoReplace(folder, temporary_.c_str(), target.c_str());
  if (error != 0) return error;  // the caller abandons it
  {
    std::lock_guard<std::mutex> lock(storage_.NamesLock());
    storage_.Unregister(folder, temporary_);
  }
  temporary_.clear();
  named = true;
  // Closed only now: until the name was given, the lock told others it is in use.
  // A replacement was flushed before the rename, and stays.
  return CloseNamed(target.c_str(), replace);
}

void PosixPending::Abandon() {
  if (done_) return;
  done_ = true;
  if (mode_ == Mode::InPlace) {
    // The old content is gone already; an empty file does not pass for a whole one.
    (void)::ftruncate(descriptor_.Get(), 0);
  }
  descriptor_.Close();
  if (!temporary_.empty()) {
    std::lock_guard<std::mutex> lock(storage_.NamesLock());
    ::unlinkat(folder_->Base(), temporary_.c_str(), 0);
    storage_.Unregister(folder_->Base(), temporary_);
    temporary_.clear();
  }
}

}  // namespace

Storage& NativeStorage() {
  static PosixStorage storage;
  return storage;
}
