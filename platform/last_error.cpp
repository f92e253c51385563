#include "platform/last_error.h"

#include <cerrno>

namespace platform {

namespace {
thread_local int t_last_error = 0;
}

int GetLastError() { return t_last_error; }
void SetLastError(int code) { t_last_error = code; }
int CaptureErrno() {
  t_last_error = errno;
  return t_last_error;
}

}  // namespace platform
