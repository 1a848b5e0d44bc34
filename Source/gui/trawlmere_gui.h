#ifndef TRAWLMERE_GUI_H
#define TRAWLMERE_GUI_H

#include <QFuture>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include "ui_trawlmere_broken_links.h"
#include "ui_trawlmere_export.h"
#include "ui_trawlmere_mainwindow.h"
#include "ui_trawlmere_statistics.h"
#include "ui_trawlmere_statusbar.h"

class QCloseEvent;
class QPoint;
class QTableWidget;
class QSettings;
class QWidget;

// The control window of trawlmere: the main form with its kernel, proxy and
// search URL controls, the status-bar kernel indicator, and the statistics,
// broken-links and export child windows. Exactly one instance exists; it
// lives until the process ends.
class trawlmere_gui : public QMainWindow
{
  Q_OBJECT

  // Tests of state that no widget shows: the icon set, the timers, the
  // statistics run and the parsed pages' modification time. The access
  // struct stops the ticks and awaits the run for every GUI test.
  friend class test_trawlmere_gui;
  friend class test_trawlmere_gui_parsed_urls;
  friend class test_trawlmere_gui_statistics;
  friend struct trawlmere_test_gui_access;

 public:
  trawlmere_gui();
  ~trawlmere_gui();

  // Moves window so that it is centred over parent (frame position of the
  // parent, client sizes of both). Nothing happens when either is null.
  static void centerWindow(QWidget *window, QWidget *parent);

  // Asks a window-modal Yes/No question (trawlmere_message_box); true only
  // for Yes.
  static bool promptConfirmation(const QString &text, QWidget *parent);

  // The texts in column of the rows selected in table, once question (asked
  // through promptConfirmation with parent) is answered Yes. They are taken
  // before the question: its event loop may list the table again, and the
  // rows confirmed are the ones removed. Empty when no row is selected
  // (nothing is asked) or the answer is No.
  static QStringList confirmedSelection(QTableWidget *table, int column, const QString &question,
                                        QWidget *parent);

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  QFuture<void> m_statisticsFuture;
  QMainWindow *m_brokenLinksWindow;
  QMainWindow *m_exportWindow;
  QMainWindow *m_statisticsWindow;
  QString m_iconSet;
  QTimer m_highlightTimer;
  QTimer m_kernelDatabaseTimer;
  QTimer m_tableListTimer;
  QWidget *m_statusBarWidget;
  Ui_trawlmere_broken_links m_brokenLinksUi;
  Ui_trawlmere_export m_exportUi;
  Ui_trawlmere_mainwindow m_ui;
  Ui_trawlmere_statistics m_statisticsUi;
  Ui_trawlmere_statusbar m_statusBarUi;
  quint32 m_parsedUrlsLastModified;

  // Puts the images of the icon set m_iconSet on the forms' buttons,
  // actions and tabs.
  void prepareIcons();

  // Stores the kernel program's path and selects the path field's text.
  void saveKernelPath(const QString &path);

  // One statistics run on the global thread pool; emits statisticsReady.
  void computeStatistics();

  // Restores the saved widget values at start-up, in their fixed order.
  void restoreSettings(QSettings &settings);

  // Lists the current page of the parsed pages (trawlmere_gui_parsed_urls.cc).
  void populateParsedUrls();

  // Lists the current page of the broken links window
  // (trawlmere_gui_broken_links.cc).
  void populateBrokenUrls();

  // Lists the tables of the export target databasePath
  // (trawlmere_gui_export.cc).
  void populateExportTables(const QString &databasePath);

  // --- Helpers of the search URL table and the statistics ---------------
  // (trawlmere_gui_search_urls.cc, trawlmere_gui_statistics.cc; their
  // private helpers and friend declarations for their tests go below this
  // line.)

  friend class test_trawlmere_gui_with_kernel;

  // Stores state (1 or 0) with statement, an UPDATE of one flag of the
  // search URL row named by the sending check box's "url_hash" property.
  void saveSearchUrlFlag(const QString &statement, bool state);

  // --- End of search URL table and statistics helpers --------------------

 signals:
  void statisticsReady(const QList<QVariant> &statistics);

 private slots:
  void slotAbout(void);
  void slotActivateKernel(void);
  void slotAddSearchUrl(void);
  void slotCopySelectedURL(void);
  void slotCustomContextMenuRequested(const QPoint &point);
  void slotDeactivateKernel(void);
  void slotDeleteExportedUrlsCheckBoxClicked(bool state);
  void slotDepthChanged(const QString &text);
  void slotExport(void);
  void slotExportCheckBoxClicked(bool state);
  void slotExportDefinition(void);
  void slotExportTableSelected(void);
  void slotHighlightTimeout(void);
  void slotKernelDatabaseTimeout(void);
  void slotKernelToolButtonClicked(void);
  void slotListParsedUrls(void);
  void slotListSearchUrls(void);
  void slotLoadIntervalChanged(const QString &text);
  void slotMetaDataOnly(bool state);
  void slotMonitorKernel(bool state);
  void slotPageChanged(int index);
  void slotPause(bool state);
  void slotProxyInformationToggled(bool state);
  void slotProxyPasswordSaved(int outcome, const QString &errorText);
  void slotQuit(void);
  void slotRefreshBrokenUrls(void);
  void slotRemoveAllBrokenUrls(void);
  void slotRemoveAllParsedUrls(void);
  void slotRemoveSelectedBrokenUrls(void);
  void slotRemoveSelectedParsedUrls(void);
  void slotRemoveSelectedSearchUrls(void);
  void slotRemoveUnvisitedVisitedUrls(void);
  void slotSaveExportDefinition(void);
  void slotSaveKernelPath(void);
  void slotSavePageLimit(const QString &text);
  void slotSavePeriodic(bool state);
  void slotSaveProxyInformation(void);
  void slotSelectExportDatabase(void);
  void slotSelectKernelPath(void);
  void slotSetIcons(void);
  void slotShowBrokenLinksWindow(void);
  void slotShowStatisticsWindow(void);
  void slotStatisticsReady(const QList<QVariant> &statistics);
  void slotTabIndexChanged(int index);
  void slotTableListTimeout(void);
  void slotToggleParsed(void);
};

#endif
