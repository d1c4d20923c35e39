#pragma once

// What the engine asks of port discovery while a router leaves USB and comes back. Discovery
// implements it over the host's devices; tests may give their own.

namespace velto::host {

class PortFinder {
 public:
  virtual ~PortFinder() = default;
  // The first present port named as a diagnostic or a download port: its number into `port`.
  virtual bool FindDiagOrDownloadPort(int& port) = 0;
  // True when no present diagnostic port has this number.
  virtual bool IsDiagPortGone(int port) = 0;
};

}  // namespace velto::host
