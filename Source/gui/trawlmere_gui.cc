/*
 * Builds and runs the main control window. The constructor creates the broken-links, export and
 * statistics child windows and loads all five forms. It connects the widgets' signals to slots and
 * starts the highlight and kernel-database timers. It then shows the window, creates the databases
 * and restores the saved settings before the first listing of search URLs. The icon set and window
 * geometry are read from QSettings here and written back by slotSetIcons and closeEvent. The
 * static helpers centre windows, ask Yes/No questions and collect confirmed table selections for
 * the removal slots.
 */
#include "trawlmere_gui.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>

#include "trawlmere_common.h"
#include "trawlmere_config.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"

namespace {

// Link target for the About box, used there as both the link text and the href.
const char RELEASE_NOTES_URL[] = "https://trawlmere.org/release-notes.html";
// Period of the highlight and kernel database timers, both started in the constructor.
constexpr int TIMER_INTERVAL_MS = 2500;
// Only the table list timer's interval is set from this; the constructor does not start that
// timer.
constexpr int TABLE_LIST_INTERVAL_MS = 5000;

QPixmap scaledLogo(const QString &resource)
{
  // Fits the image inside 256 by 256 pixels and keeps its proportions, so a 512 by 256 image
  // becomes 256 by 128; a missing resource gives a null pixmap.
  return QPixmap(resource).scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

trawlmere_gui::trawlmere_gui() : QMainWindow(nullptr, Qt::WindowFlags())
{
  // Makes the home directory before anything writes to it; mkdir returns false for a directory
  // that already exists, and that result is ignored.
  QDir().mkdir(trawlmere_common::homePath());
  m_parsedUrlsLastModified = 0;

  // The child windows take this window as parent, so Qt deletes them with it, and they still open
  // as separate top-level windows because QMainWindow sets Qt::Window.
  m_brokenLinksWindow = new QMainWindow(this);
  m_exportWindow = new QMainWindow(this);
  m_statisticsWindow = new QMainWindow(this);
  // Combines the main window's own flags, not the statistics window's, with stay-on-top.
  m_statisticsWindow->setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

  // Every connect below needs the widgets that setupUi creates, so the forms are loaded first.
  m_ui.setupUi(this);

  m_statusBarWidget = new QWidget(this);
  m_statusBarUi.setupUi(m_statusBarWidget);
  // Stretch 100 gives the status form the bar's spare width; the style sheet removes the frame Qt
  // draws around items, and the height cap keeps the bar as tall as the form.
  statusBar()->addPermanentWidget(m_statusBarWidget, 100);
  statusBar()->setStyleSheet(QStringLiteral("QStatusBar::item {border: none; }"));
  statusBar()->setMaximumHeight(m_statusBarWidget->height());

  m_brokenLinksUi.setupUi(m_brokenLinksWindow);
  m_exportUi.setupUi(m_exportWindow);
  m_statisticsUi.setupUi(m_statisticsWindow);

  // String-based connections are checked only at run time: a misspelt signature produces a console
  // warning, not a compile error.
  connect(&m_highlightTimer, SIGNAL(timeout(void)), this, SLOT(slotHighlightTimeout(void)));
  connect(&m_kernelDatabaseTimer, SIGNAL(timeout(void)), this,
          SLOT(slotKernelDatabaseTimeout(void)));
  connect(&m_tableListTimer, SIGNAL(timeout(void)), this, SLOT(slotTableListTimeout(void)));
  connect(m_statusBarUi.kernel, SIGNAL(clicked(void)), this,
          SLOT(slotKernelToolButtonClicked(void)));
  connect(m_ui.action_About, SIGNAL(triggered(void)), this, SLOT(slotAbout(void)));
  connect(m_ui.action_Broken_Links, SIGNAL(triggered(void)), this,
          SLOT(slotShowBrokenLinksWindow(void)));
  connect(m_ui.action_Export_Definition, SIGNAL(triggered(void)), this,
          SLOT(slotExportDefinition(void)));
  // Both icon-set actions share slotSetIcons, which tells them apart with sender().
  connect(m_ui.action_Nuvola, SIGNAL(triggered(void)), this, SLOT(slotSetIcons(void)));
  connect(m_ui.action_Quit, SIGNAL(triggered(void)), this, SLOT(slotQuit(void)));
  connect(m_ui.action_Statistics_Window, SIGNAL(triggered(void)), this,
          SLOT(slotShowStatisticsWindow(void)));
  connect(m_ui.action_Vibrancy, SIGNAL(triggered(void)), this, SLOT(slotSetIcons(void)));
  connect(m_ui.activate_kernel, SIGNAL(clicked(void)), this, SLOT(slotActivateKernel(void)));
  connect(m_ui.add_search_url, SIGNAL(clicked(void)), this, SLOT(slotAddSearchUrl(void)));
  connect(m_ui.deactivate_kernel, SIGNAL(clicked(void)), this, SLOT(slotDeactivateKernel(void)));
  connect(m_ui.delete_exported_urls, SIGNAL(toggled(bool)), this,
          SLOT(slotDeleteExportedUrlsCheckBoxClicked(bool)));
  connect(m_ui.export_toggled, SIGNAL(clicked(void)), this, SLOT(slotExport(void)));
  connect(m_ui.kernel_path, SIGNAL(returnPressed(void)), this, SLOT(slotSaveKernelPath(void)));
  connect(m_ui.list_parsed_urls, SIGNAL(clicked(void)), this, SLOT(slotListParsedUrls(void)));
  connect(m_ui.list_search_urls, SIGNAL(clicked(void)), this, SLOT(slotListSearchUrls(void)));
  connect(m_ui.monitor_kernel, SIGNAL(toggled(bool)), this, SLOT(slotMonitorKernel(bool)));
  connect(m_ui.page, SIGNAL(currentIndexChanged(int)), this, SLOT(slotPageChanged(int)));
  connect(m_ui.page_limit, SIGNAL(currentIndexChanged(const QString &)), this,
          SLOT(slotSavePageLimit(const QString &)));
  connect(m_ui.parsed_urls, SIGNAL(customContextMenuRequested(const QPoint &)), this,
          SLOT(slotCustomContextMenuRequested(const QPoint &)));
  connect(m_ui.periodically_list_parsed_urls, SIGNAL(toggled(bool)), this,
          SLOT(slotSavePeriodic(bool)));
  connect(m_ui.periodically_list_search_urls, SIGNAL(toggled(bool)), this,
          SLOT(slotSavePeriodic(bool)));
  connect(m_ui.proxy_information, SIGNAL(toggled(bool)), this,
          SLOT(slotProxyInformationToggled(bool)));
  connect(m_ui.purge_unvisited_visited_urls, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveUnvisitedVisitedUrls(void)));
  connect(m_ui.remove_all_parsed_urls, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveAllParsedUrls(void)));
  connect(m_ui.remove_search_urls, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveSelectedSearchUrls(void)));
  connect(m_ui.remove_selected_parsed_urls, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveSelectedParsedUrls(void)));
  connect(m_ui.save_proxy_information, SIGNAL(clicked(void)), this,
          SLOT(slotSaveProxyInformation(void)));
  connect(m_ui.select_kernel_path, SIGNAL(clicked(void)), this, SLOT(slotSelectKernelPath(void)));
  connect(m_ui.tab_widget, SIGNAL(currentChanged(int)), this, SLOT(slotTabIndexChanged(int)));
  connect(m_ui.toggle_all, SIGNAL(clicked(void)), this, SLOT(slotToggleParsed(void)));
  connect(m_ui.toggle_none, SIGNAL(clicked(void)), this, SLOT(slotToggleParsed(void)));
  connect(m_brokenLinksUi.action_Close, SIGNAL(triggered(void)), m_brokenLinksWindow,
          SLOT(close(void)));
  // The broken links page box shares slotPageChanged with the main page box.
  connect(m_brokenLinksUi.page, SIGNAL(currentIndexChanged(int)), this, SLOT(slotPageChanged(int)));
  connect(m_brokenLinksUi.refresh, SIGNAL(clicked(void)), this, SLOT(slotRefreshBrokenUrls(void)));
  connect(m_brokenLinksUi.remove_all, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveAllBrokenUrls(void)));
  connect(m_brokenLinksUi.remove_selected, SIGNAL(clicked(void)), this,
          SLOT(slotRemoveSelectedBrokenUrls(void)));
  connect(m_exportUi.action_Close, SIGNAL(triggered(void)), m_exportWindow, SLOT(close(void)));
  connect(m_exportUi.save, SIGNAL(clicked(void)), this, SLOT(slotSaveExportDefinition(void)));
  connect(m_exportUi.select, SIGNAL(clicked(void)), this, SLOT(slotSelectExportDatabase(void)));
  connect(m_statisticsUi.action_Close, SIGNAL(triggered(void)), m_statisticsWindow,
          SLOT(close(void)));
  // Connected to itself so that a statistics run finishing on the thread pool is delivered as a
  // queued call on this window's thread.
  connect(this, SIGNAL(statisticsReady(const QList<QVariant> &)), this,
          SLOT(slotStatisticsReady(const QList<QVariant> &)));

  m_highlightTimer.start(TIMER_INTERVAL_MS);
  m_kernelDatabaseTimer.start(TIMER_INTERVAL_MS);
  m_tableListTimer.setInterval(TABLE_LIST_INTERVAL_MS);

  m_ui.parsed_urls->setContextMenuPolicy(Qt::CustomContextMenu);
  // The last column of the search URL table stays hidden.
  m_ui.search_urls->setColumnHidden(m_ui.search_urls->columnCount() - 1, true);

  // DATABASE_CAPACITY is formatted with the locale's digit grouping.
  m_statisticsUi.database_limits->setText(
      tr("A limit of %1 bytes is imposed on %2 and %3.")
          .arg(QLocale().toString(trawlmere_names::DATABASE_CAPACITY),
               trawlmere_names::PARSED_URLS_FILE, trawlmere_names::VISITED_URLS_FILE));
  m_statisticsUi.pixmap->setPixmap(scaledLogo(QStringLiteral(":/trawlmere-logo.png")));

  QSettings settings;

  // Only a stored value that reads vibrancy after lower-casing and trimming, such as " Vibrancy ",
  // picks that set; a missing or different value gives nuvola.
  if (settings.value(trawlmere_names::ICON_SET_KEY).toString().toLower().trimmed() ==
      QLatin1String("vibrancy")) {
    m_iconSet = QStringLiteral("vibrancy");
    m_ui.action_Vibrancy->setChecked(true);
  } else {
    m_iconSet = QStringLiteral("nuvola");
    m_ui.action_Nuvola->setChecked(true);
  }

  // Restores what closeEvent saved; on the first start the value is empty, and the default
  // geometry stays.
  restoreGeometry(settings.value(trawlmere_names::WINDOW_GEOMETRY_KEY).toByteArray());
  // Depends on m_iconSet, which is set just above.
  prepareIcons();
  // Removes the obsolete key on every start.
  settings.remove(trawlmere_names::OBSOLETE_LOAD_INTERVAL_KEY);
  show();

  // The event loop is not running yet: paint the message by hand.
  statusBar()->showMessage(tr("Creating databases..."));
  statusBar()->repaint();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // The databases are created before the settings are restored and before the search URLs are
  // first listed below.
  trawlmere_common::createDatabases();
  QApplication::restoreOverrideCursor();
  statusBar()->clearMessage();

  // Runs after every connect above, so each restored value also passes through its slot.
  restoreSettings(settings);

  QApplication::setOverrideCursor(Qt::BusyCursor);
  slotListSearchUrls();
  QApplication::restoreOverrideCursor();
}

trawlmere_gui::~trawlmere_gui() = default;

// Puts the saved values back on the widgets. A value that changes a widget
// runs the slot connected to it, which stores the value again.
void trawlmere_gui::restoreSettings(QSettings &settings)
{
  m_ui.delete_exported_urls->setChecked(
      settings.value(trawlmere_names::DELETE_EXPORTED_URLS_KEY, false).toBool());

  // The stored limit must match a box entry exactly, case included; the default is "1000", and
  // when nothing matches (-1) the box keeps its current entry.
  const int pageLimit = m_ui.page_limit->findText(
      settings.value(trawlmere_names::PAGE_LIMIT_KEY, QStringLiteral("1000")).toString(),
      Qt::MatchExactly | Qt::MatchCaseSensitive);

  if (pageLimit >= 0)
    m_ui.page_limit->setCurrentIndex(pageLimit);

  m_ui.periodically_list_parsed_urls->setChecked(
      settings.value(trawlmere_names::PERIODIC_PARSED_URLS_KEY, false).toBool());
  m_ui.periodically_list_search_urls->setChecked(
      settings.value(trawlmere_names::PERIODIC_SEARCH_URLS_KEY, false).toBool());
  m_ui.kernel_path->setText(settings.value(trawlmere_names::KERNEL_PATH_KEY).toString());
  m_ui.monitor_kernel->setChecked(
      settings.value(trawlmere_names::MONITOR_KERNEL_KEY, false).toBool());
  m_ui.proxy_address->setText(
      settings.value(trawlmere_names::PROXY_ADDRESS_KEY).toString().trimmed());
  // The password is kept out of QSettings and read through trawlmere_proxy_password instead.
  m_ui.proxy_password->setText(trawlmere_proxy_password::read());
  m_ui.proxy_port->setValue(settings.value(trawlmere_names::PROXY_PORT_KEY, 0).toInt());

  const int proxyType = settings.value(trawlmere_names::PROXY_TYPE_KEY, 0).toInt();

  // Only types 0 and 1 are accepted; any other stored value, such as 5, falls back to 0.
  m_ui.proxy_type->setCurrentIndex(proxyType == 0 || proxyType == 1 ? proxyType : 0);
  m_ui.proxy_user->setText(settings.value(trawlmere_names::PROXY_USER_KEY).toString());

  const QStringList keys = settings.allKeys();

  // Any stored key under the proxy prefix checks the proxy box; the first such key ends the
  // search.
  for (const QString &key : keys)
    if (key.startsWith(trawlmere_names::PROXY_KEY_PREFIX, Qt::CaseSensitive)) {
      m_ui.proxy_information->setChecked(true);
      break;
    }
}

void trawlmere_gui::prepareIcons()
{
  // Builds the resource path from the set and the name, so exit under nuvola becomes
  // :/nuvola/exit.png.
  const auto icon = [this](const char *name) {
    return QIcon(QStringLiteral(":/%1/%2.png").arg(m_iconSet, QLatin1String(name)));
  };

  m_statusBarUi.kernel->setIcon(icon("online"));
  m_ui.action_Quit->setIcon(icon("exit"));
  m_ui.activate_kernel->setIcon(icon("run"));
  m_ui.add_search_url->setIcon(icon("bookmark_add"));
  m_ui.deactivate_kernel->setIcon(icon("stop"));
  m_ui.export_toggled->setIcon(icon("fileexport"));
  m_ui.list_parsed_urls->setIcon(icon("reload"));
  m_ui.list_search_urls->setIcon(icon("reload"));
  m_ui.purge_unvisited_visited_urls->setIcon(icon("trashcan_empty"));
  m_ui.remove_all_parsed_urls->setIcon(icon("editdelete"));
  m_ui.remove_search_urls->setIcon(icon("editdelete"));
  m_ui.remove_selected_parsed_urls->setIcon(icon("editdelete"));
  m_ui.select_kernel_path->setIcon(icon("fileopen"));
  // Tabs 0 and 1 are addressed by position.
  m_ui.tab_widget->setTabIcon(0, icon("configure"));
  m_ui.tab_widget->setTabIcon(1, icon("www"));
  m_brokenLinksUi.refresh->setIcon(icon("reload"));
  m_brokenLinksUi.remove_all->setIcon(icon("editdelete"));
  m_brokenLinksUi.remove_selected->setIcon(icon("editdelete"));
  m_exportUi.save->setIcon(icon("filesave"));
}

void trawlmere_gui::centerWindow(QWidget *window, QWidget *parent)
{
  if (!window || !parent)
    return;

  // Example: a parent at x 100 that is 800 wide and a window 400 wide give x = 100 + 200 = 300; a
  // window wider than its parent gets an x smaller than the parent's.
  const int x = parent->pos().x() + (parent->width() - window->width()) / 2;
  const int y = parent->pos().y() + (parent->height() - window->height()) / 2;

  window->move(x, y);
}

bool trawlmere_gui::promptConfirmation(const QString &text, QWidget *parent)
{
  // Any result other than QMessageBox::Yes gives false.
  return trawlmere_message_box::question(parent, tr("trawlmere: Confirmation"), text) ==
         QMessageBox::Yes;
}

QStringList trawlmere_gui::confirmedSelection(QTableWidget *table, int column,
                                              const QString &question, QWidget *parent)
{
  QStringList texts;

  // selectedRows lists a row only when all of its columns are selected, and gives the index in
  // column for each such row.
  for (const auto &index : table->selectionModel()->selectedRows(column))
    if (index.isValid())
      texts << index.data().toString();

  if (texts.isEmpty() || !promptConfirmation(question, parent))
    return QStringList();

  return texts;
}

void trawlmere_gui::closeEvent(QCloseEvent *event)
{
  QSettings settings;

  // Saves the geometry that the constructor restores, before the base class handles the event.
  settings.setValue(trawlmere_names::WINDOW_GEOMETRY_KEY, saveGeometry());
  QMainWindow::closeEvent(event);
}

void trawlmere_gui::slotAbout(void)
{
  // Created on the stack and shown with exec, so the box is destroyed when the slot returns.
  QMessageBox box(this);

  box.setIconPixmap(scaledLogo(QStringLiteral(":/trawlmere-logo-font.png")));
  box.setStandardButtons(QMessageBox::Ok);
  box.setTextFormat(Qt::RichText);
  // %3 appears twice, and arg fills both places with the same text.
  box.setText(QStringLiteral("<html>Version %1.<br>Qt %2.<br>Please visit "
                             "<a href='%3'>%3</a> for release information.</html>")
                  .arg(QLatin1String(TRAWLMERE_VERSION), QLatin1String(QT_VERSION_STR),
                       QLatin1String(RELEASE_NOTES_URL)));
  box.setWindowFlags(box.windowFlags() | Qt::WindowType(0x0000000f));
  box.setWindowTitle(tr("trawlmere: About"));
  box.exec();
}

void trawlmere_gui::slotQuit(void)
{
  // The timers stop first so that no tick runs while the window closes.
  m_highlightTimer.stop();
  m_kernelDatabaseTimer.stop();
  m_tableListTimer.stop();
  // waitForFinished blocks until any statistics run has ended, whether or not cancel stopped it,
  // so no run is left executing when the application quits.
  m_statisticsFuture.cancel();
  m_statisticsFuture.waitForFinished();
  close();
  // quit ends the event loop even while child windows are still open.
  QApplication::quit();
}

void trawlmere_gui::slotSetIcons(void)
{
  QSettings settings;

  // Triggering a checkable action toggles it, so both check states are set explicitly to keep the
  // two sets exclusive.
  if (sender() == m_ui.action_Vibrancy) {
    m_iconSet = QStringLiteral("vibrancy");
    m_ui.action_Nuvola->setChecked(false);
    m_ui.action_Vibrancy->setChecked(true);
  } else {
    m_iconSet = QStringLiteral("nuvola");
    m_ui.action_Nuvola->setChecked(true);
    m_ui.action_Vibrancy->setChecked(false);
  }

  // Stored so that the constructor reads it on the next start.
  settings.setValue(trawlmere_names::ICON_SET_KEY, m_iconSet);
  prepareIcons();
}

void trawlmere_gui::slotTabIndexChanged(int index)
{
  Q_UNUSED(index);
}
