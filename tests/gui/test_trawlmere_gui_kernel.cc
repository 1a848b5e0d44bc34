/*
 * Qt Test cases for the trawlmere main window's kernel controls and proxy form. Each test gets a
 * fresh test home and scratch directory from init, builds a quiet GUI, then drives it through
 * widget setters, direct slot calls or simulated clicks. The checks cover field colours and the
 * status-bar icon, the registered kernel process id and which processes are signalled, the
 * settings file, the credential store and the message boxes recorded by trawlmere_message_box.
 * Storage write failures are switched on with trawlmere_storage::setWritesFailForLackOfSpace, and
 * cleanup always switches them off again.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include <unistd.h>

#include "trawlmere_common.h"
#include "trawlmere_common_internal.h"
#include "trawlmere_gui.h"
#include "trawlmere_kernel.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_credential_store.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_process.h"
#include "trawlmere_test_window.h"

namespace {

// Expected Base colours in highlight: green for a usable kernel path or a positive pid, coral for
// anything else.
const QColor LIGHT_GREEN(144, 238, 144);
const QColor LIGHT_CORAL(240, 128, 128);

// A stand-in kernel: a shell script that records how it was started (its
// argument count, working directory, TRAWLMERE_HOME and arguments) in
// "record" next to itself.
const char RECORDER[] =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "{ echo \"$#\"; pwd -P; echo \"$TRAWLMERE_HOME\"; for a in \"$@\"; do echo \"$a\"; done; }"
    " > \"$dir/record.part\"\n"
    "mv \"$dir/record.part\" \"$dir/record\"\n";

// Creates any missing parent directories, writes the content and sets owner-only permissions. It
// returns the path, or an empty string when the directory or file cannot be made, so callers can
// detect failure with an isEmpty check; a short write is not detected.
QString writeFile(const QString &path, const QByteArray &content, bool executable)
{
  QFile file(path);

  // mkpath creates nested directories such as "dir with blanks" from activate before the file is
  // opened.
  if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
    return QString();
  file.write(content);
  // setPermissions replaces every permission bit, so ExeOwner alone decides whether highlight
  // treats the file as executable.
  file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                 : QFile::ReadOwner | QFile::WriteOwner);
  return path;
}

// Returns an empty list when the file cannot be opened. Because every line the recorder writes
// ends in a newline, the split leaves one trailing empty element, so a record of zero arguments
// has four elements.
QStringList readLines(const QString &path)
{
  QFile file(path);

  if (!file.open(QIODevice::ReadOnly))
    return QStringList();
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// The proxy widgets of the main form, by their object names.
struct proxy_form
{
  // Looks each widget up once by object name; the pointers belong to the GUI and must not be used
  // after it is destroyed.
  explicit proxy_form(const trawlmere_gui *gui)
      : proxy_information(child<QGroupBox>(gui, "proxy_information")),
        proxy_address(child<QLineEdit>(gui, "proxy_address")),
        proxy_port(child<QSpinBox>(gui, "proxy_port")),
        proxy_type(child<QComboBox>(gui, "proxy_type")),
        proxy_user(child<QLineEdit>(gui, "proxy_user")),
        proxy_password(child<QLineEdit>(gui, "proxy_password")),
        save_proxy_information(child<QPushButton>(gui, "save_proxy_information"))
  {
  }

  template <typename T>
  static T *child(const trawlmere_gui *gui, const char *name)
  {
    return trawlmere_test_main_child<T>(gui, QLatin1String(name));
  }

  QGroupBox *proxy_information;
  QLineEdit *proxy_address;
  QSpinBox *proxy_port;
  QComboBox *proxy_type;
  QLineEdit *proxy_user;
  QLineEdit *proxy_password;
  QPushButton *save_proxy_information;
};

// Renders the icon at 16x16 in the given mode and state and converts it to ARGB32, so two icons
// compare pixel by pixel whatever format their sources use.
QImage imageOf(const QIcon &icon, QIcon::Mode mode, QIcon::State state)
{
  return icon.pixmap(16, 16, mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

class test_trawlmere_gui_kernel : public QObject
{
  Q_OBJECT

 private:
  // Per-test home; activate expects its path in the kernel's TRAWLMERE_HOME, and the proxy tests
  // read its settingsPath as raw text.
  std::unique_ptr<trawlmere_test_home> m_home;
  // Scratch directory for kernel scripts and their record files; it is deleted in cleanup.
  std::unique_ptr<QTemporaryDir> m_files;

  // Each helper searches the main window again on every call rather than caching the widget.
  static QLineEdit *kernelPath(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QLineEdit>(gui.get(), QStringLiteral("kernel_path"));
  }
  static QLineEdit *kernelPid(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QLineEdit>(gui.get(), QStringLiteral("kernel_pid"));
  }
  static QCheckBox *monitor(const trawlmere_test_gui_ptr &gui)
  {
    return trawlmere_test_main_child<QCheckBox>(gui.get(), QStringLiteral("monitor_kernel"));
  }
  static QPushButton *button(const trawlmere_test_gui_ptr &gui, const char *name)
  {
    return trawlmere_test_main_child<QPushButton>(gui.get(), QLatin1String(name));
  }
  // The kernel tool button of the status bar.
  static QToolButton *toolButton(const trawlmere_test_gui_ptr &gui)
  {
    // Uses trawlmere_test_child instead of the main-form lookup, because this button sits in the
    // status bar.
    return trawlmere_test_child<QToolButton>(gui.get(), QStringLiteral("kernel"));
  }

  QString filePath(const QString &name) const { return m_files->filePath(name); }

 private slots:
  // Resources, names and settings store are set by init for each test.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // If either directory is invalid, QVERIFY returns before trawlmere_test_prepare_application, so
  // the test fails without a prepared application.
  void init()
  {
    m_home.reset(new trawlmere_test_home());
    m_files.reset(new QTemporaryDir());
    QVERIFY(m_home->isValid());
    QVERIFY(m_files->isValid());
    trawlmere_test_prepare_application(m_home->path());
  }

  void cleanup()
  {
    // Cleared first, because a test that fails between switching failures on and off returns early
    // and would otherwise leave writes failing for the next test.
    trawlmere_storage::setWritesFailForLackOfSpace(false);
    m_files.reset();
    m_home.reset();
  }

  // The path turns green only for a non-empty regular file with execute permission. The pid turns
  // green only for a positive number; "", "0", "abc" and "-3" all count as offline.
  void highlight_data()
  {
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<bool>("pathGreen");
    QTest::addColumn<bool>("online");

    QTest::newRow("no path, empty pid") << "none"
                                        << "" << false << false;
    QTest::newRow("missing file, pid 0") << "missing"
                                         << "0" << false << false;
    QTest::newRow("empty executable file, pid abc") << "empty"
                                                    << "abc" << false << false;
    QTest::newRow("file without execute permission, pid 4711") << "not executable"
                                                               << "4711" << false << true;
    QTest::newRow("executable file, pid 4711") << "executable"
                                               << "4711" << true << true;
    QTest::newRow("executable file, pid -3") << "executable"
                                             << "-3" << true << false;
    QTest::newRow("directory, pid 4711") << "directory"
                                         << "4711" << false << true;
  }

  void highlight()
  {
    QFETCH(QString, kernel);
    QFETCH(QString, pid);
    QFETCH(bool, pathGreen);
    QFETCH(bool, online);

    QString path;

    // The "none" row matches no branch, so the path stays empty.
    if (kernel == QLatin1String("missing"))
      path = filePath(QStringLiteral("no such kernel"));
    else if (kernel == QLatin1String("empty"))
      path = writeFile(filePath(QStringLiteral("empty kernel")), QByteArray(), true);
    else if (kernel == QLatin1String("not executable"))
      path = writeFile(filePath(QStringLiteral("kernel")), RECORDER, false);
    else if (kernel == QLatin1String("executable"))
      path = writeFile(filePath(QStringLiteral("kernel")), RECORDER, true);
    else if (kernel == QLatin1String("directory"))
      path = m_files->path();

    auto gui = trawlmere_test_make_quiet_gui();

    kernelPath(gui)->setText(path);
    kernelPid(gui)->setText(pid);
    // Calls the highlight timer's slot directly, so the test does not wait for the timer to fire.
    trawlmere_test_invoke(gui.get(), "slotHighlightTimeout");

    const QPalette &pathPalette = kernelPath(gui)->palette();
    const QPalette &pidPalette = kernelPid(gui)->palette();

    // All three colour groups must carry the colour, so the highlight does not depend on whether
    // the window is focused or enabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      QCOMPARE(pathPalette.color(group, QPalette::Base), pathGreen ? LIGHT_GREEN : LIGHT_CORAL);
      QCOMPARE(pidPalette.color(group, QPalette::Base), online ? LIGHT_GREEN : LIGHT_CORAL);
    }
    // Only Base is changed; the text colour must stay the application's.
    QCOMPARE(pathPalette.color(QPalette::Text), QApplication::palette().color(QPalette::Text));

    // Online means the button's normal icon equals this set's On state; offline means it equals
    // the set's Disabled rendering.
    const QIcon set(QStringLiteral(":/nuvola/online.png"));

    if (online) {
      QCOMPARE(toolButton(gui)->toolTip(),
               QStringLiteral("The trawlmere kernel is online. Its process identifier is %1. "
                              "You may deactivate the kernel by pressing this tool button.")
                   .arg(pid));
      QCOMPARE(imageOf(toolButton(gui)->icon(), QIcon::Normal, QIcon::Off),
               imageOf(set, QIcon::Normal, QIcon::On));
    } else {
      QCOMPARE(toolButton(gui)->toolTip(),
               QStringLiteral("The trawlmere kernel is offline. "
                              "You may activate the kernel by pressing this tool button."));
      QCOMPARE(imageOf(toolButton(gui)->icon(), QIcon::Normal, QIcon::Off),
               imageOf(set, QIcon::Disabled, QIcon::Off));
    }
  }

  // The icon-set key is stored before the GUI is built, and with only pid 12 entered the online
  // icon must come from the ":/vibrancy/" resources.
  void highlightFollowsIconSet()
  {
    QSettings().setValue(trawlmere_names::ICON_SET_KEY, QStringLiteral("vibrancy"));

    auto gui = trawlmere_test_make_quiet_gui();

    kernelPid(gui)->setText(QStringLiteral("12"));
    trawlmere_test_invoke(gui.get(), "slotHighlightTimeout");
    QCOMPARE(imageOf(toolButton(gui)->icon(), QIcon::Normal, QIcon::Off),
             imageOf(QIcon(QStringLiteral(":/vibrancy/online.png")), QIcon::Normal, QIcon::On));
  }

  // Only a pid equal to the registered 4711 counts as a running kernel to stop; every other entry
  // makes the button start the kernel instead.
  void toolButton_data()
  {
    QTest::addColumn<QString>("pid");
    QTest::addColumn<bool>("stops");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("not a number") << "abc" << false;
    QTest::newRow("negative") << "-5" << false;
    QTest::newRow("4711") << "4711" << true;
  }

  void toolButton()
  {
    QFETCH(QString, pid);
    QFETCH(bool, stops);

    const QString recorder = writeFile(filePath(QStringLiteral("kernel")), RECORDER, true);
    auto gui = trawlmere_test_make_quiet_gui();

    // Registered before the click, so both branches can show whether the registration was dropped
    // or kept.
    trawlmere_common::registerRovingKernel(4711);
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(4711));
    monitor(gui)->setChecked(true);
    kernelPath(gui)->setText(recorder);
    kernelPid(gui)->setText(pid);
    QTest::mouseClick(toolButton(gui), Qt::LeftButton);

    if (stops) {
      QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
      QVERIFY(!monitor(gui)->isChecked());
      // Gives a recorder that might have been launched time to write its record, so a missing
      // record shows that no kernel was started.
      QTest::qWait(300);
      QVERIFY(!QFileInfo::exists(filePath(QStringLiteral("record"))));
    } else {
      // The recorder writes record.part and then renames it, so once record exists its content is
      // complete.
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(filePath(QStringLiteral("record"))), 5000);
      QCOMPARE(trawlmere_common::kernelProcessId(), qint64(4711));
      QVERIFY(monitor(gui)->isChecked());
    }
  }

  // Directory and program names with blanks, quotes and a trailing "-v" check that the kernel path
  // is launched as one program name and is not split into arguments.
  void activate_data()
  {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("program");

    QTest::newRow("blanks") << "dir with blanks"
                            << "trawlmere kernel";
    QTest::newRow("quotes and blanks") << "it's \"quoted\""
                                       << "kernel \"x\" -v";
  }

  // The recorder's record shows how the GUI starts the kernel: with no arguments, in the GUI's
  // current directory and with TRAWLMERE_HOME set to the test home.
  void activate()
  {
    QFETCH(QString, directory);
    QFETCH(QString, program);

    const QString recorder =
        writeFile(filePath(directory + QLatin1Char('/') + program), RECORDER, true);
    const QString record = filePath(directory + QStringLiteral("/record"));
    QTemporaryDir workingDirectory;
    const QString previousDirectory = QDir::currentPath();

    QVERIFY(!recorder.isEmpty());
    QVERIFY(workingDirectory.isValid());
    // The current directory is changed before the GUI is created, so the started kernel inherits
    // the temporary directory.
    QVERIFY(QDir::setCurrent(workingDirectory.path()));

    auto gui = trawlmere_test_make_quiet_gui();

    kernelPath(gui)->setText(recorder);
    QTest::mouseClick(button(gui, "activate_kernel"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 5000);
    // The previous directory is restored once the record exists; workingDirectory removes itself
    // when the test ends.
    QDir::setCurrent(previousDirectory);

    const QStringList lines = readLines(record);

    // On failure the message shows the record's lines joined by '|'.
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.at(0), QStringLiteral("0"));
    // Compared with the canonical path because pwd -P resolves symbolic links, for example in a
    // temporary directory under a linked /tmp.
    QCOMPARE(lines.at(1), QDir(workingDirectory.path()).canonicalPath());
    QCOMPARE(lines.at(2), m_home->path());
  }

  void deactivate_data()
  {
    QTest::addColumn<bool>("monitorChecked");
    QTest::addColumn<bool>("registered");

    QTest::newRow("monitored kernel") << true << true;
    QTest::newRow("kernel, no monitor") << false << true;
    QTest::newRow("monitor, no kernel") << true << false;
  }

  // After Deactivate the monitor box is unchecked, nothing is registered and the monitor setting
  // is false in every row. The toggled handler also checks the order of steps: when the box is
  // unchecked, the setting already reads false while the kernel is still registered.
  void deactivate()
  {
    QFETCH(bool, monitorChecked);
    QFETCH(bool, registered);

    auto gui = trawlmere_test_make_quiet_gui();

    monitor(gui)->setChecked(monitorChecked);
    if (registered)
      trawlmere_common::registerRovingKernel(4711);

    // What is stored and registered at the moment the box is unchecked.
    bool storedAtUncheck = true;
    // -1 stays when toggled(false) never fires, as in the row where the box starts unchecked.
    qint64 registeredAtUncheck = -1;

    connect(monitor(gui), &QCheckBox::toggled, this, [&](bool state) {
      if (!state) {
        storedAtUncheck = QSettings().value(trawlmere_names::MONITOR_KERNEL_KEY).toBool();
        registeredAtUncheck = trawlmere_common::kernelProcessId();
      }
    });

    QTest::mouseClick(button(gui, "deactivate_kernel"), Qt::LeftButton);

    QVERIFY(!monitor(gui)->isChecked());
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
    QCOMPARE(QSettings().value(trawlmere_names::MONITOR_KERNEL_KEY).toBool(), false);
    if (monitorChecked) {
      QCOMPARE(storedAtUncheck, false);
      QCOMPARE(registeredAtUncheck, registered ? qint64(4711) : qint64(0));
    } else {
      QCOMPARE(registeredAtUncheck, qint64(-1));
    }
  }

  // With the row undeletable (writes fail for lack of space) Deactivate
  // stops the registered kernel itself, which then removes its own row.
  void deactivateStopsKernelWhoseRowStays()
  {
    // Uses the real kernel program; it registers itself, and the test waits for that registration
    // before going on.
    auto gui = trawlmere_test_make_quiet_gui();
    QProcess kernel;

    // The kernel's error output reaches the test log and its standard output is discarded.
    kernel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kernel.setStandardOutputFile(QProcess::nullDevice());
    kernel.start(QStringLiteral(TRAWLMERE_KERNEL_PATH), QStringList());
    QVERIFY(kernel.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(trawlmere_common::kernelProcessId(), kernel.processId(), 5000);
    monitor(gui)->setChecked(true);

    // A message box would be answered and recorded.
    trawlmere_message_box::setNextAnswer(QMessageBox::Ok);
    // Switched on only after the kernel has registered, so the kernel's own registration succeeded
    // and only the GUI's removal of the row fails.
    trawlmere_storage::setWritesFailForLackOfSpace(true);
    QTest::mouseClick(button(gui, "deactivate_kernel"), Qt::LeftButton);
    QVERIFY(kernel.waitForFinished(5000));
    trawlmere_storage::setWritesFailForLackOfSpace(false);

    // A normal exit with code SIGTERM shows that the kernel caught the signal and ended itself,
    // removing its row, with no error box shown.
    QCOMPARE(kernel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kernel.exitCode(), SIGTERM);
    QCOMPARE(trawlmere_common::kernelProcessId(), qint64(0));
    QVERIFY(!monitor(gui)->isChecked());
    QCOMPARE(trawlmere_message_box::askedBoxes().size(), 0);
  }

  // When neither the row can be deleted nor the registered process is a
  // kernel of this user, nothing is signalled and the user is told.
  void deactivateReportsWhenNothingStops_data()
  {
    QTest::addColumn<QString>("registered");

    QTest::newRow("this very process") << "self";
    QTest::newRow("another program") << "sleep";
    QTest::newRow("a process that ended") << "ended";
    if (::getuid() == 0)
      QTest::newRow("another user's trawlmere-kernel") << "other user";
  }

  void deactivateReportsWhenNothingStops()
  {
    QFETCH(QString, registered);

    QProcess process;
    // The "self" row keeps the test process's own pid.
    qint64 pid = QCoreApplication::applicationPid();

    process.setStandardOutputFile(QProcess::nullDevice());
    if (registered == QLatin1String("sleep")) {
      // sleep keeps running for 30 seconds; QProcess kills it when the test ends.
      process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    } else if (registered == QLatin1String("ended")) {
      // true exits at once, and waiting for it to finish makes the registered pid that of an ended
      // process.
      process.start(QStringLiteral("true"), QStringList());
    } else if (registered == QLatin1String("other user")) {
      // A program named like the kernel, run as nobody.
      const QString standIn = filePath(trawlmere_names::KERNEL_PROGRAM);

      // A copy of sleep under the kernel's program name, so the name matches but the owner does
      // not.
      QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), standIn));
      // The scratch directory must be searchable by others, or nobody could not execute the copy.
      QVERIFY(QFile::setPermissions(m_files->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
      QVERIFY(QFile::setPermissions(
          standIn, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
      process.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                     QStringLiteral("--clear-groups"), standIn, QStringLiteral("30")});
    }
    if (registered != QLatin1String("self")) {
      QVERIFY(process.waitForStarted(5000));
      pid = process.processId();
    }
    if (registered == QLatin1String("ended"))
      QVERIFY(process.waitForFinished(5000));
    // Waits until /proc shows the kernel name as the executable, because until setpriv has
    // executed the copy the pid still belongs to setpriv.
    if (registered == QLatin1String("other user"))
      QTRY_COMPARE_WITH_TIMEOUT(
          QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))).fileName(),
          trawlmere_names::KERNEL_PROGRAM, 5000);

    auto gui = trawlmere_test_make_quiet_gui();

    // Registered while writes still work, so only the GUI's removal of the row fails.
    trawlmere_common::registerRovingKernel(pid);
    trawlmere_storage::setWritesFailForLackOfSpace(true);
    trawlmere_message_box::setNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(button(gui, "deactivate_kernel"), Qt::LeftButton);
    trawlmere_storage::setWritesFailForLackOfSpace(false);

    const auto boxes = trawlmere_message_box::askedBoxes();

    // Exactly one warning box, parented to the main window, must name both the storage error and
    // the pid.
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(boxes.at(0).parent, static_cast<QWidget *>(gui.get()));
    QCOMPARE(boxes.at(0).title, QStringLiteral("trawlmere: Error"));

    const QString text = boxes.at(0).text;

    QVERIFY2(text.contains(QStringLiteral("database or disk is full")), qPrintable(text));
    QVERIFY2(text.contains(QString::number(pid)), qPrintable(text));
    QCOMPARE(trawlmere_common::kernelProcessId(), pid);
    // A still-running process must survive the click, shown by waiting 200 ms and checking it
    // again; an ended process cannot be checked this way.
    if (registered != QLatin1String("ended")) {
      QTest::qWait(200);
      QVERIFY(trawlmere_test_is_running(pid));
    }
  }

  // Return saves the path exactly as typed, with its surrounding blanks, and selects the whole
  // text; setting the text alone stores nothing.
  void saveKernelPathOnReturn()
  {
    auto gui = trawlmere_test_make_quiet_gui();
    const QString path = QStringLiteral("  /opt/trawl mere/kernel  ");

    kernelPath(gui)->setText(path);
    QVERIFY(!QSettings().contains(trawlmere_names::KERNEL_PATH_KEY));
    QTest::keyClick(kernelPath(gui), Qt::Key_Return);
    QCOMPARE(QSettings().value(trawlmere_names::KERNEL_PATH_KEY).toString(), path);
    QCOMPARE(kernelPath(gui)->selectedText(), path);
  }

  void selectKernelPath_data()
  {
    QTest::addColumn<bool>("accept");

    QTest::newRow("file chosen") << true;
    QTest::newRow("cancelled") << false;
  }

  // The stored path is loaded into the field at start-up. The file dialog is answered from inside
  // its own event loop, and its title, button label, directory and file mode are recorded for the
  // checks below.
  void selectKernelPath()
  {
    QFETCH(bool, accept);

    const QString chosen = writeFile(filePath(QStringLiteral("chosen kernel")), RECORDER, true);
    const QString previous = QStringLiteral("/previous/kernel");

    QSettings().setValue(trawlmere_names::KERNEL_PATH_KEY, previous);

    auto gui = trawlmere_test_make_quiet_gui();
    QString title;
    QString acceptLabel;
    QString directory;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;

    QCOMPARE(kernelPath(gui)->text(), previous);

    // seen is dereferenced after the click to confirm that a file dialog was actually shown.
    auto seen = trawlmere_test_answer<QFileDialog>([&](QFileDialog *dialog) {
      title = dialog->windowTitle();
      acceptLabel = dialog->labelText(QFileDialog::Accept);
      directory = dialog->directory().absolutePath();
      mode = dialog->fileMode();
      // Answer from inside the dialog's own event loop, typing the path
      // into the file name field as a user would.
      QTimer::singleShot(100, dialog, [dialog, accept, chosen]() {
        auto name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));

        // If the file name field is not found, the dialog is rejected, so an accept row would then
        // see the previous path.
        if (accept && name) {
          name->setText(chosen);
          static_cast<QDialog *>(dialog)->accept();
        } else {
          dialog->reject();
        }
      });
    });

    QTest::mouseClick(button(gui, "select_kernel_path"), Qt::LeftButton);
    QVERIFY(*seen);
    QCOMPARE(title, QStringLiteral("trawlmere: Select Kernel Path"));
    QCOMPARE(acceptLabel, QStringLiteral("&Select"));
    // The dialog opens in the home directory even though a previous path is stored.
    QCOMPARE(directory, QDir::homePath());
    QCOMPARE(mode, QFileDialog::ExistingFile);

    // A cancelled dialog leaves both the field and the stored setting at the previous path.
    const QString expected = accept ? chosen : previous;

    QCOMPARE(kernelPath(gui)->text(), expected);
    QCOMPARE(QSettings().value(trawlmere_names::KERNEL_PATH_KEY).toString(), expected);
  }

  // type is the combo box index and proxyType the QNetworkProxy type expected from it: index 0
  // gives HTTP and index 1 gives SOCKS5. plainBefore seeds an old plain-text password in the
  // settings.
  void saveProxy_data()
  {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("plainBefore");
    QTest::addColumn<int>("proxyType");

    QTest::newRow("HTTP, blanks around every field")
        << "  proxy.test  " << 3128 << 0 << " bob "
        << " s e c r e t " << false << int(QNetworkProxy::HttpProxy);
    QTest::newRow("SOCKS5 over a plain password")
        << "127.0.0.1" << 1080 << 1 << "alice"
        << "new secret" << true << int(QNetworkProxy::Socks5Proxy);
    QTest::newRow("empty fields") << "" << 1 << 0 << ""
                                  << "" << true << int(QNetworkProxy::HttpProxy);
  }

  // Saving trims only the address; the user and the password keep their blanks. The password goes
  // only to the credential store, and any old plain-text copy is removed from the settings file.
  void saveProxy()
  {
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(int, type);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, plainBefore);
    QFETCH(int, proxyType);

    if (!trawlmere_test_credential_store_works())
      QSKIP("no credential store is reachable");

    if (plainBefore)
      QSettings().setValue(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("old plain"));

    auto gui = trawlmere_test_make_quiet_gui();
    const proxy_form ui(gui.get());

    ui.proxy_information->setChecked(true);
    ui.proxy_address->setText(address);
    ui.proxy_port->setValue(port);
    ui.proxy_type->setCurrentIndex(type);
    ui.proxy_user->setText(user);
    ui.proxy_password->setText(password);
    QTest::mouseClick(ui.save_proxy_information, Qt::LeftButton);

    // The click returns at once; the store's answer arrives later, and Save
    // waits for it.
    QVERIFY(!ui.save_proxy_information->isEnabled());
    QCOMPARE(gui->statusBar()->currentMessage(),
             QStringLiteral("Storing the proxy password in the credential store..."));
    QTRY_VERIFY_WITH_TIMEOUT(ui.save_proxy_information->isEnabled(), 10000);
    QCOMPARE(gui->statusBar()->currentMessage(), QStringLiteral("The proxy settings were saved."));

    {
      const QSettings ini;

      QCOMPARE(ini.value(trawlmere_names::PROXY_ADDRESS_KEY).toString(), address.trimmed());
      QCOMPARE(ini.value(trawlmere_names::PROXY_PORT_KEY).toInt(), port);
      QCOMPARE(ini.value(trawlmere_names::PROXY_TYPE_KEY).toInt(), type);
      QCOMPARE(ini.value(trawlmere_names::PROXY_USER_KEY).toString(), user);
      QVERIFY(!ini.contains(trawlmere_names::PROXY_PASSWORD_KEY));
    }

    QFile file(m_home->settingsPath());

    QVERIFY(file.open(QIODevice::ReadOnly));

    const QByteArray text = file.readAll();

    QVERIFY(!text.contains("old plain"));
    // Skipped for blank passwords, because the file would always contain an empty or
    // whitespace-only byte string.
    if (!password.trimmed().isEmpty())
      QVERIFY(!text.contains(password.toUtf8()));

    QCOMPARE(trawlmere_proxy_password::read(), password);

    // The kernel's reading of the same settings.
    const QNetworkProxy proxy = proxyFromSettings();

    QCOMPARE(int(proxy.type()), proxyType);
    QCOMPARE(proxy.hostName(), address.trimmed());
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);

    // Removes the stored password so later tests start without one.
    trawlmere_proxy_password::remove();
  }

  // Unchecking the proxy box resets the form (port 1, type index 0). It deletes every proxy key
  // and the stored password but keeps the kernel path, and checking the box again stores nothing.
  void uncheckProxy()
  {
    if (!trawlmere_test_credential_store_works())
      QSKIP("no credential store is reachable");

    {
      QSettings ini;

      ini.setValue(trawlmere_names::PROXY_ADDRESS_KEY, QStringLiteral("proxy.test"));
      ini.setValue(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("plain"));
      ini.setValue(trawlmere_names::PROXY_PORT_KEY, 8080);
      ini.setValue(trawlmere_names::PROXY_TYPE_KEY, 1);
      ini.setValue(trawlmere_names::PROXY_USER_KEY, QStringLiteral("bob"));
      ini.setValue(trawlmere_names::KERNEL_PATH_KEY, QStringLiteral("/k"));
    }
    QVERIFY(trawlmere_proxy_password::write(QStringLiteral("stored")));

    auto gui = trawlmere_test_make_quiet_gui();
    const proxy_form ui(gui.get());

    QVERIFY(ui.proxy_information->isChecked());
    // At start-up the form shows the password from the credential store, not the plain value in
    // the settings.
    QCOMPARE(ui.proxy_password->text(), QStringLiteral("stored"));

    ui.proxy_information->setChecked(false);

    QVERIFY(ui.proxy_address->text().isEmpty());
    QVERIFY(ui.proxy_password->text().isEmpty());
    QVERIFY(ui.proxy_user->text().isEmpty());
    QCOMPARE(ui.proxy_port->value(), 1);
    QCOMPARE(ui.proxy_type->currentIndex(), 0);

    // Reads the keys through a fresh QSettings on each call and keeps those that begin with the
    // proxy prefix.
    const auto proxyKeys = []() {
      QStringList keys;

      for (const QString &key : QSettings().allKeys())
        if (key.startsWith(trawlmere_names::PROXY_KEY_PREFIX))
          keys << key;
      return keys;
    };

    QCOMPARE(proxyKeys(), QStringList());
    QCOMPARE(QSettings().value(trawlmere_names::KERNEL_PATH_KEY).toString(), QStringLiteral("/k"));
    QCOMPARE(trawlmere_proxy_password::read(), QString());
    QCOMPARE(proxyFromSettings().type(), QNetworkProxy::NoProxy);

    // Checking the box again stores nothing until Save is pressed.
    ui.proxy_information->setChecked(true);
    QCOMPARE(proxyKeys(), QStringList());
    QVERIFY(ui.proxy_address->text().isEmpty());
  }

  // Runs as its own ctest entries, each with a keyring of its own that cannot
  // show its prompts (tests/support/trawlmere_test_keyring_session.sh): the
  // prompt to create a keyring, or to unlock the locked one, is dismissed.
  void saveWithDismissedPrompt()
  {
    const QByteArray keyring = qgetenv("TRAWLMERE_TEST_KEYRING");

    if (keyring.isEmpty())
      QSKIP("needs a keyring session of its own");
    if (keyring == "locked") {
      QDBusInterface service(QStringLiteral("org.freedesktop.secrets"),
                             QStringLiteral("/org/freedesktop/secrets"),
                             QStringLiteral("org.freedesktop.Secret.Service"));
      const QDBusReply<QDBusObjectPath> collection =
          service.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));

      QVERIFY2(collection.isValid(), qPrintable(collection.error().message()));
      // The Lock call must return a normal reply and not an error before the save is tried.
      QVERIFY(service
                  .call(QStringLiteral("Lock"),
                        QVariant::fromValue(QList<QDBusObjectPath>{collection.value()}))
                  .type() == QDBusMessage::ReplyMessage);
    }

    auto gui = trawlmere_test_make_quiet_gui();
    const proxy_form ui(gui.get());

    ui.proxy_information->setChecked(true);
    ui.proxy_address->setText(QStringLiteral("proxy.test"));
    ui.proxy_password->setText(QStringLiteral("new secret"));

    trawlmere_message_box::setNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(ui.save_proxy_information, Qt::LeftButton);
    // Allows up to 20 seconds, because the box appears only after the keyring prompt has been
    // dismissed.
    QTRY_COMPARE_WITH_TIMEOUT(trawlmere_message_box::askedBoxes().size(), 1, 20000);

    const QString text = trawlmere_message_box::askedBoxes().at(0).text;

    QCOMPARE(trawlmere_message_box::askedBoxes().at(0).title, QStringLiteral("trawlmere: Error"));
    QVERIFY2(text.contains(QStringLiteral("prompt to unlock or create its keyring was cancelled")),
             qPrintable(text));
    QCOMPARE(QSettings().value(trawlmere_names::PROXY_ADDRESS_KEY).toString(),
             QStringLiteral("proxy.test"));
    QVERIFY(!QSettings().contains(trawlmere_names::PROXY_PASSWORD_KEY));
  }

  // Runs as its own ctest entry with an unreachable session bus; skipped
  // wherever a credential store answers.
  void saveWithoutSecretService()
  {
    // Saving without any credential store shows an error and enables Save again. The other proxy
    // fields are still stored, with the address trimmed and the type at index 0, and neither the
    // old nor the new password is left in the settings file.
    if (trawlmere_test_credential_store_works())
      QSKIP("a credential store is reachable");

    QSettings().setValue(trawlmere_names::PROXY_PASSWORD_KEY, QStringLiteral("old plain"));

    auto gui = trawlmere_test_make_quiet_gui();
    const proxy_form ui(gui.get());

    ui.proxy_information->setChecked(true);
    ui.proxy_address->setText(QStringLiteral(" proxy.test "));
    ui.proxy_port->setValue(3128);
    ui.proxy_user->setText(QStringLiteral("bob"));
    ui.proxy_password->setText(QStringLiteral("new secret"));

    trawlmere_message_box::setNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(ui.save_proxy_information, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(trawlmere_message_box::askedBoxes().size(), 1, 10000);

    const QString text = trawlmere_message_box::askedBoxes().at(0).text;

    QCOMPARE(trawlmere_message_box::askedBoxes().at(0).title, QStringLiteral("trawlmere: Error"));
    QVERIFY2(text.contains(QStringLiteral("no credential store is available")), qPrintable(text));
    QVERIFY(ui.save_proxy_information->isEnabled());

    const QSettings ini;

    QCOMPARE(ini.value(trawlmere_names::PROXY_ADDRESS_KEY).toString(),
             QStringLiteral("proxy.test"));
    QCOMPARE(ini.value(trawlmere_names::PROXY_PORT_KEY).toInt(), 3128);
    QCOMPARE(ini.value(trawlmere_names::PROXY_TYPE_KEY).toInt(), 0);
    QCOMPARE(ini.value(trawlmere_names::PROXY_USER_KEY).toString(), QStringLiteral("bob"));
    QVERIFY(!ini.contains(trawlmere_names::PROXY_PASSWORD_KEY));

    QFile file(m_home->settingsPath());

    QVERIFY(file.open(QIODevice::ReadOnly));
    // Checking for "secret" covers the new password "new secret"; the ini.contains check above
    // covers removal of the old plain key.
    QVERIFY(!file.readAll().contains("secret"));
  }
};

// Generates main, which creates the application and runs every private slot as a test; the moc
// include is needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(test_trawlmere_gui_kernel)
#include "test_trawlmere_gui_kernel.moc"
