/*
 * Checks that each name constant still spells the text stored on disk and in settings, and that
 * start-up sets the application's identity and settings file. storedNames_data builds one row per
 * constant, pairing it with its literal text, and storedNames compares the two. setUpApplication
 * runs the shared start-up inside a test home and reads the result back through QCoreApplication
 * and a default QSettings.
 */
#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

#include "trawlmere_common.h"
#include "trawlmere_names.h"
#include "trawlmere_test_home.h"

// The names under which files, settings and the password are found again by
// the other program and by later versions. Every other test uses the
// constants; these rows hold the stored names as they must stay.
class test_trawlmere_common_names : public QObject
{
  Q_OBJECT

 private slots:
  void storedNames_data();
  void storedNames();
  void setUpApplication();
};

void test_trawlmere_common_names::storedNames_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("stored");

  using namespace trawlmere_names;

  // Each entry keeps the row label, the constant and its literal text together, so a new name
  // needs only one more entry here.
  const struct
  {
    const char *row;
    QLatin1String name;
    const char *stored;
  } rows[] = {
      {"broken URLs file", BROKEN_URLS_FILE, "trawlmere_broken_urls.db"},
      {"export definition file", EXPORT_DEFINITION_FILE, "trawlmere_export_definition.db"},
      {"kernel command file", KERNEL_COMMAND_FILE, "trawlmere_kernel_command.db"},
      {"parsed URLs file", PARSED_URLS_FILE, "trawlmere_parsed_urls.db"},
      {"search URLs file", SEARCH_URLS_FILE, "trawlmere_search_urls.db"},
      {"visited URLs file", VISITED_URLS_FILE, "trawlmere_visited_urls.db"},
      {"proxy address key", PROXY_ADDRESS_KEY, "trawlmere_proxy_address"},
      {"proxy password key", PROXY_PASSWORD_KEY, "trawlmere_proxy_password"},
      {"proxy port key", PROXY_PORT_KEY, "trawlmere_proxy_port"},
      {"proxy type key", PROXY_TYPE_KEY, "trawlmere_proxy_type"},
      {"proxy user key", PROXY_USER_KEY, "trawlmere_proxy_user"},
      {"proxy key prefix", PROXY_KEY_PREFIX, "trawlmere_proxy"},
      {"credential store service", PASSWORD_STORE_SERVICE, "trawlmere"},
      {"credential store key", PASSWORD_STORE_KEY, "trawlmere_proxy_password"},
      {"icon set key", ICON_SET_KEY, "trawlmere_icon_name"},
      {"window geometry key", WINDOW_GEOMETRY_KEY, "trawlmere_mainwindow"},
      {"kernel path key", KERNEL_PATH_KEY, "trawlmere_kernel_path"},
      {"monitor key", MONITOR_KERNEL_KEY, "trawlmere_monitor_kernel"},
      {"page limit key", PAGE_LIMIT_KEY, "trawlmere_page_limit"},
      {"periodic parsed URLs key", PERIODIC_PARSED_URLS_KEY,
       "trawlmere_periodically_list_parsed_urls"},
      {"periodic search URLs key", PERIODIC_SEARCH_URLS_KEY,
       "trawlmere_periodically_list_search_urls"},
      {"delete exported key", DELETE_EXPORTED_URLS_KEY, "trawlmere_delete_exported_urls"},
      {"obsolete load interval key", OBSOLETE_LOAD_INTERVAL_KEY, "trawlmere_kernel_load_interval"},
      {"kernel program", KERNEL_PROGRAM, "trawlmere-kernel"},
  };

  // Each entry becomes one test row. The constant is converted to QString so that both columns
  // have the type QFETCH expects.
  for (const auto &row : rows)
    QTest::newRow(row.row) << QString(row.name) << QString::fromLatin1(row.stored);
}

void test_trawlmere_common_names::storedNames()
{
  QFETCH(QString, name);
  QFETCH(QString, stored);

  // A mismatch means a constant's text has changed, so data saved under the old name would no
  // longer be found.
  QCOMPARE(name, stored);
}

// Both programs' start-up: the application names, the version given to the
// build, and the settings file trawlmere/trawlmere.ini in the home directory.
void test_trawlmere_common_names::setUpApplication()
{
  // The home is created and checked first, so the settings path compared at the end is the one
  // this home provides.
  trawlmere_test_home home;

  QVERIFY(home.isValid());
  trawlmere_common::setUpApplication();

  QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("trawlmere"));
  QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("trawlmere"));
  QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("trawlmere"));
  QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2017.02.28"));
  // A default-constructed QSettings takes the organization and application names set above, so its
  // file name shows where start-up put the settings.
  QCOMPARE(QSettings().fileName(), home.settingsPath());
}

QTEST_GUILESS_MAIN(test_trawlmere_common_names)
#include "test_trawlmere_common_names.moc"
