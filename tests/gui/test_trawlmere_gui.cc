#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"
#include "trawlmere_message_box.h"
#include "trawlmere_names.h"
#include "trawlmere_proxy_password.h"
#include "trawlmere_test_credential_store.h"
#include "trawlmere_test_home.h"
#include "trawlmere_test_window.h"

namespace {

QImage imageOf(const QIcon &icon)
{
  return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage resourceImage(const QString &path)
{
  return imageOf(QIcon(path));
}

}  // namespace

class test_trawlmere_gui : public QObject
{
  Q_OBJECT

 private:
  std::unique_ptr<trawlmere_test_home> m_home;

  // slotQuit quits the application's event loops; running the main loop
  // once clears that again, so later nested loops (dialogs, credential
  // store jobs) work.
  static void clearQuit()
  {
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
  }

 private slots:
  // Resources, names and settings store are set by init for each test.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init()
  {
    m_home.reset(new trawlmere_test_home());
    QVERIFY(m_home->isValid());
    trawlmere_test_prepare_application(m_home->path());
  }

  void cleanup() { m_home.reset(); }

  void firstStartWithoutHome()
  {
    trawlmere_test_missing_home missing;

    QVERIFY(missing.isValid());

    const QString home = QDir(missing.cwd()).filePath(QStringLiteral(".trawlmere"));

    QCOMPARE(trawlmere_common::homePath(), home);
    trawlmere_test_prepare_application(home);
    {
      auto gui = trawlmere_test_make_gui();

      QVERIFY(QFileInfo(home).isDir());
      for (const QString &name : trawlmere_test_home::databaseFiles())
        QVERIFY2(QFileInfo::exists(home + QLatin1Char('/') + name), qPrintable(name));

      QCOMPARE(gui->size(), QSize(885, 610));
      QCOMPARE(gui->m_iconSet, QStringLiteral("nuvola"));
      QVERIFY(gui->m_ui.action_Nuvola->isChecked());
      QVERIFY(!gui->m_ui.action_Vibrancy->isChecked());
      QCOMPARE(gui->m_ui.page_limit->currentText(), QStringLiteral("1000"));
      QCOMPARE(gui->m_ui.page->currentText(), QStringLiteral("Page 1"));
      for (QCheckBox *box : gui->findChildren<QCheckBox *>())
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
      QVERIFY(!gui->m_ui.proxy_information->isChecked());
      QVERIFY(!gui->m_ui.proxy_address->isEnabled());
      QCOMPARE(gui->m_ui.proxy_port->value(), 1);
      QCOMPARE(gui->m_ui.proxy_type->currentText(), QStringLiteral("HTTP"));
      QCOMPARE(gui->m_ui.tab_widget->currentIndex(), 0);
      QCOMPARE(gui->m_ui.search_urls->rowCount(), 0);
      QVERIFY(gui->m_ui.search_urls->isColumnHidden(5));
      QCOMPARE(gui->m_ui.parsed_urls->contextMenuPolicy(), Qt::CustomContextMenu);
      QVERIFY(gui->m_highlightTimer.isActive());
      QVERIFY(gui->m_kernelDatabaseTimer.isActive());
      QVERIFY(!gui->m_tableListTimer.isActive());
      QCOMPARE(gui->m_tableListTimer.interval(), 5000);
      QCOMPARE(gui->m_parsedUrlsLastModified, 0u);
      QCOMPARE(gui->statusBar()->maximumHeight(), 35);
      QVERIFY(gui->statusBar()->currentMessage().isEmpty());
    }
  }

  void restore_data()
  {
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("iconSet");
    QTest::addColumn<int>("pageLimit");
    QTest::addColumn<bool>("periodic");
    QTest::addColumn<bool>("deleteExported");
    QTest::addColumn<QString>("kernelPath");
    QTest::addColumn<bool>("monitor");
    QTest::addColumn<bool>("proxyChecked");
    QTest::addColumn<QString>("proxyAddress");
    QTest::addColumn<int>("proxyPort");
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<QString>("proxyUser");
    QTest::addColumn<QString>("proxyPassword");

    const QString none;
    const QString nuvola = QStringLiteral("nuvola");
    const QString vibrancy = QStringLiteral("vibrancy");

    QTest::newRow("nothing stored") << QVariantMap() << none << nuvola << 0 << false << false
                                    << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("icon name in mixed case with blanks")
        << QVariantMap{{trawlmere_names::ICON_SET_KEY, " ViBRancy  "}} << none << vibrancy << 0
        << false << false << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("unknown icon name")
        << QVariantMap{{trawlmere_names::ICON_SET_KEY, "nuvola2"}} << none << nuvola << 0 << false
        << false << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("empty icon name")
        << QVariantMap{{trawlmere_names::ICON_SET_KEY, ""}} << none << nuvola << 0 << false << false
        << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("page limit 7500")
        << QVariantMap{{trawlmere_names::PAGE_LIMIT_KEY, "7500"}} << none << nuvola << 3 << false
        << false << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("page limit 3000 is no item")
        << QVariantMap{{trawlmere_names::PAGE_LIMIT_KEY, "3000"}} << none << nuvola << 0 << false
        << false << none << false << false << none << 1 << 0 << none << none;
    QTest::newRow("periodic boxes and delete exported")
        << QVariantMap{{trawlmere_names::PERIODIC_PARSED_URLS_KEY, true},
                       {trawlmere_names::PERIODIC_SEARCH_URLS_KEY, true},
                       {trawlmere_names::DELETE_EXPORTED_URLS_KEY, true}}
        << none << nuvola << 0 << true << true << none << false << false << none << 1 << 0 << none
        << none;
    QTest::newRow("kernel path untrimmed and monitor")
        << QVariantMap{{trawlmere_names::KERNEL_PATH_KEY, " /no such/kernel "},
                       {trawlmere_names::MONITOR_KERNEL_KEY, true}}
        << none << nuvola << 0 << false << false << QStringLiteral(" /no such/kernel ") << true
        << false << none << 1 << 0 << none << none;
    QTest::newRow("proxy user alone")
        << QVariantMap{{trawlmere_names::PROXY_USER_KEY, " bob "}} << none << nuvola << 0 << false
        << false << none << false << true << none << 1 << 0 << QStringLiteral(" bob ") << none;
    QTest::newRow("proxy type 2") << QVariantMap{{trawlmere_names::PROXY_TYPE_KEY, 2}} << none
                                  << nuvola << 0 << false << false << none << false << true << none
                                  << 1 << 0 << none << none;
    QTest::newRow("proxy type -1")
        << QVariantMap{{trawlmere_names::PROXY_TYPE_KEY, -1}} << none << nuvola << 0 << false
        << false << none << false << true << none << 1 << 0 << none << none;
    QTest::newRow("full proxy, address trimmed")
        << QVariantMap{{trawlmere_names::PROXY_ADDRESS_KEY, "  proxy.test  "},
                       {trawlmere_names::PROXY_PORT_KEY, 3128},
                       {trawlmere_names::PROXY_TYPE_KEY, 1},
                       {trawlmere_names::PROXY_USER_KEY, "u"}}
        << none << nuvola << 0 << false << false << none << false << true
        << QStringLiteral("proxy.test") << 3128 << 1 << QStringLiteral("u") << none;
    QTest::newRow("plain password in the settings file")
        << QVariantMap{{trawlmere_names::PROXY_PASSWORD_KEY, "plain secret"}} << none << nuvola << 0
        << false << false << none << false << true << none << 1 << 0 << none
        << QStringLiteral("plain secret");
    QTest::newRow("password in the credential store")
        << QVariantMap{{trawlmere_names::PROXY_ADDRESS_KEY, "h"}} << QStringLiteral("stored secret")
        << nuvola << 0 << false << false << none << false << true << QStringLiteral("h") << 1 << 0
        << none << QStringLiteral("stored secret");
    QTest::newRow("credential store before the settings file")
        << QVariantMap{{trawlmere_names::PROXY_PASSWORD_KEY, "plain secret"}}
        << QStringLiteral("stored secret") << nuvola << 0 << false << false << none << false << true
        << none << 1 << 0 << none << QStringLiteral("stored secret");
  }

  void restore()
  {
    QFETCH(QVariantMap, settings);
    QFETCH(QString, storedPassword);

    if (!storedPassword.isEmpty() && !trawlmere_test_credential_store_works())
      QSKIP("no credential store is reachable");

    {
      QSettings ini;

      for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ini.setValue(it.key(), it.value());
      ini.setValue(trawlmere_names::OBSOLETE_LOAD_INTERVAL_KEY, 7);
    }

    if (!storedPassword.isEmpty())
      QVERIFY(trawlmere_proxy_password::write(storedPassword));

    auto gui = trawlmere_test_make_gui();

    if (!storedPassword.isEmpty())
      trawlmere_proxy_password::remove();

    const Ui_trawlmere_mainwindow &ui = gui->m_ui;
    const QSettings ini;

    QTEST(gui->m_iconSet, "iconSet");
    QCOMPARE(ui.action_Vibrancy->isChecked(), gui->m_iconSet == QLatin1String("vibrancy"));
    QCOMPARE(ui.action_Nuvola->isChecked(), gui->m_iconSet == QLatin1String("nuvola"));
    QCOMPARE(imageOf(ui.action_Quit->icon()),
             resourceImage(QStringLiteral(":/%1/exit.png").arg(gui->m_iconSet)));
    QTEST(ui.page_limit->currentIndex(), "pageLimit");
    QTEST(ui.periodically_list_parsed_urls->isChecked(), "periodic");
    QTEST(ui.periodically_list_search_urls->isChecked(), "periodic");
    QTEST(ui.delete_exported_urls->isChecked(), "deleteExported");
    QTEST(ui.kernel_path->text(), "kernelPath");
    QTEST(ui.monitor_kernel->isChecked(), "monitor");
    QTEST(ui.proxy_information->isChecked(), "proxyChecked");
    QTEST(ui.proxy_address->text(), "proxyAddress");
    QTEST(ui.proxy_port->value(), "proxyPort");
    QTEST(ui.proxy_type->currentIndex(), "proxyType");
    QTEST(ui.proxy_user->text(), "proxyUser");
    QTEST(ui.proxy_password->text(), "proxyPassword");

    // A restored check of the monitor box stores it again; the obsolete
    // interval key is gone; the proxy settings are left as they were.
    QTEST(ini.value(trawlmere_names::MONITOR_KERNEL_KEY, false).toBool(), "monitor");
    QVERIFY(!ini.contains(trawlmere_names::OBSOLETE_LOAD_INTERVAL_KEY));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
      QCOMPARE(ini.value(it.key()).toString(), it.value().toString());
  }

  void setIcons_data()
  {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("after");

    QTest::newRow("vibrancy chosen") << "nuvola"
                                     << "action_Vibrancy"
                                     << "vibrancy";
    QTest::newRow("vibrancy chosen again") << "vibrancy"
                                           << "action_Vibrancy"
                                           << "vibrancy";
    QTest::newRow("nuvola chosen") << "vibrancy"
                                   << "action_Nuvola"
                                   << "nuvola";
    QTest::newRow("no sender") << "vibrancy"
                               << ""
                               << "nuvola";
  }

  void setIcons()
  {
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QString, after);

    QSettings().setValue(trawlmere_names::ICON_SET_KEY, before);

    auto gui = trawlmere_test_make_gui();

    QSettings().remove(trawlmere_names::ICON_SET_KEY);
    if (action.isEmpty())
      gui->slotSetIcons();
    else
      gui->findChild<QAction *>(action)->trigger();

    QCOMPARE(gui->m_iconSet, after);
    QCOMPARE(QSettings().value(trawlmere_names::ICON_SET_KEY).toString(), after);
    QCOMPARE(gui->m_ui.action_Nuvola->isChecked(), after == QLatin1String("nuvola"));
    QCOMPARE(gui->m_ui.action_Vibrancy->isChecked(), after == QLatin1String("vibrancy"));

    const QString set = QStringLiteral(":/") + after + QLatin1Char('/');

    QCOMPARE(imageOf(gui->m_statusBarUi.kernel->icon()), resourceImage(set + "online.png"));
    QCOMPARE(imageOf(gui->m_ui.activate_kernel->icon()), resourceImage(set + "run.png"));
    QCOMPARE(imageOf(gui->m_ui.tab_widget->tabIcon(0)), resourceImage(set + "configure.png"));
    QCOMPARE(imageOf(gui->m_ui.tab_widget->tabIcon(1)), resourceImage(set + "www.png"));
    QCOMPARE(imageOf(gui->m_ui.remove_selected_parsed_urls->icon()),
             resourceImage(set + "editdelete.png"));
    QCOMPARE(imageOf(gui->m_brokenLinksUi.remove_selected->icon()),
             resourceImage(set + "editdelete.png"));
    QCOMPARE(imageOf(gui->m_exportUi.save->icon()), resourceImage(set + "filesave.png"));
  }

  void centerWindow_data()
  {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");

    // The parent is 885 x 610 at (100, 50).
    QTest::newRow("smaller window") << QSize(300, 200) << QPoint(392, 255);
    QTest::newRow("odd difference truncated") << QSize(300, 201) << QPoint(392, 254);
    QTest::newRow("larger window") << QSize(1000, 700) << QPoint(43, 5);
    QTest::newRow("one pixel larger, truncated toward zero") << QSize(886, 611) << QPoint(100, 50);
  }

  void centerWindow()
  {
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);

    QWidget parent;
    QWidget child;

    parent.resize(885, 610);
    parent.move(100, 50);
    child.resize(window);
    trawlmere_gui::centerWindow(&child, &parent);
    QCOMPARE(child.pos(), expected);
    QVERIFY(!child.isVisible());
    QCOMPARE(child.size(), window);
  }

  void centerWindowWithoutWindowOrParent()
  {
    QWidget parent;
    QWidget child;

    parent.resize(885, 610);
    parent.move(100, 50);
    child.resize(300, 200);
    child.move(7, 9);
    trawlmere_gui::centerWindow(&child, nullptr);
    QCOMPARE(child.pos(), QPoint(7, 9));
    trawlmere_gui::centerWindow(nullptr, &parent);
    QCOMPARE(parent.pos(), QPoint(100, 50));
  }

  void promptConfirmation_data()
  {
    QTest::addColumn<bool>("inAdvance");
    QTest::addColumn<int>("answer");  // NoButton: Escape on the shown box
    QTest::addColumn<bool>("expected");

    QTest::newRow("shown, Yes") << false << int(QMessageBox::Yes) << true;
    QTest::newRow("shown, No") << false << int(QMessageBox::No) << false;
    QTest::newRow("shown, Escape") << false << int(QMessageBox::NoButton) << false;
    QTest::newRow("answered in advance, Yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("answered in advance, No") << true << int(QMessageBox::No) << false;
  }

  void promptConfirmation()
  {
    QFETCH(bool, inAdvance);
    QFETCH(int, answer);
    QFETCH(bool, expected);

    QWidget parent;
    const auto button = QMessageBox::StandardButton(answer);

    parent.show();

    if (inAdvance)
      trawlmere_message_box::setNextAnswer(button);

    const auto shown = trawlmere_test_answer_shown_box(button);

    QCOMPARE(trawlmere_gui::promptConfirmation(QStringLiteral("Remove them?"), &parent), expected);

    // A box answered in advance is not shown, only recorded.
    QMessageBox::Icon icon = shown->icon;
    QString title = shown->title;
    QString text = shown->text;
    QMessageBox::StandardButtons buttons = shown->buttons;
    QWidget *boxParent = shown->parent;

    if (inAdvance) {
      const auto asked = trawlmere_message_box::askedBoxes();

      QVERIFY(!shown->seen);
      QCOMPARE(asked.size(), 1);
      icon = asked.at(0).icon;
      title = asked.at(0).title;
      text = asked.at(0).text;
      buttons = asked.at(0).buttons;
      boxParent = asked.at(0).parent;
    } else {
      QVERIFY(shown->seen);
      QCOMPARE(shown->modality, Qt::WindowModal);
    }

    QCOMPARE(title, QStringLiteral("trawlmere: Confirmation"));
    QCOMPARE(text, QStringLiteral("Remove them?"));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(boxParent, &parent);
  }

  void aboutBox()
  {
    auto gui = trawlmere_test_make_gui();
    QString text;
    QString title;
    Qt::WindowType type = Qt::Widget;
    QSize pixmap;
    Qt::TextFormat format = Qt::AutoText;

    auto seen = trawlmere_test_answer<QMessageBox>([&](QMessageBox *box) {
      text = box->text();
      title = box->windowTitle();
      type = box->windowType();
      pixmap = box->iconPixmap().size();
      format = box->textFormat();
      // A splash-screen window processes events while it is being shown,
      // before the dialog's own loop runs: answer from inside that loop.
      QTimer::singleShot(100, box, [box]() { box->button(QMessageBox::Ok)->click(); });
    });

    gui->m_ui.action_About->trigger();
    QVERIFY(*seen);
    QVERIFY2(text.startsWith(QStringLiteral("<html>Version 2017.02.28.<br>Qt " QT_VERSION_STR
                                            ".<br>Please visit <a href='")),
             qPrintable(text));
    QVERIFY(text.endsWith(QStringLiteral(" for release information.</html>")));
    QCOMPARE(format, Qt::RichText);
    QCOMPARE(title, QStringLiteral("trawlmere: About"));
    QCOMPARE(type, Qt::SplashScreen);
    QVERIFY(!pixmap.isEmpty());
    QCOMPARE(qMax(pixmap.width(), pixmap.height()), 256);
  }

  void windows_data()
  {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("onTop");

    QTest::newRow("main") << ""
                          << "trawlmere" << QSize(885, 610) << false;
    QTest::newRow("statistics") << "statistics"
                                << "trawlmere: Statistics" << QSize(500, 500) << true;
    QTest::newRow("broken links") << "brokenLinks"
                                  << "trawlmere: Broken Links" << QSize(755, 500) << false;
    QTest::newRow("export") << "export"
                            << "trawlmere: Export Definition" << QSize(500, 500) << false;
  }

  void windows()
  {
    QFETCH(QString, window);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(bool, onTop);

    auto gui = trawlmere_test_make_gui();
    QMainWindow *shown = gui.get();

    if (window == QLatin1String("statistics"))
      shown = gui->m_statisticsWindow;
    else if (window == QLatin1String("brokenLinks"))
      shown = gui->m_brokenLinksWindow;
    else if (window == QLatin1String("export"))
      shown = gui->m_exportWindow;

    QCOMPARE(shown->windowTitle(), title);
    QCOMPARE(shown->size(), size);
    QCOMPARE(shown->isWindow(), true);
    QCOMPARE(bool(shown->windowFlags() & Qt::WindowStaysOnTopHint), onTop);
    QVERIFY(!shown->windowIcon().isNull());
    if (shown != gui.get()) {
      QCOMPARE(shown->parentWidget(), gui.get());
      QVERIFY(!shown->isVisible());
    }
  }

  void statisticsWindowTexts()
  {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    auto gui = trawlmere_test_make_gui();

    QCOMPARE(gui->m_statisticsUi.database_limits->text(),
             QStringLiteral("A limit of 2,147,483,648 bytes is imposed on "
                            "trawlmere_parsed_urls.db and trawlmere_visited_urls.db."));

    const QPixmap logo = gui->m_statisticsUi.pixmap->pixmap(Qt::ReturnByValue);

    QVERIFY(!logo.isNull());
    QCOMPARE(qMax(logo.width(), logo.height()), 256);
  }

  void closeAndQuitSaveGeometry_data()
  {
    QTest::addColumn<bool>("quit");

    QTest::newRow("title-bar close") << false;
    QTest::newRow("quit") << true;
  }

  void closeAndQuitSaveGeometry()
  {
    QFETCH(bool, quit);

    {
      auto gui = trawlmere_test_make_gui();

      gui->resize(900, 650);
      if (quit) {
        // A run in progress is awaited before the window closes.
        gui->m_statisticsFuture = QtConcurrent::run([]() { QThread::msleep(300); });
        gui->slotQuit();
        QVERIFY(gui->m_statisticsFuture.isFinished());
        QVERIFY(!gui->m_highlightTimer.isActive());
        QVERIFY(!gui->m_kernelDatabaseTimer.isActive());
        clearQuit();
      } else {
        QVERIFY(gui->close());
      }
      QVERIFY(!gui->isVisible());
    }

    QVERIFY(QSettings().contains(trawlmere_names::WINDOW_GEOMETRY_KEY));

    auto second = trawlmere_test_make_gui();

    QCOMPARE(second->size(), QSize(900, 650));
  }
};

QTEST_MAIN(test_trawlmere_gui)
#include "test_trawlmere_gui.moc"
