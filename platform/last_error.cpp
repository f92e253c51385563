/*
 * Holds one code per thread, starting at 0, which the setters overwrite and the readers return
 * without clearing it.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <system_error>

namespace platform {

namespace {
thread_local int t_last_error = 0;
}

int GetLastError() {
  return t_last_error;
}
void SetLastError(int code) {
  t_last_error = code;
}
int CaptureErrno() {
  t_last_error = errno;
  return t_last_error;
}

std::string LastErrorText() {
  return std::generic_category().message(t_last_error);
}

}  // namespace platform
