// One NV exchange on the diagnostic port: the request is framed once and sent until a reply that
// belongs to it comes back, within a bounded number of attempts.
#include "engine/comms_thread.h"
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
    // A reply of an earlier attempt or item must never pass for this one.
    ResponseBuffer.fill(0);
    SendPacket(PacketBuffer);
    const std::uint16_t length = ReadDiagResponse(ResponseBuffer, expected);
    if (length == kRxResultSet || !Running()) return NvExchangeEnd::Ended;
    if (length == kRxPortLost) return NvExchangeEnd::PortLost;
    if (attempt >= limit) return NvExchangeEnd::Exhausted;
    if (attempt >= sleep_from) platform::SleepMs(500);
    // The receiver's codes overlap short lengths; the check demands a whole frame with a good CRC.
    const auto got = std::span<const std::uint8_t>(ResponseBuffer)
                         .first(std::min<std::size_t>(length, ResponseBuffer.size()));
    if (accept(got)) {
      *reply = got;
      return NvExchangeEnd::Accepted;
    }
  }
}

}  // namespace corvane
