// The window's side of the backups that were not wholly restored: whether any is remembered, and
// the question that names them when the device present cannot say which is its own.
#include <optional>
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "window/window_rules.h"

namespace corvane {

bool TFlashSrcUiForm::KeptBackupsRemembered() const {
  return !UnrestoredBackups(Settings()).Present().empty();
}

std::optional<std::size_t> TFlashSrcUiForm::ChooseBackup(
    const std::vector<BackupCandidate>& candidates) {
  // The log says what the user was shown and chose: the later restore's data came from it.
  const BackupQuestionTexts texts = BackupQuestionFor(Config);
  const auto described = [&](const BackupCandidate& c) {
    return DescribeBackupCandidate(c, texts) + " (" + c.folder + ")";
  };
  std::string question = "Backup question:";
  for (const auto& c : candidates) question += " [" + described(c) + "]";
  ShowStatus(question, kLevelInfo);
  std::optional<std::size_t> chosen = AskBackupChoice(candidates);
  if (chosen && *chosen >= candidates.size()) chosen.reset();
  ShowStatus(chosen ? "Backup answer: restore " + described(candidates[*chosen])
                    : std::string("Backup answer: none chosen"),
             kLevelInfo);
  return chosen;
}

std::optional<std::size_t> TFlashSrcUiForm::AskBackupChoice(
    const std::vector<BackupCandidate>& candidates) {
  if (BackupChoiceHandler) return BackupChoiceHandler(candidates);
  // Without a list to choose from, only a sole candidate can be offered; the answer must be Yes.
  if (candidates.size() == 1 && ShowMessageBox(OneBackupQuestion(Config, candidates[0])) == kIdYes)
    return 0;
  return std::nullopt;
}

}  // namespace corvane
