#include "FileTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

namespace {

// File systems whose listing holds exactly the names a look-up finds, byte for
// byte. Elsewhere (case-folding, network, synthetic file systems) a name may
// be found that no listing shows: those directories are asked name by name.
bool listingIsExact(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0x794C7630UL:  // overlayfs
    case 0xF2F52010UL:  // f2fs
    case 0x2FC12FC1UL:  // zfs
    case 0x73717368UL:  // squashfs
      break;
    default:
      return false;
  }
  // A directory may fold letter case on these too (ext4, f2fs, tmpfs).
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0) return false;
  return true;
}

}  // namespace

std::uint32_t TNameIndex::Find(std::string_view name) const {
  if (slots_.empty()) return kAbsent;
  const std::uint64_t slot = slots_[slotOf(name, std::hash<std::string_view>{}(name))];
  return slot == 0 ? kAbsent : static_cast<std::uint32_t>(slot) - 1;
}

std::uint32_t TNameIndex::Add(std::string_view name) {
  if (2 * (names_.size() + 1) > slots_.size()) grow();
  const std::uint64_t hash = std::hash<std::string_view>{}(name);
  std::uint64_t& slot = slots_[slotOf(name, hash)];
  if (slot != 0) return static_cast<std::uint32_t>(slot) - 1;
  const auto index = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  slot = (hash >> 32 << 32) | (std::uint64_t{index} + 1);
  return index;
}

std::size_t TNameIndex::slotOf(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots_[i];
    if (slot == 0) return i;
    if (slot >> 32 == tag && names_[static_cast<std::uint32_t>(slot) - 1] == name) return i;
  }
}

void TNameIndex::grow() {
  std::vector<std::uint64_t> old(slots_.empty() ? 1024 : 2 * slots_.size(), 0);
  old.swap(slots_);
  for (std::uint32_t index = 0; index < names_.size(); ++index) {
    const std::uint64_t hash = std::hash<std::string_view>{}(names_[index]);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = (hash >> 32 << 32) | (std::uint64_t{index} + 1);
  }
}

void TNameIndex::Clear() {
  decltype(names_)().swap(names_);
  decltype(slots_)().swap(slots_);
}

struct TFileTable::TListing {
  // Why the directory did not open when it names nothing a name could be
  // found in: missing, not a directory, a symbolic link loop. Every name
  // below it then fails for the same reason.
  int error = 0;
  bool listed = false;  // names holds every name it lists
  std::unordered_set<std::string, TTextHash, std::equal_to<>> names;
};

TFileTable::TFileTable() = default;

TFileTable::~TFileTable() = default;

void TFileTable::Clear() {
  paths_.Clear();
  decltype(facts_)().swap(facts_);
  decltype(factsEpoch_)().swap(factsEpoch_);
  decltype(listings_)().swap(listings_);
  epoch_ = 0;
}

const std::string& TFileTable::Path(std::uint32_t id) const {
  static const std::string kNone;
  return id < paths_.Size() ? paths_.Name(id) : kNone;
}

std::uint32_t TFileTable::IdOf(std::string_view path) {
  const std::uint32_t id = paths_.Add(path);
  if (id == facts_.size()) {
    facts_.emplace_back();
    factsEpoch_.push_back(0);
  }
  return id;
}

TFileFacts TFileTable::StatNow(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {errno == 0 ? ENOENT : errno, false, false, 0, 0};
  return {0, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), st.st_dev, st.st_ino};
}

const TFileFacts* TFileTable::KnownFacts(std::uint32_t id) const {
  return id < paths_.Size() && factsEpoch_[id] == epoch_ + 1 ? &facts_[id] : nullptr;
}

const TFileFacts& TFileTable::Facts(std::uint32_t id) {
  if (factsEpoch_[id] != epoch_ + 1) {
    facts_[id] = holdsStill_ ? lookUp(paths_.Name(id)) : StatNow(paths_.Name(id));
    factsEpoch_[id] = epoch_ + 1;
  }
  return facts_[id];
}

TFileFacts TFileTable::lookUp(const std::string& path) {
  // The listing answers for a plain name in an absolute directory; anything
  // else ("/", a trailing slash, a name too long to be listed) is asked itself.
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) return StatNow(path);
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return StatNow(path);
  const TListing& listing = listingOf(slash == 0 ? std::string("/") : path.substr(0, slash));
  if (listing.error != 0) return {listing.error, false, false, 0, 0};
  if (listing.listed && !listing.names.contains(name)) return {ENOENT, false, false, 0, 0};
  // Listed: its type, its inode, where a symbolic link leads.
  return StatNow(path);
}

const TFileTable::TListing& TFileTable::listingOf(const std::string& dir) {
  const auto [slot, fresh] = listings_.try_emplace(dir);
  if (!fresh) return *slot->second;
  slot->second = std::make_unique<TListing>();
  TListing& listing = *slot->second;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A directory that may not be read is still searched: its names are
    // asked one by one.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) listing.error = errno;
    return listing;
  }
  // A directory that may be listed but not searched finds no name: each is
  // denied, not missing.
  DIR* stream =
      listingIsExact(fd) && ::faccessat(fd, ".", X_OK, AT_EACCESS) == 0 ? ::fdopendir(fd) : nullptr;
  if (!stream) {
    ::close(fd);
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) {
      listing.listed = errno == 0;
      break;
    }
    listing.names.emplace(entry->d_name);
  }
  ::closedir(stream);
  if (!listing.listed) listing.names.clear();
  return listing;
}
