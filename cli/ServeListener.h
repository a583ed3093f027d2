#pragma once

#include "DevicePlayer.h"
#include "LogWriter.h"
#include "Replies.h"

#include <QString>

#include <cstdint>

// zeltorctl serve --listen URL: the device played on a TCP port of this machine, as a serial
// server serves one: rfc2217://[HOST]:PORT speaks Telnet with the COM-port option (it takes every
// rate and setting asked and answers so), socket://[HOST]:PORT carries the bytes as they are.
// The loopback address unless HOST names another of this machine's; one client at a time, a
// second is told the port is in use and let go.
int serveOnListener(const QString& url, std::int32_t rate, Replies replies, LogWriter& log,
                    DevicePlayer::Faults faults);
