#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QPalette>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QStringList>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_kernel_process.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_proxy_password_writer.h"

namespace {

const QColor LIGHT_GREEN(144, 238, 144);
const QColor LIGHT_CORAL(240, 128, 128);

// How long the status bar says that the proxy settings were saved.
constexpr int SAVED_MESSAGE_MS = 5000;

// The kernel's process identifier as the field shows it; anything that is
// not a number counts as 0 (offline).
qint64 shownProcessId(const QLineEdit *field)
{
  return field->text().toLongLong();
}

// The application's palette with the widget's background in one solid colour.
void colourBackground(QWidget *widget, const QColor &colour)
{
  QPalette palette(QApplication::palette());

  palette.setBrush(widget->backgroundRole(), QBrush(colour, Qt::SolidPattern));
  widget->setPalette(palette);
}

}  // namespace

void trawlmere_gui::slotActivateKernel(void)
{
  const QString path(m_ui.kernel_path->text());

  if (path.isEmpty())
    return;

  // The whole path is the program; no shell or command-line splitting is
  // involved, so blanks and quotes in it are harmless. The kernel inherits
  // the working directory and environment and so finds the same home.
  QProcess::startDetached(path, QStringList());
}

void trawlmere_gui::slotDeactivateKernel(void)
{
  m_ui.monitor_kernel->setChecked(false);

  QString error;

  if (trawlmere_common::removeKernelCommand(0, &error))
    return;

  // The row stays (a full disk, a locked or damaged file), so the kernel
  // would never notice: stop the registered process itself, but only when
  // it really is a kernel of this user.
  qint64 pid = trawlmere_common::kernelProcessId();

  if (pid <= 0)
    pid = shownProcessId(m_ui.kernel_pid);
  if (pid <= 0 || trawlmere_kernel_process::terminate(pid))
    return;

  trawlmere_message_box::warning(
      this, tr("trawlmere: Error"),
      tr("The kernel could not be deactivated. Its registration could not be "
         "removed (%1), and process %2 is not a running trawlmere kernel of "
         "yours that could be stopped.")
          .arg(error)
          .arg(pid));
}

void trawlmere_gui::slotKernelToolButtonClicked(void)
{
  if (shownProcessId(m_ui.kernel_pid) > 0)
    slotDeactivateKernel();
  else
    slotActivateKernel();
}

void trawlmere_gui::slotHighlightTimeout(void)
{
  const QFileInfo kernel(m_ui.kernel_path->text());

  // A directory is "executable" (searchable) and has a size, but cannot be
  // started: only a regular file (or a link to one) counts.
  colourBackground(m_ui.kernel_path, kernel.isFile() && kernel.isExecutable() && kernel.size() > 0
                                         ? LIGHT_GREEN
                                         : LIGHT_CORAL);
  colourBackground(m_ui.kernel_pid,
                   shownProcessId(m_ui.kernel_pid) > 0 ? LIGHT_GREEN : LIGHT_CORAL);

  const QIcon icon(QStringLiteral(":/%1/online.png").arg(m_iconSet));
  QPixmap pixmap;

  if (shownProcessId(m_ui.kernel_pid) > 0) {
    m_statusBarUi.kernel->setToolTip(
        tr("The trawlmere kernel is online. Its process identifier is %1. "
           "You may deactivate the kernel by pressing this tool button.")
            .arg(m_ui.kernel_pid->text()));
    pixmap = icon.pixmap(16, 16, QIcon::Normal, QIcon::On);
  } else {
    m_statusBarUi.kernel->setToolTip(
        tr("The trawlmere kernel is offline. "
           "You may activate the kernel by pressing this tool button."));
    pixmap = icon.pixmap(16, 16, QIcon::Disabled, QIcon::Off);
  }

  m_statusBarUi.kernel->setIcon(QIcon(pixmap));
}

void trawlmere_gui::saveKernelPath(const QString &path)
{
  QSettings settings;

  settings.setValue(trawlmere_names::KERNEL_PATH_KEY, path);
  m_ui.kernel_path->selectAll();
}

void trawlmere_gui::slotSaveKernelPath(void)
{
  saveKernelPath(m_ui.kernel_path->text());
}

void trawlmere_gui::slotSelectKernelPath(void)
{
  QFileDialog dialog(this);

  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDirectory(QDir::homePath());
  dialog.setLabelText(QFileDialog::Accept, tr("&Select"));
  dialog.setWindowTitle(tr("trawlmere: Select Kernel Path"));

  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;

  const QString path(dialog.selectedFiles().value(0));

  m_ui.kernel_path->setText(path);
  saveKernelPath(path);
}

void trawlmere_gui::slotMonitorKernel(bool state)
{
  QSettings settings;

  settings.setValue(trawlmere_names::MONITOR_KERNEL_KEY, state);
}

void trawlmere_gui::slotProxyInformationToggled(bool state)
{
  if (state)
    return;

  m_ui.proxy_address->clear();
  m_ui.proxy_password->clear();
  m_ui.proxy_port->setValue(m_ui.proxy_port->minimum());
  m_ui.proxy_type->setCurrentIndex(0);
  m_ui.proxy_user->clear();

  {
    QSettings settings;

    for (const QLatin1String &key : trawlmere_names::PROXY_KEYS)
      settings.remove(key);
  }

  // A store that cannot be reached holds nothing of ours to remove.
  trawlmere_proxy_password::remove();
}

void trawlmere_gui::slotSaveProxyInformation(void)
{
  {
    QSettings settings;

    settings.setValue(trawlmere_names::PROXY_ADDRESS_KEY, m_ui.proxy_address->text().trimmed());
    settings.remove(trawlmere_names::PROXY_PASSWORD_KEY);
    settings.setValue(trawlmere_names::PROXY_PORT_KEY, m_ui.proxy_port->value());
    settings.setValue(trawlmere_names::PROXY_TYPE_KEY, m_ui.proxy_type->currentIndex());
    settings.setValue(trawlmere_names::PROXY_USER_KEY, m_ui.proxy_user->text());
  }

  // The store may first show a prompt of its own (unlock or create a
  // keyring): the write waits for it without blocking the window, and its
  // outcome arrives in slotProxyPasswordSaved. Save stays disabled meanwhile.
  auto *writer = new trawlmere_proxy_password_writer(this);

  connect(writer, SIGNAL(finished(int, const QString &)), this,
          SLOT(slotProxyPasswordSaved(int, const QString &)));
  connect(writer, SIGNAL(finished(int, const QString &)), writer, SLOT(deleteLater(void)));
  m_ui.save_proxy_information->setEnabled(false);
  statusBar()->showMessage(tr("Storing the proxy password in the credential store..."));
  writer->start(m_ui.proxy_password->text());
}

void trawlmere_gui::slotProxyPasswordSaved(int outcome, const QString &errorText)
{
  QString text;

  m_ui.save_proxy_information->setEnabled(true);
  statusBar()->clearMessage();

  switch (outcome) {
    case trawlmere_proxy_password_writer::Saved:
      statusBar()->showMessage(tr("The proxy settings were saved."), SAVED_MESSAGE_MS);
      return;
    case trawlmere_proxy_password_writer::Cancelled:
      text =
          tr("The proxy password was not saved: the credential store's prompt to unlock or "
             "create its keyring was cancelled or could not be shown. The other proxy "
             "settings were saved.");
      break;
    case trawlmere_proxy_password_writer::NoStore:
      text = tr("The proxy password was not saved: no credential store is available (%1). The "
                "other proxy settings were saved.")
                 .arg(errorText);
      break;
    default:
      text = tr("The proxy password could not be stored in the system's credential store (%1). "
                "It was not saved; the other proxy settings were.")
                 .arg(errorText);
      break;
  }

  trawlmere_message_box::warning(this, tr("trawlmere: Error"), text);
}
