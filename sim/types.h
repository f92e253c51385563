// Words shared by every part of the device simulator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// What the device shows the host. Each mode is a different USB composition (composition.h).
// `phone` is no modem at all: an Android phone with adb on, which the host must leave alone.
// download: the DMSS loader and the flash programmer it starts, behind a diagnostics-named port;
// qdloader: the same behind the emergency loader's "QDLoader" port.
enum class Mode { normal, bootloader, storage, phone, download, qdloader };
// The job of one serial port of the device.
enum class Role { diag, terminal, at };
// A conversation the device takes part in; faults and the command log are kept per channel.
enum class Channel { at, diag, fastboot, dload };

std::string_view Name(Mode m);
std::string_view Name(Role r);
std::string_view Name(Channel c);
std::optional<Mode> ParseMode(std::string_view text);
std::optional<Channel> ParseChannel(std::string_view text);

// "7c 02 00" for log lines and fault matches.
std::string HexText(std::span<const std::uint8_t> bytes);
// Parses blank-separated or packed hex digits ("7c0200", "7c 02 00"); nullopt on anything else.
std::optional<Bytes> ParseHex(std::string_view text);
std::string Upper(std::string_view text);

}  // namespace sim
