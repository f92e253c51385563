// The device's EFS2 file system and its DIAG commands (sub-system 0x13): a tree of folders and
// files with modes, sizes and link counts, open descriptors and directory handles, readdir by
// sequence number. A firmware write wipes the tree back to its factory folders, as rewriting the
// device's file-system partition does; leaving the bus (a power cycle) closes every descriptor
// and handle. Tests reach the tree inside Device::Call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/protocol.h"

namespace sim {

class Efs2 final : public Protocol {
 public:
  // Error codes of the replies.
  static constexpr std::uint32_t kOk = 0;
  static constexpr std::uint32_t kNoEntry = 2;
  static constexpr std::uint32_t kExists = 6;
  static constexpr std::uint32_t kBadDescriptor = 9;
  static constexpr std::uint32_t kNotDir = 20;
  static constexpr std::uint32_t kIsDir = 21;
  static constexpr std::uint32_t kNotEmpty = 39;

  std::string_view name() const override { return "efs2"; }
  void Register(Registry& registry, Host& host) override;
  void OnFirmwareWritten(std::string_view partition) override;
  // A power cycle: every open descriptor and directory handle is gone, the tree stays.
  void OnLeave() override;

  // ---- The tree (paths without a leading "/", parts joined by "/") ----
  // Creates the file and every missing folder above it.
  void PutFile(const std::string& path, Bytes data);
  // A file whose name is taken as it is, separators and dots included; it is found again under
  // folder + "/" + name, the path a client builds from the listing.
  void PutRawFile(const std::string& folder, const std::string& name, Bytes data);
  void MakeDirs(const std::string& path);
  std::optional<Bytes> GetFile(const std::string& path) const;
  bool IsDir(const std::string& path) const;
  // Every file path, sorted.
  std::vector<std::string> Files() const;
  // Folders that a wipe keeps (besides the root).
  void SetFactoryFolders(std::vector<std::string> folders);
  void Wipe();

  std::size_t OpenDescriptors() const { return files_.size(); }
  std::size_t OpenDirHandles() const { return dirs_.size(); }
  std::uint32_t HighestSequence() const { return highest_sequence_; }

  // ---- Faults ----
  // The next `count` requests of a sub-command (0: all of them) are answered with this error.
  void FailNext(std::uint16_t subcommand, std::uint32_t error, int count);
  void ClearFaults() {
    injected_.clear();
    short_reads_ = false;
  }
  // Read replies carry one byte less than they should.
  void SetShortReads(bool on) { short_reads_ = on; }
  // Listings begin with "." and "..", as the device's own do.
  void SetDotEntries(bool on) { dot_entries_ = on; }

 private:
  struct Node {
    std::string parent;
    std::string name;
    bool dir = false;
    std::uint32_t mode = 0;
    Bytes data;
  };
  struct OpenFile {
    std::string path;
    bool write = false;
  };
  struct OpenDir {
    std::vector<std::pair<std::string, bool>> entries;  // name, folder
  };

  Bytes Handle(std::uint16_t subcommand, std::span<const std::uint8_t> request);
  Bytes Open(std::span<const std::uint8_t> req);
  Bytes Close(std::span<const std::uint8_t> req);
  Bytes Read(std::span<const std::uint8_t> req);
  Bytes Write(std::span<const std::uint8_t> req);
  Bytes Unlink(std::span<const std::uint8_t> req);
  Bytes Mkdir(std::span<const std::uint8_t> req);
  Bytes Rmdir(std::span<const std::uint8_t> req);
  Bytes Opendir(std::span<const std::uint8_t> req);
  Bytes Readdir(std::span<const std::uint8_t> req);
  Bytes Closedir(std::span<const std::uint8_t> req);
  Bytes Stat(std::span<const std::uint8_t> req);
  Bytes Probe(std::span<const std::uint8_t> req);

  std::uint32_t LinkCount(const std::string& path) const;
  std::vector<std::pair<std::string, bool>> Children(const std::string& path) const;
  void AddNode(const std::string& parent, const std::string& name, bool dir, Bytes data);

  std::map<std::string, Node> nodes_;  // "" is the root
  std::set<std::string> factory_folders_;
  std::map<std::uint32_t, OpenFile> files_;
  std::map<std::uint32_t, OpenDir> dirs_;
  struct Injected {
    std::uint32_t error;
    int left;  // 0: forever
  };
  std::map<std::uint16_t, Injected> injected_;
  bool short_reads_ = false;
  bool dot_entries_ = true;
  std::uint32_t highest_sequence_ = 0;
};

}  // namespace sim
