#include "engine/comms_thread.h"

namespace corvane {

void TCommsThread::Execute() {}

}  // namespace corvane
