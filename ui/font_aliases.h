#pragma once

#include <filesystem>

namespace corvane::ui {

// Adds the program's font family aliases (resources/fonts/corvane-fonts.conf, built into the
// program) to this process's fontconfig configuration, so the Windows families the windows ask
// for ("MS PGothic", "MS UI Gothic", "MS Gothic", "宋体", "SimSun") resolve to installed CJK
// faces. Call before the QApplication is made: Qt resolves fonts through the configuration it
// finds, and releases that configuration when the application ends, so a process that makes a
// second application (a test) calls this again before it. Returns false when fontconfig rejects
// the rules; the windows then fall back to the system's own choices.
bool LoadFontAliases();

// The same from an alias file on disk.
bool LoadFontAliasesFromFile(const std::filesystem::path& file);

}  // namespace corvane::ui
