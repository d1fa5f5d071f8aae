#include "foundation/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/text.h"

namespace tavik::util {

namespace {

// One directory's entries by folded name. The smallest spelling wins when
// several fold alike, so the answer does not depend on the listing order.
struct Listing {
  timespec mtime{};
  bool unsettled = false;  // read too soon after a change to trust a miss
  bool own_stamp = false;  // `mtime` is the stamp of this program's own last change
  std::unordered_map<std::string, std::string> by_folded;
  std::unordered_set<std::string> shared;  // folded names several spellings have
};

// Listings read so far, by directory (device and inode, so that every path
// naming a directory shares its listing). A listing is read again when its
// directory's modification time changes from outside; the program's own
// creates, renames and removals update it in place (see OwnChange).
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};
struct DirIdHash {
  std::size_t operator()(const DirId& d) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(d.ino) * 31 +
                                           static_cast<unsigned long long>(d.dev));
  }
};
std::unordered_map<DirId, Listing, DirIdHash> listings;

DirId id_of(const struct stat& st) { return DirId{st.st_dev, st.st_ino}; }

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void add_entry(Listing& l, const std::string& name) {
  auto [it, fresh] = l.by_folded.try_emplace(lower(name), name);
  if (fresh || name == it->second) return;
  l.shared.insert(it->first);
  if (name < it->second) it->second = name;
}

// File systems stamp modification times coarsely: a name added just after a
// listing was read can leave the stamp unchanged when the listing was read
// within this long of the last change. Such a listing is read again when a
// name is missing from it. A stamp that the program's own change left is
// not waited for: the listing already holds that change.
constexpr long long settle_ns = 100'000'000;

long long ns_between(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
}

// The listing of `dir`, read again when the directory changed since, or when
// `reread_if_unsettled` and the listing may miss a late change. nullptr when
// `dir` is no directory. `fresh` tells whether it was just read.
const Listing* listing_of(const std::string& dir, bool reread_if_unsettled, bool* fresh) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  const DirId id = id_of(st);
  auto it = listings.find(id);
  if (it != listings.end() && same_time(it->second.mtime, st.st_mtim) &&
      !(reread_if_unsettled && it->second.unsettled)) {
    *fresh = false;
    return &it->second;
  }
  *fresh = true;
  Listing l;
  l.mtime = st.st_mtim;
  l.own_stamp = it != listings.end() && it->second.own_stamp &&
                same_time(it->second.mtime, st.st_mtim);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  l.unsettled = !l.own_stamp && ns_between(st.st_mtim, now) < settle_ns;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") add_entry(l, name);
    }
    ::closedir(d);
  }
  return &(listings[id] = std::move(l));
}

// The spelling on disk of `name` in `dir`, or nullptr.
// `dir_exists` (when given) tells whether `dir` is a directory at all.
const std::string* spelling_in(const std::string& dir, const std::string& name,
                               bool* dir_exists = nullptr) {
  const std::string folded = lower(name);
  bool fresh = false;
  if (dir_exists) *dir_exists = true;
  for (bool reread : {false, true}) {
    const Listing* l = listing_of(dir, reread, &fresh);
    if (!l) {
      if (dir_exists) *dir_exists = false;
      return nullptr;
    }
    auto hit = l->by_folded.find(folded);
    if (hit != l->by_folded.end()) return &hit->second;
    if (fresh || !l->unsettled) return nullptr;
  }
  return nullptr;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::pair<std::string, std::string> dir_and_base(const std::string& resolved) {
  auto slash = resolved.rfind('/');
  if (slash == std::string::npos) return {".", resolved};
  return {slash == 0 ? "/" : resolved.substr(0, slash), resolved.substr(slash + 1)};
}

namespace {
DirId own_id(unsigned long long dev, unsigned long long ino) {
  return DirId{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
}
}  // namespace

OwnChange::OwnChange(std::string dir) : dir_(std::move(dir)) {
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  auto it = listings.find(own_id(dev_, ino_));
  if (it == listings.end()) return;
  current_ = same_time(it->second.mtime, st.st_mtim);
  if (!current_) listings.erase(it);
}

void OwnChange::done(std::initializer_list<std::pair<const std::string*, bool>> names) {
  if (!current_) return;
  const DirId id = own_id(dev_, ino_);
  auto it = listings.find(id);
  if (it == listings.end()) return;
  struct stat st;
  if (::stat(dir_.c_str(), &st) != 0 || !(id_of(st) == id)) {
    listings.erase(it);
    return;
  }
  Listing& l = it->second;
  for (const auto& [name, present] : names) {
    if (present) {
      add_entry(l, *name);
      continue;
    }
    std::string folded = lower(*name);
    if (l.shared.count(folded)) {
      // Another spelling may remain: read the directory again.
      listings.erase(it);
      return;
    }
    auto hit = l.by_folded.find(folded);
    if (hit != l.by_folded.end() && hit->second == *name) l.by_folded.erase(hit);
  }
  l.own_stamp = !same_time(l.mtime, st.st_mtim) || l.own_stamp;
  l.mtime = st.st_mtim;
}


namespace {

// Directories already resolved: as asked ("/" separators) -> as on disk.
std::unordered_map<std::string, std::string> resolved_dirs;
// Directories found missing: as asked -> (their parent as asked, their name).
// Such a directory is looked for again in its parent's listing, which follows
// every change, instead of asking the system for each of its paths.
std::unordered_map<std::string, std::pair<std::string, std::string>> missing_dirs;

std::pair<std::string, std::string> split_last(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {"", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// The spelling on disk of the directory `dir` ("" for the current one), or
// nullopt when some component does not exist.
std::optional<std::string> resolve_dir(const std::string& dir) {
  if (dir.empty()) return std::string();
  auto memo = resolved_dirs.find(dir);
  if (memo != resolved_dirs.end()) return memo->second;
  if (auto miss = missing_dirs.find(dir); miss != missing_dirs.end()) {
    const auto [parent, name] = miss->second;
    std::optional<std::string> up = resolve_dir(parent);
    if (!up || !spelling_in(up->empty() ? "." : *up, name)) return std::nullopt;
    missing_dirs.erase(dir);  // it is there now
  }
  std::string found;
  if (exists(dir)) {
    found = dir;
  } else {
    auto [parent, name] = split_last(dir);
    if (name.empty() || name == "." || name == "..") {
      std::optional<std::string> up = resolve_dir(parent);
      if (!up) return std::nullopt;
      found = name.empty() ? *up : join_path(*up, name);
    } else {
      std::optional<std::string> up = resolve_dir(parent);
      const std::string* spelled =
          up ? spelling_in(up->empty() ? "." : *up, name) : nullptr;
      if (!spelled) {
        missing_dirs[dir] = {parent, name};
        return std::nullopt;
      }
      found = join_path(*up, *spelled);
    }
  }
  return resolved_dirs[dir] = found;
}

}  // namespace

Resolved resolve(const std::string& path) {
  if (path.empty()) return {path, false};
  if (exists(path)) return {path, true};
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  auto [dir, base] = split_last(p);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> rdir = resolve_dir(dir);
    if (!rdir) return {path, false};
    if (base.empty() || base == "." || base == "..") {
      std::string out = base.empty() ? *rdir : join_path(*rdir, base);
      return {out, exists(out)};
    }
    bool dir_exists = true;
    const std::string* spelled = spelling_in(rdir->empty() ? "." : *rdir, base, &dir_exists);
    if (!dir_exists) {
      // The directory went away since it was resolved: resolve it again.
      resolved_dirs.erase(dir);
      continue;
    }
    if (spelled) return {join_path(*rdir, *spelled), true};
    // Not there: where it would be created.
    return {dir.empty() ? path : join_path(*rdir, base), false};
  }
  return {path, false};
}


std::string resolve_path(const std::string& path) { return resolve(path).path; }

int rename_file(const std::string& from, const std::string& to) {
  const int rc = std::rename(from.c_str(), to.c_str());
  const int err = errno;
  forget_directory_listings();
  errno = err;
  return rc;
}

int remove_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing there to remove: removing would fail with the same error.
    if (errno == ENOENT) return -1;
    return std::remove(path.c_str());
  }
  auto [dir, base] = dir_and_base(path);
  OwnChange change(dir);
  int rc = std::remove(path.c_str());
  int err = errno;
  if (rc == 0 && S_ISDIR(st.st_mode)) {
    // Paths below it were remembered too.
    forget_directory_listings();
  } else {
    change.done({{&base, rc != 0 && exists(path)}});
  }
  errno = err;
  return rc;
}


std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(resolve_path(path).c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void forget_directory_listings() {
  listings.clear();
  resolved_dirs.clear();
  missing_dirs.clear();
}


long long file_size(const std::string& name) {
  Resolved r = resolve(name);
  struct stat st;
  if (!r.exists || ::stat(r.path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

bool is_directory(const std::string& path) {
  Resolved r = resolve(path);
  struct stat st;
  return r.exists && ::stat(r.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) { return resolve(path).exists; }

FileStatus file_status(const std::string& name) {
  const Resolved r = resolve(name);
  struct stat st;
  if (!r.exists || ::stat(r.path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode), static_cast<long long>(st.st_size),
          static_cast<int>(st.st_mode & 07777), static_cast<unsigned long long>(st.st_ino),
          std::max(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec)};
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(resolve_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_writable(const std::string& path) { return ::access(resolve_path(path).c_str(), W_OK) == 0; }

std::optional<std::vector<std::string>> directory_entries(const std::string& dir) {
  DIR* d = ::opendir(resolve_path(dir).c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) {
    errno = err;
    return std::nullopt;
  }
  return names;
}

void make_directories(const std::string& path) {
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find_first_of("/\\", end + 1);
    const std::string part = path.substr(0, end);
    if (part.empty() || is_directory(part)) continue;
    const std::string resolved = resolve_path(part);
    auto [parent, base] = dir_and_base(resolved);
    OwnChange change(parent);
    if (::mkdir(resolved.c_str(), 0777) != 0)
      throw Failure(format("cannot create the directory [%s]: %s", part.c_str(),
                           std::strerror(errno)));
    change.done({{&base, true}});
  }
}

std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(resolve_path(dir).c_str()), ::closedir);
  if (!d) return names;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool same_directory(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(resolve_path(a).c_str(), &sa) != 0 || ::stat(resolve_path(b).c_str(), &sb) != 0)
    return false;
  return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  auto pos = name.rfind('.');
  if (pos == std::string::npos) return {name, ""};
  return {name.substr(0, pos), name.substr(pos + 1)};
}

std::vector<std::string> entries_of_directory(const std::string& dir) {
  std::optional<std::vector<std::string>> entries = directory_entries(dir);
  if (!entries)
    throw Failure(format("cannot list directory [%s]: %s", dir.c_str(), std::strerror(errno)));
  return std::move(*entries);
}

std::string base_name(std::string_view path) {
  const std::size_t pos = path.find_last_of("/\\:");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool is_absolute_path(std::string_view name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool is_implicit_path(std::string_view name) {
  if (is_absolute_path(name)) return false;
  for (std::string_view prefix : {"./", ".\\", "../", "..\\"})
    if (name.substr(0, prefix.size()) == prefix) return false;
  return true;
}

std::string tra_name_of(const std::string& d_name) {
  const std::size_t dot = d_name.rfind('.');
  const std::size_t sep = d_name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
    throw Failure(format("[%s] has no extension to replace with .TRA", d_name.c_str()));
  return d_name.substr(0, dot) + ".TRA";
}

bool leads_outside(std::string_view path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  if (path.size() >= 2 && path[1] == ':') return true;
  long depth = 0;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = j + 1;
  }
  return false;
}

bool make_directory(const std::string& path) {
  auto [parent, base] = dir_and_base(path);
  OwnChange change(parent);
  if (::mkdir(path.c_str(), 0777) != 0) return false;
  change.done({{&base, true}});
  return true;
}

}  // namespace tavik::util
