#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>

#include "trawlmere_common.h"
#include "trawlmere_kernel.h"

namespace {

// Self-pipe: the signal handler writes one byte to the write end, the event
// loop watches the read end.
int s_signalPipe[2] = {-1, -1};

void createSignalPipe()
{
  if (::pipe(s_signalPipe) != 0) {
    s_signalPipe[0] = s_signalPipe[1] = -1;
    return;
  }

  for (const int fd : s_signalPipe) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// Runs on the event-loop thread once a stopping signal was recorded: removes
// the kernel's own row and ends the process with the signal's number, without
// running the kernel object's destructor.
void stopOnPendingSignal()
{
  const int signum = trawlmere_kernel::s_pendingSignal;

  if (signum == 0)
    return;

  trawlmere_common::removeKernelCommand(trawlmere_kernel::s_processId);
  ::_exit(signum);
}

// Receives the wake-ups of the signal handler on the event-loop thread.
class signal_receiver : public QObject
{
  Q_OBJECT

 public:
  explicit signal_receiver(QObject *parent) : QObject(parent) {}

 public slots:
  void slotSignalPending(void) { stopOnPendingSignal(); }
};

// The kernel opens no window: it uses the offscreen platform unless one is
// chosen explicitly, so that it runs without a display and goes on when the
// desktop's display goes away.
void selectPlatform()
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace

extern "C" void signal_handler(int signum)
{
  switch (signum) {
    case SIGINT:
    case SIGTERM: {
      if (trawlmere_kernel::s_pendingSignal == 0)
        trawlmere_kernel::s_pendingSignal = signum;

      const int savedErrno = errno;

      if (s_signalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
      }
      errno = savedErrno;
      break;
    }
    default:
      ::_exit(signum);
  }
}

int main(int argc, char *argv[])
{
  createSignalPipe();
  for (const int signum : {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM})
    std::signal(signum, signal_handler);

  ::setenv("TZ", ":UTC", 1);
  ::tzset();
  selectPlatform();

  int status = 1;

  {
    QApplication application(argc, argv);

    trawlmere_kernel::s_processId = QCoreApplication::applicationPid();

    if (trawlmere_common::kernelCommandExists())
      return 1;

    // The same names, version and settings file as the GUI.
    trawlmere_common::setUpApplication();

    // A signal that came before this point has left a byte in the pipe, so
    // the notifier fires as soon as events are processed. Without a pipe, a
    // short timer looks for the signal instead.
    auto *receiver = new signal_receiver(&application);

    if (s_signalPipe[0] >= 0) {
      auto *notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, receiver);

      QObject::connect(notifier, SIGNAL(activated(int)), receiver, SLOT(slotSignalPending(void)));
    } else {
      auto *poll = new QTimer(receiver);

      QObject::connect(poll, SIGNAL(timeout(void)), receiver, SLOT(slotSignalPending(void)));
      poll->start(100);
    }

    static const int kernelLine = __LINE__ + 3;

    try {
      new trawlmere_kernel();
      status = QApplication::exec();
    } catch (const std::bad_alloc &) {
      std::cerr << QObject::tr("Memory allocation error at line ").toStdString() << kernelLine
                << QObject::tr(", file ").toStdString() << __FILE__ << "." << std::endl;
      status = 1;
    }
  }

  return status;
}

#include "trawlmere-kernel-main.moc"
