#include "sim/composition.h"

namespace sim {
namespace {

// The storage composition is the one the host's mode switch looks for (its first interface is
// the port that takes the switch command); normal mode must never match it.
const Composition kNormal{
    0x2e7a,
    0x9025,
    0x0100,
    "Quillbrook",
    "Quillbrook Mobile Broadband",
    {{0xff, 0xff, 0xff, "Quillbrook HS-USB Diagnostics 9025", Role::diag},
     {0xff, 0xff, 0xff, "Quillbrook HS-USB Application Terminal 9025", Role::terminal},
     {0xff, 0xff, 0xff, "Quillbrook HS-USB Modem 9025", Role::at}}};

const Composition kBootloader{0x18d1,       0xd00d,    0x0100,
                              "Quillbrook", "Android", {{0xff, 0x42, 0x03, "", std::nullopt}}};

// Its mass-storage interface holds the virtual CD-ROM (SCSI peripheral type 5) whose eject is the
// other way to the switch.
constexpr std::uint8_t kScsiCdrom = 5;
const Composition kStorage{
    0x2e7a,
    0xa401,
    0x0100,
    "Quillbrook",
    "Quillbrook Mobile Broadband",
    {{0xff, 0xff, 0xff, "Quillbrook HS-USB Modem 9025", Role::at},
     {0x08, 0x06, 0x50, "Quillbrook Mass Storage", std::nullopt, kScsiCdrom}}};

// A phone beside the modem: media transfer and adb, two interfaces of one composite device.
const Composition kPhone{
    0x18d1,
    0x4ee2,
    0x0100,
    "Android",
    "Android Phone",
    {{0x06, 0x01, 0x01, "MTP", std::nullopt}, {0xff, 0x42, 0x01, "ADB Interface", std::nullopt}}};

// Download mode keeps the ids and the diagnostics interface of normal mode, so the host finds its
// port under the same number unless the device comes back on another USB port.
const Composition kDownload{0x2e7a,
                            0x9025,
                            0x0100,
                            "Quillbrook",
                            "Quillbrook Mobile Broadband",
                            {{0xff, 0xff, 0xff, "Quillbrook HS-USB Diagnostics 9025", Role::diag}}};

const Composition kQdloader{0x2e7a,
                            0x9008,
                            0x0100,
                            "Quillbrook",
                            "Quillbrook HS-USB QDLoader 9008",
                            {{0xff, 0xff, 0xff, "Quillbrook HS-USB QDLoader 9008", Role::diag}}};

}  // namespace

const Composition& CompositionOf(Mode mode) {
  switch (mode) {
    case Mode::bootloader:
      return kBootloader;
    case Mode::storage:
      return kStorage;
    case Mode::phone:
      return kPhone;

    case Mode::download:
      return kDownload;
    case Mode::qdloader:
      return kQdloader;
    case Mode::normal:
      break;
  }
  return kNormal;
}

}  // namespace sim
