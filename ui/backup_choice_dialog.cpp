/*
 * Builds a modal list of backups and turns the user's pick into an index. MakeBackupChoiceDialog
 * creates the widgets and their wiring; AskWhichBackup runs the dialog and reads the selection
 * back. Rows are added in the order of the candidates, so a row number is also the candidate's
 * index, and sorting the list would break that.
 */
#include "ui/backup_choice_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt_text.h"

namespace corvane::ui {

namespace {

constexpr int kListMinimumWidth = 460;

}  // namespace

std::unique_ptr<QDialog> MakeBackupChoiceDialog(const BackupQuestionTexts& texts,
                                                const std::vector<BackupCandidate>& candidates,
                                                QWidget* parent) {
  // The pointer owns the dialog even when a parent is given; the widgets created with plain new
  // below belong to the dialog and go with it.
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName("BackupChoice");
  dialog->setWindowTitle(Q(texts.caption));
  auto* layout = new QVBoxLayout(dialog.get());
  auto* heading = new QLabel(Q(texts.many), dialog.get());
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* list = new QListWidget(dialog.get());
  list->setObjectName("Candidates");
  for (const auto& c : candidates) list->addItem(Q(DescribeBackupCandidate(c, texts)));
  list->setCurrentRow(-1);
  // Every entry whole, down to the minute of its backup: the date is how the user tells two
  // backups of one device apart.
  const int widest = list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                     list->verticalScrollBar()->sizeHint().width();
  // The constant is a floor: entries needing 380 pixels still give 460, while entries needing 520
  // give 520.
  list->setMinimumWidth(std::max(kListMinimumWidth, widest));
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(dialog.get());
  QPushButton* restore = buttons->addButton(Q(texts.restore), QDialogButtonBox::AcceptRole);
  restore->setObjectName("Restore");
  restore->setEnabled(false);
  // Push buttons in a dialog are auto-default unless told otherwise, so a focused Restore would
  // take the Enter key away from Cancel.
  restore->setAutoDefault(false);
  QPushButton* cancel = buttons->addButton(Q(texts.cancel), QDialogButtonBox::RejectRole);
  cancel->setObjectName("Cancel");
  cancel->setDefault(true);
  layout->addWidget(buttons);
  // Clearing the selection disables Restore again, so the button follows the list in both
  // directions.
  QObject::connect(list, &QListWidget::itemSelectionChanged, restore,
                   [list, restore] { restore->setEnabled(!list->selectedItems().isEmpty()); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  return dialog;
}

std::optional<std::size_t> AskWhichBackup(const BackupQuestionTexts& texts,
                                          const std::vector<BackupCandidate>& candidates,
                                          QWidget* parent) {
  const auto dialog = MakeBackupChoiceDialog(texts, candidates, parent);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  // The list is found by its object name, which must stay the same as the one set in
  // MakeBackupChoiceDialog.
  const auto* list = dialog->findChild<QListWidget*>("Candidates");
  const auto selected = list->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(list->row(selected.front()));
}

}  // namespace corvane::ui
