/*
 * Answers the DIAG requests of one sub-system from a file tree held in memory. The tree is a flat
 * map from full path to node, and a listing is found by comparing each node's parent, so there are
 * no child links to keep in step. A request enters through Handle, where an injected error takes
 * its place or the method for its sub-command runs. Open and Opendir give out numbers that later
 * requests bring back: a descriptor holds just a path, looked up again on use, while a directory
 * handle holds a copy of the listing.
 */
#include "sim/efs2.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint8_t kSubsysEfs2 = 0x13;
constexpr std::uint16_t kOpenFile = 0x02, kClose = 0x03, kRead = 0x04, kWrite = 0x05,
                        kUnlink = 0x08, kMkdir = 0x09, kRmdir = 0x0A, kOpendir = 0x0B,
                        kReaddir = 0x0C, kClosedir = 0x0D, kStat = 0x0F, kProbe = 0x13;
constexpr std::uint32_t kFlagCreate = 0x40, kFlagTruncate = 0x200, kAccessMask = 0x3;
// File type bits as in a POSIX st_mode. The permission bits are added to them: 0x1FF is octal
// 0777, 0x1B6 is octal 0666.
constexpr std::uint32_t kModeFile = 0x8000, kModeDir = 0x4000;
constexpr std::uint32_t kMaxRead = 512;
constexpr std::uint32_t kNoHandle = 0xFFFFFFFF;

// Little-endian; a field that the request does not hold in full reads as 0. The top byte is
// widened first because 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t FieldLe32(std::span<const std::uint8_t> req, std::size_t at) {
  if (req.size() < at + 4) return 0;
  return req[at] | req[at + 1] << 8 | req[at + 2] << 16 |
         static_cast<std::uint32_t>(req[at + 3]) << 24;
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes Header(std::uint16_t sub) {
  return {0x4B, kSubsysEfs2, static_cast<std::uint8_t>(sub & 0xFF),
          static_cast<std::uint8_t>(sub >> 8)};
}

// The zero-terminated path at `at`; nullopt when it is not terminated.
std::optional<std::string> PathAt(std::span<const std::uint8_t> req, std::size_t at) {
  if (req.size() <= at) return std::nullopt;
  const auto end = std::find(req.begin() + static_cast<std::ptrdiff_t>(at), req.end(), 0);
  if (end == req.end()) return std::nullopt;
  // Slashes are stripped at both ends because the tree's keys carry none: "/nv/item/" becomes
  // "nv/item", and "/" becomes the empty path, which is the root.
  std::string path(req.begin() + static_cast<std::ptrdiff_t>(at), end);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Cuts at the last slash: "a/b/c" gives "a/b" and "c". Without a slash the parent is "", the
// root's key.
std::pair<std::string, std::string> Split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

Bytes ErrorOnly(std::uint16_t sub, std::uint32_t error) {
  Bytes out = Header(sub);
  Put32(out, error);
  return out;
}

}  // namespace

void Efs2::Register(Registry& registry, Host&) {
  nodes_[""] = Node{"", "", true, kModeDir | 0x1FF, {}};
  for (std::uint16_t sub : {kOpenFile, kClose, kRead, kWrite, kUnlink, kMkdir, kRmdir, kOpendir,
                            kReaddir, kClosedir, kStat, kProbe}) {
    registry.DiagSubsystem(kSubsysEfs2, sub, [this, sub](std::span<const std::uint8_t> req) {
      return Handle(sub, req);
    });
  }
  registry.Control("efs-files", "efs-files: the paths of every file in the device's EFS2 tree",
                   [this](std::string_view) {
                     std::string out = "OK";
                     for (const auto& f : Files()) out += " " + f;
                     return out;
                   });
}

// The partition name is not looked at: a write to any partition wipes the tree.
void Efs2::OnFirmwareWritten(std::string_view) {
  Wipe();
}

void Efs2::OnLeave() {
  files_.clear();
  dirs_.clear();
}

// An entry already stored under the path is replaced whole. Parent and name are stored apart, so a
// raw name that contains slashes is still listed under its real folder.
void Efs2::AddNode(const std::string& parent, const std::string& name, bool dir, Bytes data) {
  Node node{parent, name, dir, dir ? (kModeDir | 0x1FF) : (kModeFile | 0x1B6), std::move(data)};
  nodes_[Join(parent, name)] = std::move(node);
}

// Adds the absent folders from the top down: for "a/b" first "a", then "b" with parent "a". Empty
// parts are skipped, so "a//b" gives the same tree and "" adds nothing.
void Efs2::MakeDirs(const std::string& path) {
  std::string current;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      const std::string name = path.substr(pos, end - pos);
      const std::string full = Join(current, name);
      if (!nodes_.count(full)) AddNode(current, name, true, {});
      current = full;
    }
    pos = end + 1;
  }
}

void Efs2::PutFile(const std::string& path, Bytes data) {
  const auto [parent, name] = Split(path);
  MakeDirs(parent);
  AddNode(parent, name, false, std::move(data));
}

void Efs2::PutRawFile(const std::string& folder, const std::string& name, Bytes data) {
  MakeDirs(folder);
  AddNode(folder, name, false, std::move(data));
}

std::optional<Bytes> Efs2::GetFile(const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second.dir) return std::nullopt;
  return it->second.data;
}

bool Efs2::IsDir(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it != nodes_.end() && it->second.dir;
}

std::vector<std::string> Efs2::Files() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) {
    if (!node.dir) out.push_back(path);
  }
  return out;
}

// Takes effect at the next Wipe; the current tree is left as it is. A new list replaces the
// earlier one.
void Efs2::SetFactoryFolders(std::vector<std::string> folders) {
  factory_folders_ = {folders.begin(), folders.end()};
}

void Efs2::Wipe() {
  std::map<std::string, Node> kept;
  kept[""] = nodes_[""];
  nodes_ = std::move(kept);
  for (const auto& folder : factory_folders_) MakeDirs(folder);
  // Numbers given out before the wipe refer to a tree that is gone; requests with them get
  // kBadDescriptor until the number is given out again.
  files_.clear();
  dirs_.clear();
}

void Efs2::FailNext(std::uint16_t subcommand, std::uint32_t error, int count) {
  injected_[subcommand] = {error, count};
}

// Counts as Unix file systems do: two links for a folder itself and one more for each sub-folder.
// Two sub-folders and three files give 4; a file gives 1, a missing path 0.
std::uint32_t Efs2::LinkCount(const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return 0;
  if (!it->second.dir) return 1;
  std::uint32_t links = 2;
  for (const auto& [name, dir] : Children(path)) links += dir ? 1 : 0;
  return links;
}

std::vector<std::pair<std::string, bool>> Efs2::Children(const std::string& path) const {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& [full, node] : nodes_) {
    // The root is skipped because its own parent is also "", which would make it a child of
    // itself.
    if (!full.empty() && node.parent == path) out.emplace_back(node.name, node.dir);
  }
  return out;
}

Bytes Efs2::Handle(std::uint16_t sub, std::span<const std::uint8_t> req) {
  // An injected error comes before the operation, so the tree and the open tables stay untouched.
  if (auto it = injected_.find(sub); it != injected_.end()) {
    const std::uint32_t error = it->second.error;
    // A count of 0 is not counted down and so stays in force. With 2, the second request erases
    // the entry, which is why the error was copied out before.
    if (it->second.left > 0 && --it->second.left == 0) injected_.erase(it);
    Bytes out = Header(sub);
    // Every reply shape carries its error where a client reads a result: a handle of -1 for
    // open and opendir, the error itself for the rest.
    if (sub == kOpenFile || sub == kOpendir) Put32(out, kNoHandle);
    if (sub == kRead || sub == kWrite) {
      Put32(out, kNoHandle);
      Put32(out, 0);
      Put32(out, 0);
    }
    if (sub == kReaddir) {
      Put32(out, kNoHandle);
      Put32(out, 0);
    }
    Put32(out, error);
    // The 24 zero bytes stand for the six 32-bit fields that follow the error in both replies;
    // readdir also ends with the terminator of an empty name.
    if (sub == kReaddir || sub == kStat) out.resize(out.size() + 24, 0);
    if (sub == kReaddir) out.push_back(0);
    return out;
  }
  switch (sub) {
    case kOpenFile:
      return Open(req);
    case kClose:
      return Close(req);
    case kRead:
      return Read(req);
    case kWrite:
      return Write(req);
    case kUnlink:
      return Unlink(req);
    case kMkdir:
      return Mkdir(req);
    case kRmdir:
      return Rmdir(req);
    case kOpendir:
      return Opendir(req);
    case kReaddir:
      return Readdir(req);
    case kClosedir:
      return Closedir(req);
    case kStat:
      return Stat(req);
    default:
      return Probe(req);
  }
}

// 4B 13 02 00, flags, mode, path -> descriptor, error.
Bytes Efs2::Open(std::span<const std::uint8_t> req) {
  const std::uint32_t flags = FieldLe32(req, 4);
  const auto path = PathAt(req, 12);
  Bytes out = Header(kOpenFile);
  const auto reply = [&](std::uint32_t fd, std::uint32_t error) {
    Put32(out, fd);
    Put32(out, error);
    return out;
  };
  if (!path) return reply(kNoHandle, kNoEntry);
  auto it = nodes_.find(*path);
  if (it == nodes_.end()) {
    const auto [parent, name] = Split(*path);
    // Open makes no folders, unlike PutFile: even with the create flag, "a/b" fails with kNoEntry
    // when "a" is absent or is a file.
    if (!(flags & kFlagCreate) || !IsDir(parent) || name.empty()) return reply(kNoHandle, kNoEntry);
    AddNode(parent, name, false, {});
    it = nodes_.find(*path);
  }
  if (it->second.dir) return reply(kNoHandle, kIsDir);
  if (flags & kFlagTruncate) it->second.data.clear();
  std::uint32_t fd = 0;
  while (files_.count(fd)) ++fd;
  files_[fd] = {*path, (flags & kAccessMask) != 0};
  return reply(fd, kOk);
}

Bytes Efs2::Close(std::span<const std::uint8_t> req) {
  return ErrorOnly(kClose, files_.erase(FieldLe32(req, 4)) ? kOk : kBadDescriptor);
}

// fd, count, offset -> fd, offset, bytes read, error, data.
Bytes Efs2::Read(std::span<const std::uint8_t> req) {
  const std::uint32_t fd = FieldLe32(req, 4);
  const std::uint32_t count = std::min(FieldLe32(req, 8), kMaxRead);
  const std::uint32_t offset = FieldLe32(req, 12);
  Bytes out = Header(kRead);
  Put32(out, fd);
  Put32(out, offset);
  const auto file = files_.find(fd);
  const Bytes* data = nullptr;
  if (file != files_.end()) {
    // The path is looked up at each read, so reading a file that was unlinked while open gives
    // kBadDescriptor.
    if (auto node = nodes_.find(file->second.path); node != nodes_.end()) data = &node->second.data;
  }
  if (data == nullptr) {
    Put32(out, 0);
    Put32(out, kBadDescriptor);
    return out;
  }
  // For a 600-byte file, offset 512 and count 512 give 88 bytes; offset 600 gives 0 bytes with
  // kOk, which marks the end of the file.
  std::uint32_t n =
      offset < data->size()
          ? std::min<std::uint32_t>(count, static_cast<std::uint32_t>(data->size() - offset))
          : 0;
  if (short_reads_ && n > 0) --n;
  Put32(out, n);
  Put32(out, kOk);
  out.insert(out.end(), data->begin() + offset, data->begin() + offset + n);
  return out;
}

// fd, offset, data -> fd, offset, bytes written, error.
Bytes Efs2::Write(std::span<const std::uint8_t> req) {
  const std::uint32_t fd = FieldLe32(req, 4);
  const std::uint32_t offset = FieldLe32(req, 8);
  Bytes out = Header(kWrite);
  Put32(out, fd);
  Put32(out, offset);
  const auto file = files_.find(fd);
  // The data starts at byte 12, so a shorter request has to be refused before subspan. A read-only
  // descriptor is answered like an unknown one.
  if (file == files_.end() || !file->second.write || req.size() < 12) {
    Put32(out, 0);
    Put32(out, kBadDescriptor);
    return out;
  }
  Bytes& data = nodes_[file->second.path].data;
  const auto payload = req.subspan(12);
  // The file grows as needed and does not shrink here. Writing 4 bytes at offset 16 of a 10-byte
  // file makes it 20 bytes long, with zeros at 10 to 15.
  if (data.size() < offset + payload.size()) data.resize(offset + payload.size());
  std::copy(payload.begin(), payload.end(), data.begin() + offset);
  Put32(out, static_cast<std::uint32_t>(payload.size()));
  Put32(out, kOk);
  return out;
}

Bytes Efs2::Unlink(std::span<const std::uint8_t> req) {
  const auto path = PathAt(req, 4);
  const auto it = path ? nodes_.find(*path) : nodes_.end();
  if (it == nodes_.end()) return ErrorOnly(kUnlink, kNoEntry);
  if (it->second.dir) return ErrorOnly(kUnlink, kIsDir);
  nodes_.erase(it);
  return ErrorOnly(kUnlink, kOk);
}

Bytes Efs2::Mkdir(std::span<const std::uint8_t> req) {
  // The path starts at 6 here and not at 4: two bytes, which are not read, stand between the
  // header and the path.
  const auto path = PathAt(req, 6);
  if (!path || path->empty()) return ErrorOnly(kMkdir, kNoEntry);
  if (nodes_.count(*path)) return ErrorOnly(kMkdir, kExists);
  const auto [parent, name] = Split(*path);
  if (!IsDir(parent)) return ErrorOnly(kMkdir, kNoEntry);
  AddNode(parent, name, true, {});
  return ErrorOnly(kMkdir, kOk);
}

Bytes Efs2::Rmdir(std::span<const std::uint8_t> req) {
  const auto path = PathAt(req, 4);
  // The root is refused as if it did not exist, because Mkdir and a creating Open need it as the
  // parent of top-level paths.
  if (!path || path->empty() || !nodes_.count(*path)) return ErrorOnly(kRmdir, kNoEntry);
  if (!IsDir(*path)) return ErrorOnly(kRmdir, kNotDir);
  if (!Children(*path).empty()) return ErrorOnly(kRmdir, kNotEmpty);
  nodes_.erase(*path);
  return ErrorOnly(kRmdir, kOk);
}

// path -> handle, error.
Bytes Efs2::Opendir(std::span<const std::uint8_t> req) {
  const auto path = PathAt(req, 4);
  Bytes out = Header(kOpendir);
  if (!path || !IsDir(*path)) {
    Put32(out, 0);
    Put32(out, kNoEntry);
    return out;
  }
  // The listing is copied now, so files added or removed later do not shift the sequence numbers
  // of a walk in progress.
  OpenDir dir;
  if (dot_entries_) {
    dir.entries.emplace_back(".", true);
    dir.entries.emplace_back("..", true);
  }
  for (auto& child : Children(*path)) dir.entries.push_back(std::move(child));
  std::uint32_t handle = 1;
  while (dirs_.count(handle)) ++handle;
  dirs_[handle] = std::move(dir);
  Put32(out, handle);
  Put32(out, kOk);
  return out;
}

// handle, sequence -> handle, sequence, error, type, mode, size, atime, mtime, ctime, name.
// Sequence n names the n-th entry; past the last, an entry of type 0, mode 0 and no name.
Bytes Efs2::Readdir(std::span<const std::uint8_t> req) {
  const std::uint32_t handle = FieldLe32(req, 4);
  const std::uint32_t sequence = FieldLe32(req, 8);
  // Recorded before the checks, so a request with an unknown handle or past the end counts too.
  highest_sequence_ = std::max(highest_sequence_, sequence);
  Bytes out = Header(kReaddir);
  Put32(out, handle);
  Put32(out, sequence);
  const auto dir = dirs_.find(handle);
  std::string name;
  std::uint32_t type = 0, mode = 0, size = 0, error = kOk;
  // Sequence numbers start at 1. With dot entries on, 1 is ".", 2 is ".." and 3 is the first
  // child.
  if (dir == dirs_.end() || sequence == 0) {
    error = kBadDescriptor;
  } else if (sequence <= dir->second.entries.size()) {
    const auto& [entry, is_dir] = dir->second.entries[sequence - 1];
    name = entry;
    type = is_dir ? 1 : 0;
    mode = is_dir ? (kModeDir | 0x1FF) : (kModeFile | 0x1B6);
  }
  Put32(out, error);
  Put32(out, type);
  Put32(out, mode);
  Put32(out, size);
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  return out;
}

Bytes Efs2::Closedir(std::span<const std::uint8_t> req) {
  return ErrorOnly(kClosedir, dirs_.erase(FieldLe32(req, 4)) ? kOk : kBadDescriptor);
}

// path -> error, mode, size, link count, atime, mtime, ctime.
Bytes Efs2::Stat(std::span<const std::uint8_t> req) {
  const auto path = PathAt(req, 4);
  Bytes out = Header(kStat);
  const auto it = path ? nodes_.find(*path) : nodes_.end();
  if (it == nodes_.end()) {
    Put32(out, kNoEntry);
    out.resize(out.size() + 24, 0);
    return out;
  }
  Put32(out, kOk);
  Put32(out, it->second.mode);
  Put32(out, static_cast<std::uint32_t>(it->second.data.size()));
  Put32(out, LinkCount(*path));
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  return out;
}

Bytes Efs2::Probe(std::span<const std::uint8_t>) {
  return ErrorOnly(kProbe, kOk);
}

std::unique_ptr<Protocol> MakeEfs2() {
  return std::make_unique<Efs2>();
}

}  // namespace sim
