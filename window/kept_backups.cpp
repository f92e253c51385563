// The window's side of the backups that were not wholly restored: whether any is remembered, and
// the question that names them when the device present cannot say which is its own.
#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "window/window_rules.h"

namespace corvane {

bool TFlashSrcUiForm::KeptBackupsRemembered() const {
  return !UnrestoredBackups(Settings()).Present().empty();
}

std::optional<std::size_t> TFlashSrcUiForm::ChooseBackup(
    const std::vector<BackupCandidate>& candidates) {
  if (BackupChoiceHandler) return BackupChoiceHandler(candidates);
  // Without a list to choose from, only a sole candidate can be offered; the answer must be Yes.
  if (candidates.size() == 1 && ShowMessageBox(OneBackupQuestion(Config, candidates[0])) == kIdYes)
    return 0;
  return std::nullopt;
}

}  // namespace corvane
