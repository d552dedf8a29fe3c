/*
 * Holds the process-wide bridge pointer, null until one is stored.
 */
#include "cloud/bridge.h"

namespace orvane {

std::atomic<Bridge*> currentBridge{nullptr};

}  // namespace orvane
