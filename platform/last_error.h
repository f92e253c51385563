// The "last error" of the calling thread, as the worker reports it in its error texts.
//
// Every platform call that fails stores its error code here at the failing call (an errno value on
// this platform), and only a failing call changes it, so a caller that fails later on its own
// account still reports the cause of the system failure that led to it.
#pragma once

#include <string>

namespace platform {

int GetLastError();
void SetLastError(int code);
// Stores errno as the last error and returns it.
int CaptureErrno();
// The system's words for the last error ("No space left on device").
std::string LastErrorText();

}  // namespace platform
