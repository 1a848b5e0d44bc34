#ifndef KERNEL_PROCESS_H
#define KERNEL_PROCESS_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The environment for the real trawlmere-kernel: home is handed over through
// TRAWLMERE_HOME (an empty home leaves it unset), and the display variables
// are removed, so the kernel has to run without a display.
inline QProcessEnvironment kernelEnvironment(const QString &home)
{
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (home.isEmpty())
    environment.remove(QStringLiteral("TRAWLMERE_HOME"));
  else
    environment.insert(QStringLiteral("TRAWLMERE_HOME"), home);
  return environment;
}

// Starts the real trawlmere-kernel as a child process.
inline void startKernel(QProcess &process, const QProcessEnvironment &environment,
                        const QString &workingDirectory = QString())
{
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  if (!workingDirectory.isEmpty())
    process.setWorkingDirectory(workingDirectory);
  process.start(QStringLiteral(TRAWLMERE_KERNEL_PATH), QStringList());
}

inline void startKernel(QProcess &process, const QString &home)
{
  startKernel(process, kernelEnvironment(home));
}

#endif
