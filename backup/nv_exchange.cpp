// One NV exchange on the diagnostic port: the request is framed once and sent until a reply that
// belongs to it comes back, within a bounded number of attempts.
#include "core/comms_thread.h"
#include "platform/clock.h"

namespace corvane {

TCommsThread::NvExchangeEnd TCommsThread::ExchangeNvPacket(std::span<const std::uint8_t> payload,
                                                           std::uint8_t expected, int limit,
                                                           int sleep_from,
                                                           const NvReplyCheck& accept,
                                                           std::span<const std::uint8_t>* reply) {
  PacketBuffer.Clear();
  for (const auto b : payload) AddByte(PacketBuffer, b);
  FinishFrame(PacketBuffer);
  for (int attempt = 1;; ++attempt) {
    // The receive clears ResponseBuffer, so a reply of an earlier attempt or item never passes
    // for this one.
    SendPacket(PacketBuffer);
    const RxResult received = ReadDiagResponse(ResponseBuffer, expected);
    if (received.end == RxEnd::kStopped || !Running()) return NvExchangeEnd::Ended;
    if (received.end == RxEnd::kPortLost) return NvExchangeEnd::PortLost;
    if (attempt >= limit) return NvExchangeEnd::Exhausted;
    if (attempt >= sleep_from) platform::SleepMs(500);
    // Only a whole frame with a good CRC is judged; a time-out or a broken frame is no reply.
    if (!received.Good()) continue;
    const auto got = std::span<const std::uint8_t>(ResponseBuffer).first(received.length);
    if (accept(got)) {
      *reply = got;
      return NvExchangeEnd::Accepted;
    }
  }
}

}  // namespace corvane
