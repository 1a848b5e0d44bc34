#include <QApplication>
#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <iostream>
#include <new>

#include "trawlmere_common.h"
#include "trawlmere_gui.h"

int main(int argc, char *argv[])
{
  // Plug-ins shipped next to the program, resolved against the working
  // directory; the style is chosen before the application exists.
  QCoreApplication::addLibraryPath(QStringLiteral("plugins"));
  QApplication::setStyle(QStringLiteral("fusion"));

  QApplication application(argc, argv);

  Q_INIT_RESOURCE(icons);
  Q_INIT_RESOURCE(images);

  // Names, version, and every default QSettings on trawlmere/trawlmere.ini
  // in the home directory, the file that the kernel reads too.
  trawlmere_common::setUpApplication();

  try {
    // Lives until the process ends.
    new trawlmere_gui();
    return application.exec();
  } catch (const std::bad_alloc &) {
    std::cerr << QObject::tr("Memory allocation error at line ").toLocal8Bit().constData()
              << __LINE__ << QObject::tr(", file ").toLocal8Bit().constData() << __FILE__ << "."
              << std::endl;
    return EXIT_FAILURE;
  }
}
