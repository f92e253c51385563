// The question that names the kept backups when the device present cannot say which is its own:
// a list of the candidates by the values on a device's label and the backup's date. Nothing is
// chosen until the user picks one; Cancel is the default.
#pragma once

#include <QDialog>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/window_hooks.h"
#include "window/window_rules.h"

namespace corvane::ui {

std::unique_ptr<QDialog> MakeBackupChoiceDialog(const BackupQuestionTexts& texts,
                                                const std::vector<BackupCandidate>& candidates,
                                                QWidget* parent);

// Shows the dialog modally: the chosen candidate's index, or nullopt.
std::optional<std::size_t> AskWhichBackup(const BackupQuestionTexts& texts,
                                          const std::vector<BackupCandidate>& candidates,
                                          QWidget* parent);

}  // namespace corvane::ui
