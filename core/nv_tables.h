// The NV item selection the backup reads: the built-in item tables, the lists a run walks and the
// byte texts of configured NV values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvane {

// One entry of an item table or list. An item of -1 ends a table or list; `name` is only used in
// status and failure texts (nullptr: no name).
struct tagNvItem {
  std::int32_t item;
  const char* name;
};

// Entries of each list a run walks.
inline constexpr std::size_t kNvListSize = 1500;
using NvItemList = std::array<tagNvItem, kNvListSize>;

// The built-in tables, in reading order, each followed by its end entry {-1, ""}.
std::span<const tagNvItem> NvItemsGsmWcdma();
std::span<const tagNvItem> NvItemsLte();
std::span<const tagNvItem> RfNvItemsLte();
std::span<const tagNvItem> NvItemsCdma();
std::span<const tagNvItem> NvItemsCdmaIdentity();
std::span<const tagNvItem> NvItemsPemrose();

// The content a list has before any build: {-1, ""} in entry 0, {0, no name} behind it.
NvItemList InitialNvList();
// A list of {-1, no name} throughout.
NvItemList ClearedNvList();

// What a build reads from the job.
struct NvTableChoice {
  int ProjectNumber = -1;
  int IsPemrose = 0;
  int PlatformType = 0;
  int RTRECFG = 0;
  std::string strLTEType;
};

// Fills the NV and RF NV lists for a job, as a run with backup does before its first step. The
// customer variant with its own table leaves both lists as they were.
void BuildNvLists(const NvTableChoice& choice, NvItemList& nv, NvItemList& rf);

// "00" to "FF", indexed by the byte value.
extern const std::array<std::string, 256> HexByteText;

// The text a status or failure line shows for an entry ("" when it has no name).
inline const char* NvName(const tagNvItem& e) {
  return e.name ? e.name : "";
}

}  // namespace corvane
