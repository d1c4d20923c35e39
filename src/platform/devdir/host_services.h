#pragma once

// The device directory's stand-ins for the host's network and programs: the router's web address
// comes from DIR/gateway, and the package's programs are DIR/programs/<name>.

#include <memory>
#include <string>

#include "platform/network.h"
#include "platform/program_launcher.h"

namespace velto::platform::devdir {

// The host is 127.0.0.1 with one adapter whose gateway is the gateway file's address (none when
// the file is missing); connections are the system's.
std::unique_ptr<Network> MakeDeviceDirNetwork(std::string dir);

// Runs DIR/programs/<name> for a program whose file name is <name> with or without ".exe" (case
// ignored, folder ignored): "C:\...\SCSI.exe" runs programs/scsi. Bare names without a folder
// that the directory does not hold go to the system launcher (tools such as usb_modeswitch).
std::unique_ptr<ProgramLauncher> MakeDeviceDirLauncher(std::string dir);

}  // namespace velto::platform::devdir
