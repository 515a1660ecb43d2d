// A server in the test's own process, on SQLite in a folder of its own, and
// a client of it on loopback: what the HTTP tests share.
#pragma once

#include <httplib.h>

#include <memory>
#include <thread>

#include "server.h"
#include "server_fixture.h"

namespace kestrix::server::test {

class TLocalServer {
 protected:
  // Serves on a free port with `options` (their port and log aside).
  void Start(TServerOptions options = {}) {
    options.Port = 0;
    options.Log = nullptr;
    Store = OpenSqliteStore(Dir / "table");
    Server = std::make_unique<TServer>(*Store, options);
    Port = Server->Bind();
    Thread = std::thread([this] { Server->Run(); });
    Client = std::make_unique<httplib::Client>("127.0.0.1", Port);
    Client->set_read_timeout(60, 0);
  }
  void Stop() {
    if (Server) Server->Stop();
    if (Thread.joinable()) Thread.join();
  }

  TTempDir Dir;
  std::unique_ptr<TRunStore> Store;
  std::unique_ptr<TServer> Server;
  std::thread Thread;
  std::unique_ptr<httplib::Client> Client;
  int Port = 0;
};

}  // namespace kestrix::server::test
