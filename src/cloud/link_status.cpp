#include "cloud/link_status.h"

namespace orvane {

std::string_view stateName(LinkStatus::State state) {
  switch (state) {
    case LinkStatus::State::awaitingHello:
      return "waiting for the hello";
    case LinkStatus::State::awaitingConfig:
      return "not configured";
    case LinkStatus::State::dialling:
      return "dialling";
    case LinkStatus::State::connected:
      return "connected";
    case LinkStatus::State::redialling:
      return "redialling";
    case LinkStatus::State::stopped:
      return "stopped";
  }
  return "unknown";
}

}  // namespace orvane
