/*
 * Hands out the process's one shared file worker, built on first use.
 */
#include "files/worker_thread.h"

namespace orvane {

WorkerThread& fileWorker() {
  static WorkerThread worker;
  return worker;
}

}  // namespace orvane
