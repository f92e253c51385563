// Local folders of the device backup: how device file names become local path components, and the
// checks that keep every local path of a backup inside its own folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/unique_fd.h"

namespace corvane {

// Device file names arrive as UTF-8 and local names are UTF-8 too, so no code page is converted:
// the text comes back unchanged when it is well-formed UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF), and nullopt otherwise.
std::optional<std::string> Utf8ToWide(std::string_view text);

// One device path component as a local file name. The mapping is injective and its results never
// hold a separator, a control character, a character the folder creator would replace, or
// ill-formed UTF-8, and are never "", "." or "..": such bytes are written as "%XX" (and "%" itself
// as "%25").
std::string CleanDeviceNameComponent(std::string_view component);

// One identity value (serial number, IMEI, MEID) as it stands between the brackets of the device
// folder's name ("SN[...]IMEI[...]"). The line breaks that frame an AT answer are dropped at both
// ends; every other byte that CleanDeviceNameComponent escapes, and "[" and "]", is written as
// "%XX". Two different values never give the same text, and an ordinary value stands as it is.
std::string DeviceFolderNameComponent(std::string_view value);

// A device path as a path relative to the mirror folder: empty components (a leading, doubled or
// trailing "/") name nothing on the device and are dropped; every other component is cleaned.
std::string DevicePathToMirrorRelative(std::string_view device_path);

// The folder that mirrors the device's files inside a per-device backup folder.
std::string MirrorRoot(const std::string& device_backup_dir);
// Local mirror path of a device path.
std::string MirrorPath(const std::string& device_backup_dir, std::string_view device_path);

// Folder part of a local path: everything before the last "/" (the path itself when it has none).
std::string FolderPart(const std::string& path);
// Name part of a local path: everything after the last "/".
std::string NamePart(const std::string& path);

// True when `path`, taken lexically, is `root` or lies below it (`strict`: only below it).
bool IsLexicallyUnder(const std::string& root, const std::string& path, bool strict);
// True when no existing component of `path` below `root` is a symbolic link.
bool HasNoLinksBelow(const std::string& root, const std::string& path);

// Opens the folder `path`, which lies at or below `anchor`. The anchor is opened as it is named
// (the user's own folders may well be links); every folder below it is entered with openat and
// O_NOFOLLOW, so a link planted below the anchor is never followed. With `create` a missing
// folder is made (mode 0700), the anchor too. An invalid handle (last error set) when the path is
// not under the anchor, or a component is a link, is not a folder or cannot be made.
UniqueFd OpenFolderBelow(const std::string& anchor, const std::string& path, bool create);

// The folder creator's clean-up: characters that cannot stand in a file name ("\", "*", "?",
// double quote, "<", ">", "|") become "_".
std::string ReplaceFolderNameChars(std::string path);
// Every folder along a path, from the first below the starting piece ("/" of an absolute path, the
// first component of a relative one) to the path itself.
std::vector<std::string> FolderPrefixes(const std::string& path);

// Removes a folder and everything in it without following any symbolic link (a link found inside
// is removed as a link). False when the path is not a real folder or anything stays behind.
bool RemoveTreeNoFollow(const std::string& path);

}  // namespace corvane
