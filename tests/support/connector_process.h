// The tests' names for the developer host's plugin-bus peer, which runs the real connector
// as a child process.
#pragma once

#include "devhost/peers/connector_child.h"

namespace orvane::test {

using ConnectorProcess = devhost::ConnectorChild;
using devhost::encodeFrame;
using devhost::ExitStatus;
using devhost::Frame;
using devhost::frameHeader;
using devhost::kDefaultTimeout;
using devhost::LogRecord;
using devhost::Millis;
using devhost::parseLogRecord;

}  // namespace orvane::test
