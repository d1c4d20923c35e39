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
  // True when no present diagnostic or download port has this number. A flash programmer runs on
  // the download port, which is never named as a diagnostic one: asking IsDiagPortGone about it
  // would always answer "gone". Finders that do not tell the two kinds apart ask IsDiagPortGone.
  virtual bool IsRouterPortGone(int port) { return IsDiagPortGone(port); }
  // True when every answer is about one router only (its place on the USB is known), so that
  // another router's port is never taken for it, whatever numbers either comes back with.
  virtual bool KeepsToOneRouter() const { return false; }
};

}  // namespace velto::host
