#pragma once

// What is known of a router before its update starts: what detection learnt, and what the update
// learns when it finds the router itself.

#include <string>

namespace velto::update {

struct RouterSighting {
  bool device_ready = false;
  int port = 0;
  std::string port_label;
  std::string version_text;
  std::string version_key;
  std::string imei;
  // A router port in download mode (boot loader or flash programmer) seen beside no diagnostic
  // port: a router whose flash did not finish. 0: none.
  int download_port = 0;
  int cycles = 0;
};

}  // namespace velto::update
