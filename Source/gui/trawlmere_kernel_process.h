#ifndef TRAWLMERE_KERNEL_PROCESS_H
#define TRAWLMERE_KERNEL_PROCESS_H

#include <QtGlobal>

// A registered kernel process, seen through /proc: for stopping a kernel
// whose row in the kernel command table cannot be deleted.
class trawlmere_kernel_process
{
 public:
  trawlmere_kernel_process() = delete;

  // Whether pid is a running trawlmere-kernel of this user: its executable
  // file is named trawlmere-kernel and the process belongs to this user. A
  // process identifier that was reused by another program or user is not.
  static bool isKernel(qint64 pid);

  // Sends SIGTERM to pid when it is such a kernel; whether it was sent. The
  // kernel then removes its own row and ends.
  static bool terminate(qint64 pid);
};

#endif
