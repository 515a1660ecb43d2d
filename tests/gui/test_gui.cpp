// The Qt layer under the offscreen platform: the keyboard, the menu, the two
// dialogs, and closing the window in the middle of a game.
#include <sodium.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "aboutbox.h"
#include "appstyle.h"
#include "errorbox.h"
#include "filestore.h"
#include "hiscorebox.h"
#include "keymap.h"
#include "keysdialog.h"
#include "mainwindow.h"
#include "playerkey.h"
#include "qtrender.h"
#include "random.h"
#include "replay.h"
#include "replayfile.h"
#include "sessionbus.h"
#include "settingsfile.h"
#include "worldclient.h"
#include "worlddialogs.h"

using namespace kestrix;

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Ranks(std::initializer_list<std::pair<std::string, std::string>> ranks) {
  std::string out;
  for (const auto& [n, s] : ranks) out += n + "\r\n" + s + "\r\n";
  return out;
}

std::string ResetFile() {
  std::string out;
  for (int i = 0; i < 10; ++i) out += "............\r\n0\r\n";
  return out;
}

// Answers every message box that opens: "Yes" when asked, else OK. Records
// the texts it saw, and the window each belonged to.
class TBoxAnswerer : public QObject {
 public:
  QStringList Seen;
  QList<QWidget*> Owners;
  TBoxAnswerer() {
    Timer.setInterval(20);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        Seen << box->windowTitle() + "|" + box->text();
        Owners << box->parentWidget();
        QAbstractButton* b = box->button(QMessageBox::Yes);
        if (!b) b = box->button(QMessageBox::Ok);
        b->click();
      }
    });
    Timer.start();
  }
  QTimer Timer;
};

// Acts once on the first dialog of type T that opens modal: polled, so that
// it waits out the network calls before it.
template <typename T>
void WhenOpen(QObject* context, std::function<void(T*)> act) {
  auto* timer = new QTimer(context);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, context, [timer, act] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

// The file typed into Qt's own file dialog, then its Save or Open.
void ChooseFile(QFileDialog* dialog, const QString& path) {
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(name);
  name->setText(path);
  static_cast<QDialog*>(dialog)->accept();
}

QByteArray Http(int status, const QByteArray& json) {
  return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
         "Connection: close\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" +
         json;
}

// A world table of the test's own on loopback: one request a connection, its
// head and body kept, answered by `Answer` from its request line ("GET
// /api/runs?limit=100").
class TFakeTable {
 public:
  struct TRequest {
    QByteArray Head, Body;
    QByteArray Line() const { return Head.left(Head.indexOf(" HTTP/")); }
    QByteArray Header(const QByteArray& name) const {
      for (const QByteArray& line : Head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ": "))
          return line.mid(name.size() + 2).trimmed();
      return {};
    }
  };
  std::function<QByteArray(const QByteArray& line)> Answer;
  QList<TRequest> Requests;

  TFakeTable() {
    QVERIFY(Server_.listen(QHostAddress::LocalHost));
    QObject::connect(&Server_, &QTcpServer::newConnection, &Server_, [this] {
      QTcpSocket* socket = Server_.nextPendingConnection();
      auto got = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, got] {
        *got += socket->readAll();
        const qsizetype end = got->indexOf("\r\n\r\n");
        if (end < 0) return;
        TRequest r{got->left(end), {}};
        const int length = r.Header("Content-Length").toInt();
        if (got->size() < end + 4 + length) return;
        r.Body = got->mid(end + 4, length);
        Requests << r;
        socket->write(Answer(r.Line()));
        socket->disconnectFromHost();
      });
    });
  }
  QUrl Url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(Server_.serverPort()));
  }

 private:
  QTcpServer Server_;
};

// Whether a request carries a good signature of its body under its name.
bool SignedAsSent(const TFakeTable::TRequest& r, const QString& name, const QString& player) {
  return r.Header("Kestrix-Key") == player.toLatin1() &&
         SignatureHolds(player, QString::fromLatin1(r.Header("Kestrix-Signature")),
                        RunMessage(name, r.Body));
}

// A world table with two days of the challenge, 2025-03-14 (Ann's run 11,
// and `me`'s run 12, whose replay is `replay`) and 2025-03-13, and no runs
// yet today nor in the classic table.
QByteArray DayTableAnswer(const QByteArray& line, const QString& me, const QByteArray& replay) {
  const QByteArray today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toLatin1();
  const auto run = [&](int id, int rank, const char* name, int score, const QString& player) {
    return QJsonObject{{"id", id},         {"rank", rank},
                       {"name", name},     {"score", score},
                       {"seconds", 60},    {"challenge", "2025-03-14"},
                       {"player", player}, {"submitted", "2025-03-14T10:00:00Z"}};
  };
  const auto json = [](const QJsonObject& o) {
    return Http(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
  };
  if (line.startsWith("GET /api/runs?")) return json({{"total", 0}, {"runs", QJsonArray{}}});
  if (line.startsWith("GET /api/challenges?"))
    return json(
        {{"days", QJsonArray{QJsonObject{{"day", "2025-03-14"},
                                         {"players", 2},
                                         {"leader", run(11, 1, "Ann", 900, "elsewhere")}},
                             QJsonObject{{"day", "2025-03-13"},
                                         {"players", 1},
                                         {"leader", run(9, 1, "Bo", 700, "")}}}}});
  if (line.startsWith("GET /api/challenges/2025-03-14/runs?"))
    return json(
        {{"total", 2},
         {"runs", QJsonArray{run(11, 1, "Ann", 900, "elsewhere"), run(12, 2, "Me", 800, me)}}});
  if (line.startsWith("GET /api/challenges/" + today + "/runs?"))
    return json({{"total", 0}, {"runs", QJsonArray{}}});
  if (line == "GET /api/runs/12.kxr")
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(replay.size()) + "\r\n\r\n" + replay;
  return Http(404, R"({"error":"none"})");
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class GuiTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir Dir;
  QString Home;
  TFileStore File;
  THiScores Current{};  // the table the game-over check of a bare dialog would read

 private slots:
  void initTestCase() {
    Home = QDir::currentPath();
    QVERIFY(Dir.isValid());
    QDir::setCurrent(Dir.path());
    // The player's own settings are never touched, and nothing is heard.
    qputenv("XDG_CONFIG_HOME", (Dir.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (Dir.path() + "/data").toUtf8());
    qputenv("SDL_AUDIODRIVER", "dummy");
  }
  void cleanupTestCase() { QDir::setCurrent(Home); }
  // Each test starts from a table of its own, whatever ran before it: a
  // dialog built without one would wait on a "File not found." box.
  void init() {
    std::ofstream("hiscore.txt", std::ios::binary) << ResetFile();
    QFile::remove(SettingsPath());  // a first start
    QFile::remove(PlayerKeyPath());  // a player who has never sent a run
  }

  void keyMapping_data() {
    QTest::addColumn<QList<QKeyEvent*>>("events");
    QTest::addColumn<int>("vk");
    QTest::addColumn<int>("state");
    auto press = [](int key, Qt::KeyboardModifiers m, quint32 scan, bool rep = false) {
      return new QKeyEvent(QEvent::KeyPress, key, m, scan, 0, 0, QString(), rep);
    };
    auto release = [](int key, Qt::KeyboardModifiers m, quint32 scan, bool rep = false) {
      return new QKeyEvent(QEvent::KeyRelease, key, m, scan, 0, 0, QString(), rep);
    };
    const auto none = Qt::NoModifier;
    const auto pad = Qt::KeypadModifier;
    QTest::newRow("up down") << QList{press(Qt::Key_Up, none, 111)} << 38 << 0x80;
    QTest::newRow("up released") << QList{press(Qt::Key_Up, none, 111), release(Qt::Key_Up, none, 111)} << 38 << 0;
    QTest::newRow("left") << QList{press(Qt::Key_Left, none, 113)} << 37 << 0x80;
    QTest::newRow("right") << QList{press(Qt::Key_Right, none, 114)} << 39 << 0x80;
    QTest::newRow("down") << QList{press(Qt::Key_Down, none, 116)} << 40 << 0x80;
    QTest::newRow("ctrl") << QList{press(Qt::Key_Control, Qt::ControlModifier, 37)} << 17 << 0x80;
    QTest::newRow("p") << QList{press(Qt::Key_P, none, 33)} << 80 << 0x80;
    QTest::newRow("enter") << QList{press(Qt::Key_Return, none, 36)} << 13 << 0x80;
    QTest::newRow("keypad enter") << QList{press(Qt::Key_Enter, pad, 104)} << 13 << 0x80;
    QTest::newRow("space") << QList{press(Qt::Key_Space, none, 65)} << 32 << 0x80;
    QTest::newRow("keypad 8, num lock on") << QList{press(Qt::Key_8, pad, 80)} << 104 << 0x80;
    QTest::newRow("keypad 1, num lock on") << QList{press(Qt::Key_1, pad, 87)} << 97 << 0x80;
    QTest::newRow("keypad 8, num lock off is up") << QList{press(Qt::Key_Up, pad, 80)} << 38 << 0x80;
    QTest::newRow("top-row 8 is not keypad") << QList{press(Qt::Key_8, none, 17)} << 104 << 0;
    QTest::newRow("auto-repeat release ignored")
        << QList{press(Qt::Key_Up, none, 111), release(Qt::Key_Up, none, 111, true),
                 press(Qt::Key_Up, none, 111, true)}
        << 38 << 0x80;
    QTest::newRow("released under another code")
        << QList{press(Qt::Key_2, pad, 88), release(Qt::Key_Down, pad, 88)} << 98 << 0;
    QTest::newRow("one ctrl of two released")
        << QList{press(Qt::Key_Control, none, 37), press(Qt::Key_Control, none, 105),
                 release(Qt::Key_Control, none, 37)}
        << 17 << 0x80;
  }

  void keyMapping() {
    QFETCH(QList<QKeyEvent*>, events);
    QFETCH(int, vk);
    QFETCH(int, state);
    TKeyTracker keys;
    for (QKeyEvent* e : events) {
      if (e->type() == QEvent::KeyPress) keys.Press(*e); else keys.Release(*e);
      delete e;
    }
    QCOMPARE(int(keys.State()[vk]), state);
  }

  // A key another control has is refused with its name; Escape leaves the
  // slot, Defaults brings back the first start's keys, Clear empties a slot.
  void keysDialogRefusesAClashAndRestoresDefaults() {
    TKeysDialog box(TKeyBindings{});
    box.show();
    QPushButton* nitro = box.KeyButtons[size_t(TControl::Nitro)][0];
    QCOMPARE(nitro->text(), QString("Ctrl"));
    QTest::mouseClick(nitro, Qt::LeftButton);
    QCOMPARE(nitro->text(), QString("Press a key..."));
    QTest::keyClick(nitro, Qt::Key_J);
    QCOMPARE(box.Message->text(), QString("J is already the key of Camera turn left. Press another, or Escape."));
    QCOMPARE(box.Bindings.Key(TControl::Nitro, 0), vk::Control);
    QTest::keyClick(nitro, Qt::Key_Space);  // Resume's second key: not a click of the button
    QVERIFY(box.Message->text().startsWith("Space is already the key of Resume."));
    QTest::keyClick(nitro, Qt::Key_B);
    QCOMPARE(box.Bindings.Key(TControl::Nitro, 0), int('B'));
    QCOMPARE(nitro->text(), QString("B"));
    QCOMPARE(box.Message->text(), QString());

    QPushButton* second = box.KeyButtons[size_t(TControl::TurnLeft)][1];
    QTest::mouseClick(second, Qt::LeftButton);
    QTest::keyClick(second, Qt::Key_Escape);
    QCOMPARE(box.Bindings.Key(TControl::TurnLeft, 1), int('J'));
    QVERIFY(box.isVisible());
    QTest::mouseClick(second, Qt::LeftButton);
    box.ClearButton->click();
    QCOMPARE(second->text(), QString("(none)"));
    QCOMPARE(box.Bindings.Key(TControl::TurnLeft, 1), 0);

    box.DefaultsButton->click();
    QVERIFY(box.Bindings == TKeyBindings{});
    QCOMPARE(nitro->text(), QString("Ctrl"));
    QCOMPARE(second->text(), QString("J"));
  }

  // What the player chose is there again in the next window: the keys, the
  // speed, the sound and the name last entered; in the settings file under
  // XDG_CONFIG_HOME.
  void settingsSurviveANewWindow() {
    {
      TMainWindow w(File, false);
      w.show();
      // Throttle on W, by the dialog.
      QTimer::singleShot(0, &w, [] {
        auto* box = qobject_cast<TKeysDialog*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QTest::mouseClick(box->KeyButtons[size_t(TControl::Throttle)][0], Qt::LeftButton);
        QTest::keyClick(box->KeyButtons[size_t(TControl::Throttle)][0], Qt::Key_W);
        box->OKButton->click();
      });
      w.Menu.Keys1->trigger();
      w.Menu.Deviceindependentspeed1->trigger();
      QTest::keyClick(&w, Qt::Key_M);  // the sound's key
      QVERIFY(!w.Menu.Sound1->isChecked());
      QVERIFY(!w.Sound.On());
      QTimer::singleShot(0, &w, [] {
        auto* box = qobject_cast<THiScoreBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->Edit1->text(), QString());
        box->Edit1->setText(QString::fromUtf8("Zoë"));
        box->Button1->click();
        box->Button2->click();
      });
      w.ShowHiScoreEntry(3);
    }
    QVERIFY(QFile::exists(Dir.path() + "/config/kestrix/settings.ini"));
    TMainWindow w(File, false);
    w.show();
    QCOMPARE(w.Settings.Keys.Key(TControl::Throttle, 0), int('W'));
    QVERIFY(w.Form1.DeviceIndependentSpeed);
    QVERIFY(w.Menu.Deviceindependentspeed1->isChecked());
    QVERIFY(!w.Menu.Sound1->isChecked());
    QVERIFY(!w.Sound.On());
    QCOMPARE(w.Settings.LastName, std::string("Zoë"));
    QTest::keyPress(&w, Qt::Key_W);
    QTest::keyPress(&w, Qt::Key_Up);
    TKeyboardState s{};
    w.GetKeyboardState(s);
    QCOMPARE(int(s[vk::Up]), 0x80);
    QTest::keyRelease(&w, Qt::Key_W);
    w.GetKeyboardState(s);
    QCOMPARE(int(s[vk::Up]), 0);  // Up itself works nothing now
    QTimer::singleShot(0, &w, [] {
      auto* box = qobject_cast<THiScoreBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      QCOMPARE(box->Edit1->text(), QString::fromUtf8("Zoë"));
      box->Button2->click();
    });
    w.ShowHiScoreEntry(1);
  }

  // A damaged settings file starts the game as a first start would, and the
  // next change writes a good one over it.
  void damagedSettingsGiveTheDefaults() {
    QDir().mkpath(QFileInfo(SettingsPath()).absolutePath());
    std::string garbage = "[General]\ndevice_independent_speed=maybe\n[keys]\nthrottle=Left\nsteer_left=Left\n";
    for (int i = 0; i < 2000; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
    std::ofstream(SettingsPath().toStdString(), std::ios::binary) << garbage;
    {
      TMainWindow w(File, false);
      QVERIFY(w.Settings == TSettings{});
      QVERIFY(w.Sound.On());
      w.Menu.Deviceindependentspeed1->trigger();
    }
    TMainWindow w(File, false);
    QVERIFY(w.Settings.DeviceIndependentSpeed);
    QVERIFY(w.Settings.Keys == TKeyBindings{});
  }

  void keysReachTheGameAndFocusLossClearsThem() {
    TMainWindow w(File, false);
    w.show();
    QTest::keyPress(&w, Qt::Key_Up);
    QTest::keyPress(w.View, Qt::Key_Control);
    TKeyboardState s{};
    w.GetKeyboardState(s);
    QCOMPARE(int(s[38]), 0x80);
    QCOMPARE(int(s[17]), 0x80);
    // A menu takes the keyboard.
    QMetaObject::invokeMethod(w.menuBar()->actions()[0]->menu(), "aboutToShow");
    w.GetKeyboardState(s);
    QCOMPARE(int(s[38]), 0);
    QTest::keyPress(&w, Qt::Key_Up);
    QEvent deactivate(QEvent::ActivationChange);
    QApplication::sendEvent(&w, &deactivate);
    w.GetKeyboardState(s);
    QCOMPARE(int(s[38]), w.isActiveWindow() ? 0x80 : 0);
  }

  void menuStructure() {
    TMainWindow w(File, false);
    QCOMPARE(w.windowTitle(), QString("Kestrix"));
    const auto top = w.menuBar()->actions();
    QCOMPARE(top.size(), 4);
    QCOMPARE(top[0]->text(), QString("&File"));
    QCOMPARE(top[1]->text(), QString("&Options"));
    QCOMPARE(top[2]->text(), QString("&Replay"));
    QCOMPARE(top[3]->text(), QString("&Help"));
    const auto file = top[0]->menu()->actions();
    QCOMPARE(file.size(), 13);
    QCOMPARE(file[0]->text(), QString("&New Game"));
    QCOMPARE(file[1]->text(), QString("Daily &Challenge"));
    QCOMPARE(file[2]->text(), QString("Race &Ghost..."));
    QCOMPARE(file[3]->text(), QString("Watch Replay..."));
    QCOMPARE(file[4]->text(), QString("Stop Replay\tEsc"));
    QVERIFY2(!file[4]->isEnabled(), "no replay to stop");
    QCOMPARE(file[5]->text(), QString("Save Replay..."));
    QVERIFY2(!file[5]->isEnabled(), "nothing to save before a game has ended");
    QCOMPARE(file[6]->text(), QString("World Table..."));
    QCOMPARE(file[7]->text(), QString("Send to World Table..."));
    QVERIFY2(!file[6]->isVisible() && !file[7]->isVisible(), "no world table without --world");
    QVERIFY(file[8]->isSeparator());
    QCOMPARE(file[9]->text(), QString("Export Player Key..."));
    QCOMPARE(file[10]->text(), QString("Import Player Key..."));
    QVERIFY2(file[9]->isVisible() && file[10]->isVisible(), "the key is the player's, table or not");
    QVERIFY2(!file[9]->isEnabled(), "no key to export before one is made");
    QVERIFY(file[10]->isEnabled());
    QVERIFY(file[11]->isSeparator());
    QCOMPARE(file[12]->text(), QString("&Quit"));
    w.SetWorld(QUrl("http://127.0.0.1:1/"));
    QVERIFY(file[6]->isVisible() && file[7]->isVisible());
    QVERIFY2(!file[7]->isEnabled(), "nothing to send before a game has ended");
    for (QAction* a : top[2]->menu()->actions())
      QVERIFY2(!a->isEnabled() || a->isSeparator(), qPrintable(a->text() + ": no replay watched"));
    const auto options = top[1]->menu()->actions();
    QCOMPARE(options.size(), 5);
    QCOMPARE(options[0]->text(), QString("Camera"));
    const auto camera = options[0]->menu()->actions();
    for (int i = 0; i < 4; ++i)  // the keys are the window's, shown after a tab
      QCOMPARE(camera[i]->text(), QString::number(i + 1) + "\tF" + QString::number(i + 1));
    QCOMPARE(options[1]->text(), QString("Device independent speed"));
    QVERIFY(options[1]->isCheckable());
    QVERIFY(!options[1]->isChecked());
    QCOMPARE(options[2]->text(), QString("Sound"));
    QVERIFY(options[2]->isCheckable());
    QVERIFY2(options[2]->isChecked(), "on at a first start");
    QCOMPARE(options[3]->text(), QString("Keys..."));
    QCOMPARE(options[4]->text(), QString("Hi Scores"));
    QCOMPARE(top[3]->menu()->actions()[0]->text(), QString("&About"));

    options[1]->trigger();
    QVERIFY(w.Form1.DeviceIndependentSpeed);
    QVERIFY(options[1]->isChecked());
    options[1]->trigger();
    QVERIFY(!w.Form1.DeviceIndependentSpeed);
    QVERIFY(!options[1]->isChecked());
    w.Form1.Camera.Distance = 3;
    camera[2]->trigger();
    QCOMPARE(w.Form1.Camera.Distance, 10000);
    // The presets' keys, the old and the new.
    w.show();
    QTest::keyClick(&w, Qt::Key_F2);
    QCOMPARE(w.Form1.Camera.Distance, 1000);
    QTest::keyClick(&w, Qt::Key_4);
    QCOMPARE(w.Form1.Camera.Reduction, 2);
    QCOMPARE(w.Form1.Camera.Distance, 500);
  }

  void hiScoreEntryByEnterAndOk() {
    std::ofstream("hiscore.txt", std::ios::binary) << ResetFile();
    {
      THiScoreBox box(File, Current);
      box.SetEntryMode(7);
      box.show();
      QVERIFY(box.Label1->isVisible() && box.Edit1->isVisible());
      QTest::keyClicks(box.Edit1, "Ann");
      QTest::keyClick(box.Edit1, Qt::Key_Return);
      QCOMPARE(box.Table.Names()[1], std::string("Ann"));
      QCOMPARE(box.Table.Scores()[1], 7);
      QCOMPARE(box.Table.NewScore, 0);
      QVERIFY(!box.Button1->isEnabled());
      QVERIFY(box.Edit1->isVisible());
      box.Button2->click();
      QVERIFY(!box.isVisible());
    }
    QCOMPARE(ReadFile("hiscore.txt"), "Ann\r\n7\r\n" + ResetFile().substr(17, 153));
    {
      THiScoreBox box(File, Current);  // OK with an empty name
      box.SetEntryMode(3);
      box.show();
      QTest::mouseClick(box.Button1, Qt::LeftButton);
      QCOMPARE(box.Table.Names()[2], std::string());
      QCOMPARE(box.Table.Scores()[2], 3);
      box.close();
    }
    QCOMPARE(ReadFile("hiscore.txt").substr(0, 13), std::string("Ann\r\n7\r\n\r\n3\r\n"));
  }

  void hiScoreResetAndOkInBothOrders() {
    std::ofstream("hiscore.txt", std::ios::binary) << Ranks({{"a", "50"}, {"b", "40"}});
    TBoxAnswerer answerer;  // the short file reports a bad score line
    {
      THiScoreBox box(File, Current);
      box.SetEntryMode(5);
      box.Button3->click();
      box.Button1->click();
      QCOMPARE(box.Table.Names()[1], std::string());
      QCOMPARE(box.Table.Scores()[1], 5);
      QCOMPARE(box.Table.Names()[2], std::string("............"));
      box.close();
    }
    {
      THiScoreBox box(File, Current);
      box.SetEntryMode(9);
      box.Edit1->setText("Zed");
      box.Button1->click();
      box.Button3->click();
      QCOMPARE(box.Table.Scores()[1], 0);
      QCOMPARE(box.Table.Names()[1], std::string("............"));
      box.close();
    }
    QCOMPARE(ReadFile("hiscore.txt"), ResetFile());
    QVERIFY(answerer.Seen.contains("Kestrix|'' is not a valid integer value."));
  }

  void hiScoreViewingMode() {
    std::ofstream("hiscore.txt", std::ios::binary) << ResetFile();
    THiScoreBox box(File, Current);
    box.SetViewingMode();
    box.show();
    QVERIFY(!box.Label1->isVisible());
    QVERIFY(!box.Edit1->isVisible());
    QVERIFY(!box.Button1->isEnabled());
    QVERIFY(box.Button2->isEnabled() && box.Button3->isEnabled());
    QCOMPARE(box.windowTitle(), QString("HI SCORES"));
    QCOMPARE(box.Edit1->geometry(), QRect(176, 296, 201, 24));
    QCOMPARE(box.Button3->geometry(), QRect(48, 328, 115, 25));
    box.close();
  }

  // The layout's box for "Enter your name" is narrower than the text in the
  // face we ship at the window's size: the text shrinks to fit, whole.
  void enterYourNameFitsItsBox() {
    THiScoreBox box(File, Current);
    box.SetEntryMode(1);
    box.show();
    const QLabel* label = box.Label1;
    QCOMPARE(label->geometry(), QRect(24, 296, 140, 24));
    const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
    qInfo("\"%s\" is %d px wide at %d px, in a box of %d", qPrintable(label->text()), width,
          label->font().pixelSize(), label->width());
    QVERIFY(width <= label->width());
    QVERIFY(label->x() + width < box.Edit1->x());
    QVERIFY(label->font().pixelSize() <= 19);
    box.close();
  }

  // Every dialog the game opens, and every error box, belongs to the game's
  // window; an error box of a dialog still being built too.
  void dialogsBelongToTheGameWindow() {
    std::ofstream("hiscore.txt", std::ios::binary) << "x\r\nbad\r\n";
    TMainWindow w(File, false);
    w.show();
    TBoxAnswerer answerer;
    QList<QWidget*> owners;
    const auto closeModal = [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || qobject_cast<QMessageBox*>(modal)) return false;
      owners << modal->parentWidget();
      modal->close();
      return true;
    };
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, closeModal);
    poll.start();
    w.Menu.HiScores1->trigger();
    w.Menu.About1->trigger();
    QCOMPARE(owners, (QList<QWidget*>{&w, &w}));
    QCOMPARE(answerer.Owners, QList<QWidget*>{&w});
    THiScoreBox startup(File, Current);  // before any window is shown: a box of its own
    QCOMPARE(ShownWindowOf(&startup), nullptr);
    QFile::remove("hiscore.txt");
  }

  // A table read in part is never written back: a name entered into it goes
  // unsaved with a word on Close, and a mere look closes without one. The
  // load's message quotes the file's bytes in Windows-1252, as names are.
  void partlyReadTableIsNotSavedAndSaysSo() {
    const std::string file = "a\r\n1\xe9\r\n";
    std::ofstream("hiscore.txt", std::ios::binary) << file;
    TBoxAnswerer answerer;
    {
      THiScoreBox box(File, Current);
      box.SetViewingMode();
      box.show();
      box.Button2->click();
      QVERIFY(!box.isVisible());
    }
    const QString loadError = QString::fromUtf8("Kestrix|'1é' is not a valid integer value.");
    QCOMPARE(answerer.Seen, QStringList{loadError});
    THiScoreBox box(File, Current);
    box.SetEntryMode(7);
    box.show();
    QTest::keyClicks(box.Edit1, "Ann");
    QTest::keyClick(box.Edit1, Qt::Key_Return);
    box.Button2->click();
    QVERIFY(!box.isVisible());
    QCOMPARE(answerer.Seen,
             (QStringList{loadError, loadError,
                          "Kestrix|The high scores were not saved: hiscore.txt could not be read "
                          "in full."}));
    QCOMPARE(ReadFile("hiscore.txt"), file);
  }

  void namesAreTypedInWindows1252() {
    std::ofstream("hiscore.txt", std::ios::binary) << ResetFile();
    THiScoreBox box(File, Current);
    box.SetEntryMode(4);
    box.show();
    // Typed as text events: the name box sees the characters, not key codes.
    for (const QChar c : QString::fromUtf8("Zoë€Ω\x01")) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(box.Edit1, &press);
    }
    QCOMPARE(box.Edit1->text(), QString::fromUtf8("Zoë€"));
    box.Button1->click();
    QCOMPARE(box.Table.Names()[1], std::string("Zo\xeb\x80"));
    box.close();
  }

  void failedSaveKeepsTheDialogOpenWithAWayOut() {
    std::ofstream("hiscore.txt", std::ios::binary) << ResetFile();
    TBoxAnswerer answerer;
    THiScoreBox box(File, Current);
    box.SetEntryMode(4);
    box.show();
    box.Button1->click();
    // The folder's place of the file is taken: every save now fails.
    QVERIFY(QFile::remove("hiscore.txt"));
    QVERIFY(QDir().mkdir("hiscore.txt"));
    box.close();
    QVERIFY(box.isVisible());
    QCOMPARE(answerer.Seen.last(), QString("Kestrix|File access denied."));
    box.close();  // fails again, and offers to close without saving
    QVERIFY(!box.isVisible());
    QVERIFY(QDir().rmdir("hiscore.txt"));
  }

  void aboutBox() {
    TAboutBox box;
    box.show();
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.size(), QSize(298, 213));
    QCOMPARE(box.ProductName->text(), QString("KESTRIX"));
    // The version and the commit built, not a placeholder.
    QVERIFY(QRegularExpression("^Version \\d+\\.\\d+\\.\\d+$").match(box.Label1->text()).hasMatch());
    QVERIFY(QRegularExpression("^build ([0-9a-f]{12}\\+?|unknown)$").match(box.Build->text()).hasMatch());
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(box.isVisible());
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
  }

  // The frame at the top left, black everywhere it does not reach; black
  // alone when no frame is shown.
  void gameViewPaintsFrameAndBlackMargins() {
    TGameView view(nullptr);
    view.resize(FrameWidth + 20, FrameHeight + 20);
    view.Frame.fill(QColor(Qt::red));
    view.ShowFrame = true;
    // Rendered over green, so that any pixel the view leaves alone shows.
    QImage shot(view.size(), QImage::Format_RGB32);
    const auto render = [&] {
      shot.fill(Qt::green);
      view.render(&shot, {}, {}, QWidget::DrawChildren);
    };
    render();
    QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(FrameWidth - 1, FrameHeight - 1), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(FrameWidth + 5, 5), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(5, FrameHeight + 5), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(FrameWidth + 5, FrameHeight + 5), QColor(Qt::black));
    view.ShowFrame = false;
    render();
    QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
  }

  // Every 5-6-5 colour, each at some pixel of the frame, against the plain
  // formula: channel bits replicated from the top into the low ones.
  void convertFrameEveryColour() {
    std::vector<uint16_t> frame(FrameWidth * FrameHeight);
    // An odd multiplier makes the index-to-colour map a permutation.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i * 40503u);
    QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
    ConvertFrame(frame.data(), out);
    for (int y = 0; y < FrameHeight; ++y)
      for (int x = 0; x < FrameWidth; ++x) {
        const uint32_t p = frame[static_cast<size_t>(y * FrameWidth + x)];
        const uint32_t r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
        const uint32_t want =
            0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        if (reinterpret_cast<const uint32_t*>(out.constScanLine(y))[x] != want)
          QFAIL(qPrintable(QString("pixel %1,%2 from %3").arg(x).arg(y).arg(p, 4, 16, QChar('0'))));
      }
  }

  // Only the rows that differ from the last frame are converted, and the band
  // they span is what the window repaints; a row black then and now is not
  // looked at.
  void convertChangedRowsOnly() {
    auto frame = std::make_unique<TFrameBuffer>();
    TShownFrame shown;
    QImage out(FrameWidth, FrameHeight, QImage::Format_RGB32);
    out.fill(Qt::green);
    TRows rows = ConvertChangedRows(*frame, shown, out, true);
    QCOMPARE(rows.First, 0);
    QCOMPARE(rows.Count, FrameHeight);
    QCOMPARE(out.pixel(5, 5), qRgb(0, 0, 0));

    rows = ConvertChangedRows(*frame, shown, out, false);
    QCOMPARE(rows.Count, 0);
    frame->SetPenColor({255, 0, 0});
    frame->MoveTo(7, 100);
    frame->LineTo(9, 100);  // (7, 100) and (8, 100)
    frame->SetPenColor({0, 0, 255});
    frame->MoveTo(639, 300);
    frame->LineTo(639, 301);
    out.setPixel(0, 200, qRgb(0, 255, 0));  // between them: converted only if it changed
    rows = ConvertChangedRows(*frame, shown, out, false);
    QCOMPARE(rows.First, 100);
    QCOMPARE(rows.Count, 201);
    QCOMPARE(out.pixel(8, 100), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(639, 300), qRgb(0, 0, 255));
    QCOMPARE(out.pixel(0, 200), qRgb(0, 255, 0));
    QVERIFY(std::equal(shown.Pixels.begin(), shown.Pixels.end(), frame->Data()));

    // Cleared, the frame is black again: the rows shown last are compared,
    // found changed and converted, and then nothing is left to look at.
    frame->Fill(0);
    rows = ConvertChangedRows(*frame, shown, out, false);
    QCOMPARE(rows.First, 100);
    QCOMPARE(rows.Count, 201);
    QCOMPARE(out.pixel(8, 100), qRgb(0, 0, 0));
    // A row neither drawn nor shown is taken for black without a look.
    shown.Pixels[250 * FrameWidth] = 0xFFFF;
    rows = ConvertChangedRows(*frame, shown, out, false);
    QCOMPARE(rows.Count, 0);
  }

  // The menu bar's overflow icon, fetched late, is the platform style's own;
  // the other icons pass straight through.
  void appStyleIcons() {
    TAppStyle style;
    QStyle* base = style.baseStyle();
    for (QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_MessageBoxCritical}) {
      const QIcon mine = style.standardIcon(which);
      const QIcon theirs = base->standardIcon(which);
      QVERIFY(!mine.isNull());
      QCOMPARE(mine.availableSizes(), theirs.availableSizes());
      for (int size : {16, 32}) QCOMPARE(mine.pixmap(size).toImage(), theirs.pixmap(size).toImage());
    }
  }

  // The bus is declared absent only where libdbus's launch is sure to fail;
  // any way it could still find or start a bus keeps the environment as is.
  void sessionBusLaunch_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("runtimeDir");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("canOnlyFail");
    const QByteArray base = QDir::currentPath().toLocal8Bit() + "/bus-env/";
    QDir().mkpath("bus-env/none");
    QDir().mkpath("bus-env/runtime-empty");
    QDir().mkpath("bus-env/runtime");
    std::ofstream(base + "runtime/bus");
    for (const char* dir : {"launcher", "not-executable"}) {
      QDir().mkpath(QString("bus-env/") + dir);
      std::ofstream(base + dir + "/dbus-launch");
    }
    QFile::setPermissions(base + "launcher/dbus-launch", QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray unset;  // null: the variable is not set
    const QByteArray none = base + "none";
    QTest::newRow("nothing to find") << unset << unset << none << true;
    QTest::newRow("empty address") << QByteArray("") << unset << none << true;
    QTest::newRow("runtime folder without bus") << unset << base + "runtime-empty" << none << true;
    QTest::newRow("launcher not executable")
        << unset << unset << none + ":" + base + "not-executable" << true;
    QTest::newRow("address given") << QByteArray("unix:path=/nowhere") << unset << none << false;
    QTest::newRow("user bus") << unset << base + "runtime" << none << false;
    QTest::newRow("launcher on PATH") << unset << unset << none + ":" + base + "launcher" << false;
    QTest::newRow("launcher in the current folder") << unset << unset << none + ":" << false;
  }

  void sessionBusLaunch() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, runtimeDir);
    QFETCH(QByteArray, path);
    QFETCH(bool, canOnlyFail);
    const auto arg = [](const QByteArray& v) { return v.isNull() ? nullptr : v.constData(); };
    const QByteArray none = QDir::currentPath().toLocal8Bit() + "/bus-env/none";
    // The current folder holds a launcher only for the row that looks there.
    const bool here = path.endsWith(':');
    if (here) QVERIFY(QDir::setCurrent("bus-env/launcher"));
    const bool result =
        SessionBusLaunchCanOnlyFail({arg(address), arg(runtimeDir), arg(path)}, none.constData());
    if (here) QVERIFY(QDir::setCurrent(Dir.path()));
    QCOMPARE(result, canOnlyFail);
  }

  // The window closed mid-game, while paused: the game ends with its GAME
  // OVER, the entry dialog is dismissed unseen and nothing is saved.
  void closedDuringAGame() {
    const std::string file = Ranks({{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"},
                                    {"f", "1"}, {"g", "1"}, {"h", "1"}, {"i", "1"}, {"j", "-1"}});
    std::ofstream("hiscore.txt", std::ios::binary) << file;
    TMainWindow w(File, false);
    THiScoreBox startup(File, w.Form1.HiScores);  // the current table: a score of 0 qualifies
    w.show();
    // Paused first: the closed window can no longer be given Enter.
    QTimer::singleShot(100, &w, [&] { QTest::keyPress(&w, Qt::Key_P); });
    QTimer::singleShot(300, &w, [&] {
      QVERIFY(w.Form1.Paused);
      w.close();
    });
    QElapsedTimer t;
    t.start();
    w.Form1.FormActivate();
    QVERIFY(!w.Form1.Running);
    QVERIFY(w.Form1.QuitRequested);
    QVERIFY(t.elapsed() >= 1200);  // the game-over second
    QVERIFY(t.elapsed() < 5000);
    QCOMPARE(ReadFile("hiscore.txt"), file);
    for (QWidget* top : QApplication::topLevelWidgets())
      QVERIFY(!qobject_cast<THiScoreBox*>(top) || !top->isVisible());
    SetApplicationEnding(false);
  }

  // A challenge's end is its own box, never HI SCORES, even for a score the
  // table would take; the day's best is kept beside the replay shelf.
  void challengeEndsInItsOwnBox() {
    const std::string file = Ranks({{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}, {"e", "1"},
                                    {"f", "1"}, {"g", "1"}, {"h", "1"}, {"i", "1"}, {"j", "-1"}});
    std::ofstream("hiscore.txt", std::ios::binary) << file;
    QDir("replays/days").removeRecursively();
    TMainWindow w(File, false);
    THiScoreBox startup(File, w.Form1.HiScores);  // the current table: a score of 0 qualifies
    w.show();
    const QDate today = QDateTime::currentDateTimeUtc().date();
    const QString day = today.toString(Qt::ISODate);
    bool hiScores = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &w, [&] {
      // Seen, and closed: the game must not wait on it.
      if (auto* box = qobject_cast<THiScoreBox*>(QApplication::activeModalWidget())) {
        hiScores = true;
        box->close();
      }
    });
    watch.start(50);
    QString text;
    QStringList buttons;
    WhenOpen<QMessageBox>(&w, [&](QMessageBox* box) {
      text = box->text();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      box->button(QMessageBox::Close)->click();
    });
    w.Recorder.Command(TMenuCommand::DailyChallenge);  // no key: it ends on its own
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 20000);
    QVERIFY2(!hiScores, "HI SCORES opened after a challenge");
    QCOMPARE(text, "Daily Challenge " + day + "\n\nYour score: 0\nYour best of the day: 0");
    QVERIFY(buttons.contains("Race Again"));
    QVERIFY2(!buttons.contains("Send to World Table..."), "no world table");
    QCOMPARE(ReadFile("hiscore.txt"), file);
    TReplayFile kept;
    std::vector<uint8_t> bytes;
    QCOMPARE(ReadReplayFile(("replays/days/" + day + ".kxr").toStdString(), bytes), std::string());
    QCOMPARE(ReadReplay(bytes, kept), std::string());
    QCOMPARE(kept.Header.Challenge, DayNumber({today.year(), today.month(), today.day()}));
  }

  // File "Race Ghost..." without a best of today goes straight to a file; a
  // run of another day is refused with its day, and no game starts.
  void raceGhostRefusesAnotherDaysRun() {
    QDir("replays/days").removeRecursively();
    TMainWindow w(File, false);
    w.show();
    const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
    WhenOpen<QFileDialog>(&w, [](QFileDialog* d) {
      ChooseFile(d, QStringLiteral(KESTRIX_REPLAYS "/race-2025-03-14.kxr"));
    });
    TBoxAnswerer answerer;
    w.Menu.RaceGhost1->trigger();
    QCOMPARE(answerer.Seen.size(), 1);
    QCOMPARE(answerer.Seen[0].section('|', 1),
             "This run is of the daily challenge of 2025-03-14, not of " + today + ".");
    QVERIFY(!w.Form1.Running);
    QCOMPARE(w.Form1.NextGhost, nullptr);
  }

  // The world table's client against a server of the test's own: a run the
  // table cannot take now waits in the outbox, with its signature, and goes
  // once the table answers, whole and exactly as it was signed (a run kept
  // before runs were signed is signed then); a refusal, a name that is
  // another player's or a signature the table does not take, comes in the
  // server's words and is not tried again.
  void worldRunsWaitAndGo() {
    QTemporaryDir dir;
    const QString outbox = dir.filePath("outbox");
    const QString keyPath = dir.filePath("key/player.key");
    const QByteArray replay("KXRP\x01\x00 a replay's bytes", 24);
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 away = closed.serverPort();
    closed.close();
    TWorldClient offline(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(away)), outbox, keyPath);
    QString error;
    const auto run = offline.Sign(replay, "  Ann Lee ", &error);
    QVERIFY2(run, qPrintable(error));
    QCOMPARE(run->Name, QString("Ann Lee"));
    const QString player = LoadPlayerKey(keyPath).Key->Public();
    QCOMPARE(run->Player, player);
    QCOMPARE(offline.Send(*run).Kind, TWorldAnswer::TKind::NotSent);
    QCOMPARE(offline.Wait(*run), QString());
    QCOMPARE(offline.SendWaiting(), 0);
    QCOMPARE(offline.Waiting(), 1);
    // Kept before runs were signed: a name and a replay, no signature (and
    // named to go first).
    {
      std::ofstream(outbox.toStdString() + "/1.name") << "Bo";
      std::ofstream(outbox.toStdString() + "/1.kxr") << "an old run";
    }
    // Another key now: the waiting run still goes under the one it was signed with.
    QVERIFY(QFile::remove(keyPath));
    QCOMPARE(WritePlayerKey(keyPath, TPlayerKey::Make(), false), QString());
    const QString now = LoadPlayerKey(keyPath).Key->Public();

    TFakeTable table;
    QByteArray answer = Http(201, R"({"id":4,"rank":2,"score":7,"name":"Ann Lee"})");
    table.Answer = [&](const QByteArray&) { return answer; };
    TWorldClient online(table.Url(), outbox, keyPath);
    QCOMPARE(online.SendWaiting(), 2);
    QCOMPARE(online.Waiting(), 0);
    QCOMPARE(QDir(outbox).entryList(QDir::Files), QStringList());
    QCOMPARE(table.Requests.size(), 2);
    QVERIFY2(table.Requests[0].Line() == "POST /api/runs?name=Bo",
             table.Requests[0].Head.constData());
    QCOMPARE(table.Requests[0].Body, QByteArray("an old run"));
    QVERIFY(SignedAsSent(table.Requests[0], "Bo", now));
    QVERIFY2(table.Requests[1].Line() == "POST /api/runs?name=Ann%20Lee",
             table.Requests[1].Head.constData());
    QCOMPARE(table.Requests[1].Body, replay);
    QVERIFY(SignedAsSent(table.Requests[1], "Ann Lee", player));

    const std::pair<int, QByteArray> refusals[] = {
        {422, "The replay differs from this game at second 7"},
        {401, "The run's signature does not match its name and replay"},
        {409, "This name belongs to another player"},
    };
    for (const auto& [status, message] : refusals) {
      answer = Http(status, R"({"error":")" + message + R"("})");
      const TWorldAnswer refused = online.Send(*run);
      QCOMPARE(refused.Kind, TWorldAnswer::TKind::Refused);
      QCOMPARE(refused.Message, QString(message));
      QCOMPARE(online.Wait(*run), QString());
      QCOMPARE(online.SendWaiting(), 1);
      QCOMPARE(online.Waiting(), 0);
    }
  }

  // Export and Import Player Key: Export waits for a key, and writes the
  // key's text for the player alone; an import over another key asks first
  // and says which names that one holds, or that it cannot tell; a file
  // that is not a key is refused.
  void playerKeyExportAndImport() {
    TMainWindow w(File, false);
    w.show();
    QMenu* file = w.menuBar()->actions()[0]->menu();
    QMetaObject::invokeMethod(file, "aboutToShow");
    QVERIFY(!w.Menu.ExportKey1->isEnabled());
    const TKeyLoad made = LoadOrMakePlayerKey();
    QVERIFY(made.Key);
    QMetaObject::invokeMethod(file, "aboutToShow");
    QVERIFY(w.Menu.ExportKey1->isEnabled());

    const QString exported = Dir.filePath("exported.key");
    WhenOpen<QFileDialog>(&w, [&](QFileDialog* d) { ChooseFile(d, exported); });
    w.Menu.ExportKey1->trigger();
    QCOMPARE(ReadAll(exported), made.Key->Text());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(exported).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    TBoxAnswerer answerer;  // Yes to the question
    const auto import = [&](const QString& path) {
      WhenOpen<QFileDialog>(&w, [path](QFileDialog* d) { ChooseFile(d, path); });
      w.Menu.ImportKey1->trigger();
    };
    // The same key: nothing to ask.
    import(exported);
    QCOMPARE(answerer.Seen, QStringList());

    const TPlayerKey other = TPlayerKey::Make();
    const QString otherPath = Dir.filePath("other.key");
    QCOMPARE(WritePlayerKey(otherPath, other, true), QString());
    QVERIFY(
        QFile::setPermissions(otherPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    import(otherPath);
    QCOMPARE(answerer.Seen.size(), 1);
    QVERIFY2(answerer.Seen[0].startsWith(
                 "Import Player Key|The game cannot tell which names your player "
                 "key holds now: there is no World Table to ask."),
             qPrintable(answerer.Seen[0]));
    QCOMPARE(LoadPlayerKey().Key->Public(), other.Public());
    struct stat kst {};
    QCOMPARE(::stat(QFile::encodeName(PlayerKeyPath()).constData(), &kst), 0);
    QCOMPARE(kst.st_mode & 0777, 0600u);

    // With a table: the names the key in place holds.
    TFakeTable table;
    table.Answer = [&](const QByteArray& line) {
      return line == "GET /api/players/" + other.Public().toLatin1()
                 ? Http(200, R"({"player":"k","names":["Ann","Bo Lee"],"runs":[]})")
                 : Http(404, R"({"error":"none"})");
    };
    w.SetWorld(table.Url());
    import(exported);
    QCOMPARE(answerer.Seen.size(), 2);
    QVERIFY2(
        answerer.Seen[1].startsWith("Import Player Key|Your player key holds these names on the "
                                    "World Table now: Ann, Bo Lee."),
        qPrintable(answerer.Seen[1]));
    QCOMPARE(LoadPlayerKey().Key->Public(), made.Key->Public());

    const QString damaged = Dir.filePath("damaged.key");
    std::ofstream(damaged.toStdString()) << made.Key->Text().left(120).toStdString();
    import(damaged);
    QCOMPARE(answerer.Seen.last(), QString("Kestrix|This is not a Kestrix player key."));
    QCOMPARE(LoadPlayerKey().Key->Public(), made.Key->Public());

    // A first key on this computer: nothing to ask.
    QVERIFY(QFile::remove(PlayerKeyPath()));
    const qsizetype asked = answerer.Seen.size();
    import(otherPath);
    QCOMPARE(answerer.Seen.size(), asked);
    QCOMPARE(LoadPlayerKey().Key->Public(), other.Public());

    // A key others may read is refused in the error box, when it is used.
    QVERIFY(QFile::setPermissions(PlayerKeyPath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    w.Menu.ExportKey1->trigger();
    QCOMPARE(answerer.Seen.last(), "Kestrix|Your player key " + PlayerKeyPath() +
                                       " can be read by others: make it yours alone (chmod 600).");
  }

  // Send to World Table shows the run it sends, offers the names the key
  // holds, the one used last first, or for a first send the name last typed
  // into HI SCORES; the run goes signed under the name chosen.
  void sendBoxShowsTheRunAndTheNames() {
    QTemporaryDir dir;
    TFakeTable table;
    QByteArray names;  // the key's names and runs, as the table answers them
    table.Answer = [&](const QByteArray& line) {
      if (line.startsWith("GET /api/players/")) return Http(200, names);
      if (line.startsWith("POST /api/runs")) return Http(201, R"({"id":9,"rank":3,"score":1234})");
      return Http(404, R"({"error":"none"})");
    };
    TWorldClient world(table.Url(), dir.filePath("outbox"));
    const QByteArray replay("KXRP a run");
    QWidget parent;
    parent.show();
    TBoxAnswerer answerer;
    struct TSeen {
      QString Run;
      QStringList Names;
      QString Current;
    };
    const auto send = [&](const QString& choose, QString& lastSent, const QString& firstName) {
      TSeen seen;
      WhenOpen<QDialog>(&parent, [&](QDialog* d) {
        seen.Run = d->findChild<QLabel*>("run")->text();
        auto* combo = d->findChild<QComboBox*>("name");
        for (int i = 0; i < combo->count(); ++i) seen.Names << combo->itemText(i);
        seen.Current = combo->currentText();
        combo->setEditText(choose);
        for (QPushButton* b : d->findChildren<QPushButton*>())
          if (b->text() == "&Send") b->click();
      });
      SendToWorldTable(&parent, world, replay, 1234, QDate(2025, 3, 12), lastSent, firstName);
      return seen;
    };

    // A first send: no key yet, so no names to ask for.
    QString lastSent;
    TSeen seen = send(" Zoë ", lastSent, QString::fromUtf8("Zoë"));
    QCOMPARE(seen.Run, QString("Your run of 1234 points on 2025-03-12."));
    QCOMPARE(seen.Names, QStringList{QString::fromUtf8("Zoë")});
    QCOMPARE(lastSent, QString::fromUtf8("Zoë"));
    QCOMPARE(answerer.Seen.last(),
             QString("World Table|Your run of 1234 is ranked 3 on the World Table."));
    const QString player = LoadPlayerKey().Key->Public();
    QCOMPARE(table.Requests.size(), 1);
    QVERIFY(SignedAsSent(table.Requests.last(), QString::fromUtf8("Zoë"), player));

    // The key's names, by their latest runs; the one sent in this session first.
    names = R"({"player":"k","names":["Ann","Bo","Zoë"],"runs":[
        {"name":"bo","submitted":"2025-03-01T10:00:00Z"},
        {"name":"Ann","submitted":"2025-02-01T10:00:00Z"},
        {"name":"Bo","submitted":"2025-01-01T10:00:00Z"}]})";
    QString none;
    seen = send("Ann", none, "Typed");
    QCOMPARE(table.Requests[1].Line(), "GET /api/players/" + player.toLatin1());
    QCOMPARE(seen.Names, (QStringList{"Bo", "Ann", QString::fromUtf8("Zoë")}));
    QCOMPARE(seen.Current, QString("Bo"));
    QVERIFY(SignedAsSent(table.Requests.last(), "Ann", player));
    QCOMPARE(none, QString("Ann"));
    seen = send("Ann", lastSent, "Typed");
    QCOMPARE(seen.Names, (QStringList{QString::fromUtf8("Zoë"), "Bo", "Ann"}));
  }

  // The World Table box marks the player's own runs: bold, and "(you)" for
  // a screen reader.
  void worldTableMarksThePlayersRows() {
    const QString me = LoadOrMakePlayerKey().Key->Public();
    TFakeTable table;
    table.Answer = [&](const QByteArray& line) {
      if (!line.startsWith("GET /api/runs?")) return Http(404, R"({"error":"none"})");
      return Http(200, R"({"total":2,"runs":[
          {"id":1,"rank":1,"name":"Ann","score":900,"submitted":"2025-03-01T10:00:00Z","player":"elsewhere"},
          {"id":2,"rank":2,"name":"Me","score":800,"submitted":"2025-03-02T10:00:00Z","player":")" +
                           me.toLatin1() + R"("},
          {"id":3,"rank":3,"name":"Old","score":700,"submitted":"2024-03-02T10:00:00Z","player":null}]})");
    };
    TWorldClient world(table.Url(), Dir.filePath("outbox"));
    QWidget parent;
    parent.show();
    QList<bool> bold;
    QStringList spoken;
    WhenOpen<QDialog>(&parent, [&](QDialog* d) {
      auto* t = d->findChild<QTableWidget*>();
      for (int row = 0; row < t->rowCount(); ++row) {
        bold << (t->item(row, 1)->font().bold() && t->item(row, 2)->font().bold());
        spoken << t->item(row, 1)->data(Qt::AccessibleTextRole).toString();
      }
      d->reject();
    });
    ShowWorldTable(
        &parent, world, [](const QByteArray&) { QFAIL("nothing was to be watched"); },
        [](const QByteArray&, int32_t) { QFAIL("nothing was to be raced"); });
    QCOMPARE(bold, (QList<bool>{false, true, false}));
    QCOMPARE(spoken, (QStringList{QString(), "Me (you)", QString()}));
  }

  // The box's daily challenge, from the keyboard alone: its tab offers today
  // first (with no runs yet), then the days the table holds; a day lists
  // each player's best run, the player's own marked, and Race hands the
  // chosen run's replay over with its day once the box has closed.
  void worldTableRacesADaysRun() {
    const QString me = LoadOrMakePlayerKey().Key->Public();
    const QByteArray replay = ReadAll(KESTRIX_REPLAYS "/race-2025-03-14.kxr");
    QVERIFY(!replay.isEmpty());
    const QDate now = QDateTime::currentDateTimeUtc().date();
    TFakeTable table;
    table.Answer = [&](const QByteArray& line) { return DayTableAnswer(line, me, replay); };
    TWorldClient world(table.Url(), Dir.filePath("outbox"));
    QWidget parent;
    parent.show();
    QStringList days, rows, todayNote;
    bool raceOffered = true;
    WhenOpen<QDialog>(&parent, [&](QDialog* d) {
      const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, m);
      };
      key(Qt::Key_C, Qt::AltModifier);  // Daily Challenge
      auto* day = d->findChild<QComboBox*>();
      QPushButton* race = nullptr;
      for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == "&Race") race = b;
      for (int i = 0; i < day->count(); ++i) days << day->itemText(i);
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l->isVisible() && l->text().startsWith("No runs")) todayNote << l->text();
      raceOffered = race->isEnabled();
      key(Qt::Key_Y, Qt::AltModifier);  // the day chooser
      key(Qt::Key_Down);                // 2025-03-14
      QTableWidget* runs = nullptr;
      for (auto* t : d->findChildren<QTableWidget*>())
        if (t->isVisible()) runs = t;
      for (int row = 0; row < runs->rowCount(); ++row)
        rows << runs->item(row, 0)->text() + " " + runs->item(row, 1)->text() + " " +
                    runs->item(row, 2)->text() + (runs->item(row, 1)->font().bold() ? " bold" : "");
      key(Qt::Key_Tab);   // the day's table
      key(Qt::Key_Down);  // its second row, the player's own
      key(Qt::Key_R, Qt::AltModifier);
    });
    QByteArray raced;
    int32_t racedDay = NoChallenge;
    ShowWorldTable(
        &parent, world, [](const QByteArray&) { QFAIL("nothing was to be watched"); },
        [&](const QByteArray& bytes, int32_t day) {
          raced = bytes;
          racedDay = day;
        });
    QCOMPARE(days, (QStringList{now.toString(Qt::ISODate) + ", today", "2025-03-14, 2 players",
                                "2025-03-13, 1 player"}));
    QCOMPARE(todayNote, QStringList{"No runs of this day yet."});
    QVERIFY2(!raceOffered, "Race offered with no run to race");
    QCOMPARE(rows, (QStringList{"1 Ann 900", "2 Me 800 bold"}));
    QCOMPARE(racedDay, DayNumber({2025, 3, 14}));
    QVERIFY2(raced == replay, "the run's replay was not the one raced");
    QCOMPARE(table.Requests.last().Line(), QByteArray("GET /api/runs/12.kxr"));
  }

  // The window's Race: the World Table's run of 2025-03-14 is raced as the
  // ghost of that day's challenge, which ends in its own box as any does.
  void worldTableRaceStartsTheDaysChallengeWithTheRunAsGhost() {
    const QString me = LoadOrMakePlayerKey().Key->Public();
    const QByteArray replay = ReadAll(KESTRIX_REPLAYS "/race-2025-03-14.kxr");
    TFakeTable table;
    table.Answer = [&](const QByteArray& line) { return DayTableAnswer(line, me, replay); };
    TMainWindow w(File, false);
    w.show();
    w.SetWorld(table.Url());
    const int32_t march14 = DayNumber({2025, 3, 14});
    WhenOpen<QDialog>(&w, [&](QDialog* d) {
      auto* tabs = d->findChild<QTabWidget*>();
      QVERIFY(tabs);
      tabs->setCurrentIndex(1);
      auto* day = d->findChild<QComboBox*>();
      day->setCurrentIndex(day->findData(march14));
      for (auto* t : d->findChildren<QTableWidget*>())
        if (t->isVisible()) t->selectRow(1);  // the player's own, run 12
      for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == "&Race") b->click();
    });
    int32_t racedDay = NoChallenge;
    bool withGhost = false, ended = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &w, [&] {
      if (w.Form1.Running && w.Form1.ChallengeDay != NoChallenge) {
        racedDay = w.Form1.ChallengeDay;
        withGhost = w.Form1.Ghost() != nullptr;
      }
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ended = box->text().startsWith("Daily Challenge 2025-03-14");
        box->reject();
      }
    });
    look.start(20);
    w.Menu.WorldTable1->trigger();  // no key: the race ends on its own
    QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
    QCOMPARE(racedDay, march14);
    QVERIFY2(withGhost, "the day was raced without its ghost");
  }

  // A replay watched in the window: marked in the caption, its status in the
  // menu bar's corner, of the menu only Stop Replay and the Replay menu in
  // reach; keys that are not the viewer's (Shift, F5, X) leave it playing, a
  // speed item sets the player's speed, Esc ends it; and the game it came in
  // on finds its own world, frame buffer and random numbers again. (That the
  // watched game leaves the table alone and asks no name is the player's
  // own, with no store of its: core's ThePlayerNeverOpensADialogNorTouchesTheTable.)
  void watchingAReplay() {
    std::vector<uint8_t> bytes;
    QCOMPARE(ReadReplayFile(KESTRIX_REPLAYS "/entered.kxr", bytes), std::string());
    TMainWindow w(File, false);
    w.show();
    const TFrameBuffer* frame = w.Form1.FrameBuffer.get();
    TRandom random = w.Form1.Rng;
    const int32_t firstBlockX = w.Form1.Blocks[1].X, lastBlockZ = w.Form1.Blocks[50].Z;
    QString caption, status, hint;
    bool stopInReach = false, newGameInReach = true, aboutInReach = true, speedChecked = false;
    bool playedOn = false;
    // Held long enough for the player's next look at the keyboard; P among
    // them shows that it looked.
    const auto keys = {Qt::Key_Shift, Qt::Key_F5, Qt::Key_X, Qt::Key_Alt, Qt::Key_P};
    QTimer::singleShot(300, &w, [&] {
      caption = w.windowTitle();
      stopInReach = w.Menu.StopReplay1->isEnabled() && w.menuBar()->actions()[0]->isEnabled();
      newGameInReach = w.Menu.NewGame1->isEnabled();
      aboutInReach = w.Menu.About1->isEnabled();
      for (Qt::Key key : keys) QTest::keyPress(&w, key);
      w.Menu.ReplaySpeeds[3]->trigger();
    });
    QTimer::singleShot(500, &w, [&] {
      for (Qt::Key key : keys) QTest::keyRelease(&w, key);
    });
    QTimer::singleShot(900, &w, [&] {
      playedOn = w.Replays.Watching();
      status = w.Replays.StatusLine().text();
      hint = w.Replays.StatusLine().toolTip();
      speedChecked = w.Menu.ReplaySpeeds[3]->isChecked();
      QTest::keyPress(&w, Qt::Key_Escape);
    });
    QElapsedTimer t;
    t.start();
    w.Replays.Watch(bytes);
    QTest::keyRelease(&w, Qt::Key_Escape);
    QVERIFY2(t.elapsed() < 10000, "the key ended the watching, not the game's end");
    QVERIFY2(playedOn, "a key that is not the viewer's ended the watching");
    QCOMPARE(caption, QString("Kestrix - Replay"));
    QVERIFY(stopInReach);
    QVERIFY(!newGameInReach && !aboutInReach);
    QVERIFY2(status.startsWith("Ann   score "), qPrintable(status));
    QVERIFY2(status.contains("   second ") && status.endsWith("   4x   paused"), qPrintable(status));
    QVERIFY2(hint.startsWith("Esc ends"), qPrintable(hint));
    QVERIFY(speedChecked);
    QCOMPARE(w.windowTitle(), QString("Kestrix"));
    QVERIFY(w.Menu.NewGame1->isEnabled() && w.Menu.About1->isEnabled());
    QVERIFY(!w.Menu.StopReplay1->isEnabled() && !w.Menu.ReplaySpeeds[1]->isEnabled());
    QVERIFY(!w.Replays.StatusLine().isVisible());
    QCOMPARE(w.Form1.FrameBuffer.get(), frame);
    TRandom after = w.Form1.Rng;
    QCOMPARE(after.Random(1 << 30), random.Random(1 << 30));
    QCOMPARE(w.Form1.Blocks[1].X, firstBlockX);
    QCOMPARE(w.Form1.Blocks[50].Z, lastBlockZ);
  }

  // File "Stop Replay" ends the watching, as Esc does; the speed set by the
  // player's key shows checked in the Replay menu.
  void stopReplayFromTheMenu() {
    std::vector<uint8_t> bytes;
    QCOMPARE(ReadReplayFile(KESTRIX_REPLAYS "/entered.kxr", bytes), std::string());
    TMainWindow w(File, false);
    w.show();
    bool checked = false;
    QTimer::singleShot(300, &w, [&] { QTest::keyPress(&w, Qt::Key_5); });
    QTimer::singleShot(500, &w, [&] { QTest::keyRelease(&w, Qt::Key_5); });
    QTimer::singleShot(800, &w, [&] {
      checked = w.Menu.ReplaySpeeds[4]->isChecked();
      w.Menu.StopReplay1->trigger();
    });
    QElapsedTimer t;
    t.start();
    w.Replays.Watch(bytes);
    QVERIFY2(t.elapsed() < 10000, "Stop Replay ended the watching, not the game's end");
    QVERIFY(checked);
  }
};

QTEST_MAIN(GuiTest)
#include "test_gui.moc"
