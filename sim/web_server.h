#pragma once

// The router's web interface on loopback: an HTTP/1.0 server that answers the version query.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace velto::sim {

class WebServer {
 public:
  using BodySource = std::function<std::string()>;
  explicit WebServer(BodySource body) : body_(std::move(body)) {}
  ~WebServer() { Stop(); }

  // Listens on 127.0.0.1 with an ephemeral port; address() is then "127.0.0.1:PORT".
  bool Start(std::string& error);
  void Stop();
  const std::string& address() const { return address_; }

 private:
  void Run();
  void Serve(int client);

  BodySource body_;
  int listener_ = -1;
  std::string address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velto::sim
