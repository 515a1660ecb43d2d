#include "worlddialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "errorbox.h"
#include "worldclient.h"

namespace kestrix {

namespace {

constexpr int MaxName = 24;

QString Date(const QString& submitted) { return submitted.left(10); }

}  // namespace

void ShowWorldTable(QWidget* parent, TWorldClient& world,
                    const std::function<void(const QByteArray&)>& watch) {
  world.SendWaiting();
  const auto runs = world.Runs(100);
  if (!runs) return ShowError(parent, QStringLiteral("The World Table does not answer"));

  QDialog box(ShownWindowOf(parent));
  box.setWindowTitle(QStringLiteral("World Table"));
  box.setAccessibleName(QStringLiteral("World Table"));
  auto* layout = new QVBoxLayout(&box);
  auto* table = new QTableWidget(static_cast<int>(runs->size()), 4, &box);
  table->setAccessibleName(QStringLiteral("The best runs, each proven by playing its replay again"));
  table->setHorizontalHeaderLabels({QStringLiteral("Rank"), QStringLiteral("Name"),
                                    QStringLiteral("Score"), QStringLiteral("Date")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int row = 0; row < static_cast<int>(runs->size()); ++row) {
    const TWorldRun& r = (*runs)[static_cast<size_t>(row)];
    const QString cells[] = {QString::number(r.Rank), r.Name, QString::number(r.Score), Date(r.Submitted)};
    for (int c = 0; c < 4; ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
  }
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table->resizeColumnsToContents();
  if (!runs->empty()) table->selectRow(0);
  layout->addWidget(table);
  if (const int waiting = world.Waiting(); waiting > 0) {
    auto* note = new QLabel(QStringLiteral("%1 of your runs wait to be sent.").arg(waiting), &box);
    layout->addWidget(note);
  }
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* watchButton = buttons->addButton(QStringLiteral("&Watch"), QDialogButtonBox::AcceptRole);
  QPushButton* download = buttons->addButton(QStringLiteral("&Download..."), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  watchButton->setAccessibleName(QStringLiteral("Watch the chosen run"));
  download->setAccessibleName(QStringLiteral("Download the chosen run's replay"));
  close->setAccessibleName(QStringLiteral("Close"));
  watchButton->setEnabled(!runs->empty());
  download->setEnabled(!runs->empty());
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  QObject::connect(table, &QTableWidget::cellDoubleClicked, &box, &QDialog::accept);
  const auto chosen = [&]() -> const TWorldRun* {
    const int row = table->currentRow();
    return row >= 0 && row < static_cast<int>(runs->size()) ? &(*runs)[static_cast<size_t>(row)] : nullptr;
  };
  QObject::connect(download, &QPushButton::clicked, &box, [&] {
    const TWorldRun* run = chosen();
    if (!run) return;
    const auto bytes = world.Replay(run->Id);
    if (!bytes) return ShowError(&box, QStringLiteral("The World Table does not answer"));
    const QString path = QFileDialog::getSaveFileName(
        &box, QStringLiteral("Download Replay"),
        QStringLiteral("kestrix-%1-%2.kxr").arg(run->Score).arg(run->Id),
        QStringLiteral("Kestrix replays (*.kxr)"));
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size())
      ShowError(&box, QStringLiteral("Cannot write ") + path);
  });
  box.resize(460, 420);
  if (box.exec() != QDialog::Accepted) return;
  const TWorldRun* run = chosen();
  if (!run) return;
  const auto bytes = world.Replay(run->Id);
  if (!bytes) return ShowError(parent, QStringLiteral("The World Table does not answer"));
  watch(*bytes);
}

void SendToWorldTable(QWidget* parent, TWorldClient& world, const QByteArray& replay, QString& name) {
  world.SendWaiting();
  QString typed = name;
  while (true) {
    bool ok = false;
    typed = QInputDialog::getText(ShownWindowOf(parent), QStringLiteral("Send to World Table"),
                                  QStringLiteral("Your name on the World Table (1 to %1 characters):").arg(MaxName),
                                  QLineEdit::Normal, typed, &ok)
                .trimmed();
    if (!ok) return;
    if (!typed.isEmpty() && typed.size() <= MaxName) break;
  }
  name = typed;
  const TWorldAnswer a = world.Send(replay, typed);
  QMessageBox box(ShownWindowOf(parent));
  box.setWindowTitle(QStringLiteral("World Table"));
  switch (a.Kind) {
    case TWorldAnswer::TKind::Accepted:
      box.setText(QStringLiteral("Your run of %1 is ranked %2 on the World Table.").arg(a.Score).arg(a.Rank));
      break;
    case TWorldAnswer::TKind::Refused:
      box.setIcon(QMessageBox::Warning);
      box.setText(a.Message);
      break;
    case TWorldAnswer::TKind::NotSent: {
      const QString error = world.Wait(replay, typed);
      box.setIcon(QMessageBox::Information);
      box.setText(error.isEmpty()
                      ? QStringLiteral("The World Table does not answer now. Your run waits, and goes "
                                       "when it answers again.")
                      : error);
      break;
    }
  }
  box.exec();
}

}  // namespace kestrix
