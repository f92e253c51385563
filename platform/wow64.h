// The WOW64 queries of a 32-bit program on a 64-bit Windows. The entry points are looked up by
// name and each may be missing; this platform has none of them, so the process never runs under
// WOW64 and the redirection wrappers do nothing.
#pragma once

namespace platform {

// True when the process runs under WOW64 (also when the query exists but fails).
inline bool IsWow64() {
  return false;
}
// Switch the file-system redirection off / back; 0 when the entry point is missing.
inline int CallWow64DisableWow64FsRedirection(void** /*old_value*/) {
  return 0;
}
inline int CallWow64RevertWow64FsRedirection(void* /*old_value*/) {
  return 0;
}

}  // namespace platform
