/*
 * Shows the World Table's boxes: the table with its daily challenge tab, the sending of a run, and
 * the export and import of the player's key. Each box is modal and lives on its function's stack,
 * so the lambdas connected to its widgets may hold references to the locals around them. Network
 * work goes through TWorldClient, which blocks until it has an answer; an empty optional from it
 * becomes a message or a note. Showing the table and sending a run both first send what waits in
 * the outbox. Keys are only read here, except that signing a run may make one and an import
 * replaces it.
 */
#include "worlddialogs.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "challenge.h"
#include "errorbox.h"
#include "worldclient.h"
#include "worldtable.h"

namespace kestrix {

namespace {

using WorldTableLimits::MaxName;

// The days of the challenge the box offers: the table's own most.
constexpr int ListedDays = 30;

// The day part of an ISO 8601 time: "2025-03-14T09:30:00Z" gives "2025-03-14".
QString Date(const QString& submitted) { return submitted.left(10); }

// The names a key holds, the one sent last (this session's, else the
// table's latest run) first, then by their latest runs, then as first sent.
QStringList NamesLastUsedFirst(const TWorldPlayer& player, const QString& lastSent) {
  // Each name gets a text to sort by, largest first: "~" for the one last sent, the time of its
  // latest run for others, and empty text for a name without runs, which therefore comes last. ISO
  // times in the same form sort as text in the order of time. With A last run on 2025-01-02, B on
  // 2025-03-14, C without runs and "c" last sent, the order is C, B, A.
  QStringList names = player.Names;
  const auto latest = [&](const QString& name) {
    if (name.compare(lastSent, Qt::CaseInsensitive) == 0)
      return QStringLiteral("~");  // after any date
    QString at;
    for (const TWorldRun& r : player.Runs)
      if (r.Name.compare(name, Qt::CaseInsensitive) == 0 && r.Submitted > at) at = r.Submitted;
    return at;
  };
  // The sort must be stable: names with equal keys, such as several without runs, keep the order
  // in which they were first sent.
  std::stable_sort(names.begin(), names.end(),
                   [&](const QString& a, const QString& b) { return latest(a) > latest(b); });
  return names;
}

// A key file chosen by the player: small, or not a key.
std::optional<TPlayerKey> ReadKeyFile(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("Cannot read ") + path;
    return std::nullopt;
  }
  // One byte past the limit is enough to show that a file is too long, so a huge file picked by
  // mistake is never read whole.
  return TPlayerKey::Read(file.read(WorldTableLimits::MaxKeyFile + 1), &error);
}

// An empty table of runs: rank, name, score, date, one a row.
QTableWidget* RunsTable(QWidget* parent, const QString& accessibleName) {
  // The parent owns the table. Cells are read-only and whole rows are selected one at a time,
  // because callers use the current row as an index into their list of runs.
  auto* table = new QTableWidget(0, 4, parent);
  table->setAccessibleName(accessibleName);
  table->setHorizontalHeaderLabels({QStringLiteral("Rank"), QStringLiteral("Name"),
                                    QStringLiteral("Score"), QStringLiteral("Date")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  return table;
}

// The runs into `table`, one a row; those signed by `me` in bold.
void ShowRuns(QTableWidget* table, const std::vector<TWorldRun>& runs, const QString& me) {
  // Replaces what the table showed before: the row count is cut or grown to fit, and setItem
  // deletes the item it displaces. Row n shows runs[n], which the choice of a run relies on, so
  // the caller must keep the same list in the same order.
  table->setRowCount(static_cast<int>(runs.size()));
  for (int row = 0; row < static_cast<int>(runs.size()); ++row) {
    const TWorldRun& r = runs[static_cast<size_t>(row)];
    const QString cells[] = {QString::number(r.Rank), r.Name, QString::number(r.Score), Date(r.Submitted)};
    // Runs from before keys have an empty Player; without the check for an empty "me", a player
    // without a key would see all of those marked as their own.
    const bool mine = !me.isEmpty() && r.Player == me;
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (mine) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setToolTip(QStringLiteral("Your run"));
        // Bold type says nothing to a screen reader, so the name cell carries the mark in words.
        if (c == 1) item->setData(Qt::AccessibleTextRole, cells[c] + QStringLiteral(" (you)"));
      }
      table->setItem(row, c, item);
    }
  }
  table->resizeColumnsToContents();
  // Selecting the first row gives the box's buttons a run to act on at once.
  if (!runs.empty()) table->selectRow(0);
}

QString DayText(int32_t day) {
  // The ten characters fill the array with no terminator, so the length has to be passed along.
  const std::array<char, 10> text = ChallengeDayText(day);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

int32_t UtcToday() {
  // The day is taken in UTC, not local time, so that it is the same day for players in every time
  // zone.
  const QDate d = QDateTime::currentDateTimeUtc().date();
  return DayNumber({d.year(), d.month(), d.day()});
}

// The day's challenge tab: a day chosen from today's and those the table
// holds runs of, and that day's best run of each player, fetched when the
// day is first shown.
struct TDayTab {
  // The widgets belong to their Qt parents and the struct only points at them, so copying it is
  // harmless. Runs always holds what Table shows, row for row.
  QWidget* Page = nullptr;
  QComboBox* Day = nullptr;
  QTableWidget* Table = nullptr;
  QLabel* Note = nullptr;
  // Set on the first visit to the tab, so that the list of days is fetched once for each opening
  // of the box.
  bool Listed = false;  // the days asked for
  std::vector<TWorldRun> Runs;
};

// Builds the empty page only. Nothing is asked of the server until the tab is first brought to the
// front.
TDayTab DayTab(QWidget* parent) {
  TDayTab tab;
  tab.Page = new QWidget(parent);
  auto* layout = new QVBoxLayout(tab.Page);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Da&y:"), tab.Page);
  tab.Day = new QComboBox(tab.Page);
  tab.Day->setAccessibleName(QStringLiteral("The day of the challenge"));
  label->setBuddy(tab.Day);
  row->addWidget(label);
  row->addWidget(tab.Day, 1);
  layout->addLayout(row);
  tab.Table = RunsTable(tab.Page, QStringLiteral("Each player's best run of the day's challenge"));
  layout->addWidget(tab.Table);
  tab.Note = new QLabel(tab.Page);
  tab.Note->hide();
  layout->addWidget(tab.Note);
  return tab;
}

// Today first, whether or not it has runs yet; then the table's days.
void ListDays(TDayTab& tab, TWorldClient& world) {
  // Marked before the call, which runs the event loop while it waits. A failed fetch counts as
  // listed too: the box then offers today alone.
  tab.Listed = true;
  const int32_t today = UtcToday();
  const auto days = world.Days(ListedDays);
  const auto players = [](int n) {
    return n == 1 ? QStringLiteral("1 player") : QStringLiteral("%1 players").arg(n);
  };
  // With three players so far, the entry reads "2025-03-14, today, 3 players"; with no runs yet,
  // or no answer, it ends at "today".
  QString todayText = DayText(today) + QStringLiteral(", today");
  for (const TWorldDay& d : days.value_or(std::vector<TWorldDay>{}))
    if (d.Day == today) todayText += QStringLiteral(", ") + players(d.Players);
  // The first item added to an empty combo box becomes current and would signal a change, fetching
  // the day's runs a first time; the caller calls ShowDay itself right after this.
  QSignalBlocker quiet(tab.Day);
  // The day number goes along as the item's data, which ShowDay and the start of a race read back,
  // so the text can change freely.
  tab.Day->addItem(todayText, today);
  for (const TWorldDay& d : days.value_or(std::vector<TWorldDay>{}))
    if (d.Day != today)
      tab.Day->addItem(DayText(d.Day) + QStringLiteral(", ") + players(d.Players), d.Day);
}

// Fetches the runs of the day chosen in the combo box, which must already hold one. When there is
// no answer the rows are cleared as well, so the runs of the day shown before cannot be chosen
// under the new day's name; the note tells that case from a day without runs.
void ShowDay(TDayTab& tab, TWorldClient& world, const QString& me) {
  const auto runs = world.DayRuns(tab.Day->currentData().toInt(), WorldTableLimits::Best);
  tab.Runs = runs.value_or(std::vector<TWorldRun>{});
  ShowRuns(tab.Table, tab.Runs, me);
  tab.Note->setText(!runs           ? QStringLiteral("The World Table does not answer")
                    : runs->empty() ? QStringLiteral("No runs of this day yet.")
                                    : QString());
  tab.Note->setVisible(!tab.Note->text().isEmpty());
}

// Sends the run and says what became of it: ranked, refused, or kept to go
// when the table answers again.
void SendAndSay(QWidget* parent, TWorldClient& world, const TSignedRun& run) {
  const TWorldAnswer a = world.Send(run);
  QMessageBox answer(ShownWindowOf(parent));
  answer.setWindowTitle(QStringLiteral("World Table"));
  switch (a.Kind) {
    case TWorldAnswer::TKind::Accepted:
      answer.setText(QStringLiteral("Your run of %1 is ranked %2 on the World Table.")
                         .arg(a.Score)
                         .arg(a.Rank));
      break;
    case TWorldAnswer::TKind::Refused:
      answer.setIcon(QMessageBox::Warning);
      answer.setText(a.Message);
      break;
    case TWorldAnswer::TKind::NotSent: {
      // The run is kept with the signature it already has. If even that fails, the player sees the
      // reason in place of the promise that it will go later.
      const QString error = world.Wait(run);
      answer.setIcon(QMessageBox::Information);
      answer.setText(
          error.isEmpty()
              ? QStringLiteral("The World Table does not answer now. Your run waits, and goes "
                               "when it answers again.")
              : error);
      break;
    }
  }
  answer.exec();
}

// The box's buttons, each named for a screen reader.
struct TTableButtons {
  // The box owns the buttons. Close is not kept here, since its role alone makes it reject the
  // box.
  QDialogButtonBox* Box;
  QPushButton* Watch;
  QPushButton* Race;
  QPushButton* Download;
};

// The roles decide what a click does: Watch accepts the box and Close rejects it, while Race and
// Download only signal their own click, which ShowWorldTable connects.
TTableButtons TableButtons(QDialog& box) {
  auto* buttons = new QDialogButtonBox(&box);
  TTableButtons b{buttons,
                  buttons->addButton(QStringLiteral("&Watch"), QDialogButtonBox::AcceptRole),
                  buttons->addButton(QStringLiteral("&Race"), QDialogButtonBox::ActionRole),
                  buttons->addButton(QStringLiteral("&Download..."), QDialogButtonBox::ActionRole)};
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  b.Watch->setAccessibleName(QStringLiteral("Watch the chosen run"));
  b.Race->setAccessibleName(QStringLiteral("Race the day's challenge against the chosen run"));
  b.Download->setAccessibleName(QStringLiteral("Download the chosen run's replay"));
  close->setAccessibleName(QStringLiteral("Close"));
  return b;
}

// The run's replay saved where the player chooses.
void Download(QDialog& box, TWorldClient& world, const TWorldRun& run) {
  // The replay is fetched before the player is asked for a place, so nobody picks a file for a
  // download that cannot be had.
  const auto bytes = world.Replay(run.Id);
  if (!bytes) return ShowError(&box, QStringLiteral("The World Table does not answer"));
  const QString path = QFileDialog::getSaveFileName(
      &box, QStringLiteral("Download Replay"),
      QStringLiteral("kestrix-%1-%2.kxr").arg(run.Score).arg(run.Id),
      QStringLiteral("Kestrix replays (*.kxr)"));
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size())
    ShowError(&box, QStringLiteral("Cannot write ") + path);
}

}  // namespace

// Returns after the box is closed and, if a run was chosen to watch or race, after its callback
// has been called with the replay. The box is hidden by then, so the callback has the game's
// window to itself.
void ShowWorldTable(QWidget* parent, TWorldClient& world,
                    const std::function<void(const QByteArray&)>& watch,
                    const std::function<void(const QByteArray& replay, int32_t day)>& race) {
  // Waiting runs go first, so that those the server accepts can already appear in the table
  // fetched next.
  world.SendWaiting();
  const auto runs = world.Runs(WorldTableLimits::Best);
  if (!runs) return ShowError(parent, QStringLiteral("The World Table does not answer"));

  QDialog box(ShownWindowOf(parent));
  box.setWindowTitle(QStringLiteral("World Table"));
  box.setAccessibleName(QStringLiteral("World Table"));
  auto* layout = new QVBoxLayout(&box);
  // The player's own rows, by the key that signed them; a key that cannot be
  // used now marks none, and says so when a run is sent.
  const TKeyLoad key = LoadPlayerKey(world.KeyPath());
  const QString me = key.Key ? key.Key->Public() : QString();
  auto* tabs = new QTabWidget(&box);
  QTableWidget* table =
      RunsTable(tabs, QStringLiteral("The best runs, each proven by playing its replay again"));
  ShowRuns(table, *runs, me);
  tabs->addTab(table, QStringLiteral("C&lassic"));
  TDayTab day = DayTab(tabs);
  tabs->addTab(day.Page, QStringLiteral("Daily &Challenge"));
  layout->addWidget(tabs);
  // Counted after SendWaiting, so the note speaks only of runs that are still held back.
  if (const int waiting = world.Waiting(); waiting > 0) {
    auto* note = new QLabel(QStringLiteral("%1 of your runs wait to be sent.").arg(waiting), &box);
    layout->addWidget(note);
  }
  const TTableButtons buttons = TableButtons(box);
  layout->addWidget(buttons.Box);
  const auto onDays = [&] { return tabs->currentWidget() == day.Page; };
  // The chosen row of the table in front.
  const auto chosen = [&]() -> const TWorldRun* {
    const std::vector<TWorldRun>& shown = onDays() ? day.Runs : *runs;
    const int row = (onDays() ? day.Table : table)->currentRow();
    return row >= 0 && row < static_cast<int>(shown.size()) ? &shown[static_cast<size_t>(row)]
                                                            : nullptr;
  };
  const auto enable = [&] {
    const bool any = chosen() != nullptr;
    buttons.Watch->setEnabled(any);
    buttons.Download->setEnabled(any);
    // A race needs a day, and only the challenge tab has one, so Race stays off for the classic
    // table.
    buttons.Race->setEnabled(any && onDays());
  };
  // Sets the buttons for the classic tab, which is in front from the start and so sends no signal
  // of its own.
  enable();
  // The days are fetched on the first visit to the challenge tab only; later visits show what is
  // already there. The buttons are set again each time, as the table in front has changed.
  QObject::connect(tabs, &QTabWidget::currentChanged, &box, [&] {
    if (onDays() && !day.Listed) {
      ListDays(day, world);
      ShowDay(day, world, me);
    }
    enable();
  });
  QObject::connect(day.Day, &QComboBox::currentIndexChanged, &box, [&] {
    ShowDay(day, world, me);
    enable();
  });
  bool raced = false;
  // Watching and racing both end the box as accepted, so this flag is what tells them apart
  // afterwards. A double click on either table leaves it false and means watch.
  QObject::connect(buttons.Race, &QPushButton::clicked, &box, [&] {
    raced = true;
    box.accept();
  });
  QObject::connect(buttons.Box, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons.Box, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  QObject::connect(table, &QTableWidget::cellDoubleClicked, &box, &QDialog::accept);
  QObject::connect(day.Table, &QTableWidget::cellDoubleClicked, &box, &QDialog::accept);
  QObject::connect(buttons.Download, &QPushButton::clicked, &box, [&] {
    if (const TWorldRun* run = chosen()) Download(box, world, *run);
  });
  box.resize(460, 420);
  if (box.exec() != QDialog::Accepted) return;
  // The box is closed but still exists, so its current tab and row can still be read.
  const TWorldRun* run = chosen();
  if (!run) return;
  const auto bytes = world.Replay(run->Id);
  if (!bytes) return ShowError(parent, QStringLiteral("The World Table does not answer"));
  // Race can be clicked only with the challenge tab in front, so the combo box still holds the day
  // the run belongs to.
  if (raced)
    race(*bytes, day.Day->currentData().toInt());
  else
    watch(*bytes);
}

// "name" goes both ways: it comes in as the name last sent, which is offered first if the key
// holds it, and goes out as the one signed now. "firstName" is offered only when neither the table
// nor "name" has one to give.
void SendToWorldTable(QWidget* parent, TWorldClient& world, const QByteArray& replay, int score,
                      const QDate& day, QString& name, const QString& firstName) {
  world.SendWaiting();
  // Only read here: the key is made when the run is signed.
  const TKeyLoad key = LoadPlayerKey(world.KeyPath());
  // An error means there is a key that cannot be used, and the player must learn of it before
  // choosing a name. No key and no error means none has been made yet, and the sending goes on.
  if (!key.Error.isEmpty()) return ShowError(parent, key.Error);
  QStringList names;
  if (key.Key) {
    // No answer here does not stop the sending: the box offers the fallback name, and the run can
    // still end up in the outbox.
    if (const auto player = world.Player(key.Key->Public()))
      names = NamesLastUsedFirst(*player, name);
  }
  const bool held = !names.isEmpty();
  if (!held) names << (name.isEmpty() ? firstName.trimmed() : name);

  QDialog box(ShownWindowOf(parent));
  box.setWindowTitle(QStringLiteral("Send to World Table"));
  box.setAccessibleName(QStringLiteral("Send to World Table"));
  auto* layout = new QVBoxLayout(&box);
  auto* run = new QLabel(
      QStringLiteral("Your run of %1 points on %2.").arg(score).arg(day.toString(Qt::ISODate)),
      &box);
  run->setObjectName(QStringLiteral("run"));
  layout->addWidget(run);
  auto* ask = new QLabel(
      held ? QStringLiteral("Your name on the World Table (1 to %1 characters); "
                            "the list holds the names that are yours:")
                 .arg(MaxName)
           : QStringLiteral("Your name on the World Table (1 to %1 characters):").arg(MaxName),
      &box);
  ask->setWordWrap(true);
  layout->addWidget(ask);
  auto* choice = new QComboBox(&box);
  choice->setObjectName(QStringLiteral("name"));
  choice->setAccessibleName(QStringLiteral("Your name on the World Table"));
  choice->setEditable(true);
  // A typed name must not join the list, which the text above presents as the names already held.
  choice->setInsertPolicy(QComboBox::NoInsert);
  choice->addItems(names);
  choice->lineEdit()->setMaxLength(MaxName + 8);  // room for spaces at the ends, trimmed
  ask->setBuddy(choice);
  layout->addWidget(choice);
  auto* buttons = new QDialogButtonBox(&box);
  QPushButton* send = buttons->addButton(QStringLiteral("&Send"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  send->setDefault(true);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  // The field lets in eight characters more than a name may have, so the limit is checked on the
  // trimmed text. This is also the text that gets signed.
  const auto typed = [choice] { return choice->currentText().trimmed(); };
  const auto check = [&] { send->setEnabled(!typed().isEmpty() && typed().size() <= MaxName); };
  QObject::connect(choice, &QComboBox::editTextChanged, &box, check);
  // The list was filled before the signal was connected, so the button's first state has to be set
  // by hand.
  check();
  choice->setFocus();
  // The button's state is looked at again in case the box was accepted by another way than a click
  // on Send.
  if (box.exec() != QDialog::Accepted || !send->isEnabled()) return;

  QString error;
  const auto signedRun = world.Sign(replay, typed(), &error);
  if (!signedRun) return ShowError(parent, error);
  // The trimmed name is handed back as soon as the run is signed, whatever the server then
  // answers.
  name = signedRun->Name;
  SendAndSay(parent, world, *signedRun);
}

// ------------------------------------------------------------ the key

void ExportPlayerKey(QWidget* parent, const QString& keyPath) {
  // Reads the key without making one, so exporting before the first run has been sent gives a
  // message and no new file.
  const TKeyLoad key = LoadPlayerKey(keyPath);
  if (!key.Key)
    return ShowError(parent, key.Error.isEmpty()
                                 ? QStringLiteral("You have no player key yet: it is "
                                                  "made when you first send a run")
                                 : key.Error);
  const QString path = QFileDialog::getSaveFileName(
      ShownWindowOf(parent), QStringLiteral("Export Player Key"),
      QStringLiteral("kestrix-player.key"), QStringLiteral("Kestrix player keys (*.key)"));
  if (path.isEmpty()) return;
  if (const QString error = WritePlayerKey(path, *key.Key, true); !error.isEmpty())
    ShowError(parent, error);
}

void ImportPlayerKey(QWidget* parent, const QString& keyPath, TWorldClient* world) {
  const QString path = QFileDialog::getOpenFileName(
      ShownWindowOf(parent), QStringLiteral("Import Player Key"), QString(),
      QStringLiteral("Kestrix player keys (*.key);;All files (*)"));
  if (path.isEmpty()) return;
  QString error;
  // The chosen file is read and checked before anything is asked or replaced, so a file that is no
  // key leaves the current one as it was.
  const auto imported = ReadKeyFile(path, error);
  if (!imported) return ShowError(parent, error);
  // A key file that cannot be used now (others may read it, or damaged) is
  // replaced as well, after the same question.
  const TKeyLoad current = LoadPlayerKey(keyPath);
  // Importing the key already in use changes nothing, so it ends here without a question.
  if (current.Key && *current.Key == *imported) return;
  // The question comes only when a key file is there to lose; with none, the import goes straight
  // through. "world" may be null, and a key that cannot be read has no public part to ask about,
  // so "held" stays empty in both cases and the text says why the names are unknown.
  if (current.Key || !current.Error.isEmpty()) {
    std::optional<TWorldPlayer> held;
    if (world && current.Key) held = world->Player(current.Key->Public());
    QString what;
    if (!held)
      what = QStringLiteral("The game cannot tell which names your player key holds now: %1.")
                 .arg(world && current.Key ? QStringLiteral("the World Table does not answer")
                                           : QStringLiteral("there is no World Table to ask"));
    else if (held->Names.isEmpty())
      what = QStringLiteral("Your player key holds no names on the World Table now.");
    else
      what = QStringLiteral("Your player key holds these names on the World Table now: %1.")
                 .arg(held->Names.join(QStringLiteral(", ")));
    // arg(path) applies to the second text alone, before the two are joined, so a "%1" inside a
    // player's name in "what" is not taken for the path.
    QMessageBox ask(QMessageBox::Question, QStringLiteral("Import Player Key"),
                    what + QStringLiteral("\n\nThe key from %1 takes its place; unless you have "
                                          "exported it, its names are no longer yours. Import it?")
                               .arg(path),
                    QMessageBox::Yes | QMessageBox::No, ShownWindowOf(parent));
    // No is the default, so pressing Enter without reading does not give up the current key.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) return;
  }
  if (const QString e = WritePlayerKey(keyPath, *imported, true); !e.isEmpty())
    ShowError(parent, e);
}

}  // namespace kestrix
