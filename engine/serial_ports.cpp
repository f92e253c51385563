/*
 * Gives the worker's ClearDiagPortErrors an empty body that touches no state.
 */
#include "engine/comms_thread.h"

namespace corvane {

void TCommsThread::ClearDiagPortErrors() {}

}  // namespace corvane
