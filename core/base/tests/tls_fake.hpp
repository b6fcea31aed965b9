// A loopback HTTPS fake: a certificate authority made by the test with
// openssl, a server certificate for 127.0.0.1 signed by it, and an httplib
// TLS server on a free port. Clients trust `ca_file()` only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/tests/test_support.hpp"

namespace qv_test {

class TlsFake {
 public:
  TlsFake() {
    const auto d = m_dir.path().string();
    // a CA, then a server key and certificate for 127.0.0.1 signed by it
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qv-test-ca "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
    m_server = std::make_unique<httplib::SSLServer>((m_dir / "server.pem").c_str(), (m_dir / "server.key").c_str());
    if (!m_server->is_valid()) throw std::runtime_error("the TLS server did not take its certificate");
  }
  ~TlsFake() { stop(); }
  TlsFake(const TlsFake&) = delete;
  TlsFake& operator=(const TlsFake&) = delete;

  httplib::Server& server() { return *m_server; }

  void start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (m_thread.joinable()) {
      m_server->stop();
      m_thread.join();
    }
  }
  int port() const { return m_port; }
  // The bare https origin of the fake, with its final "/".
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
  std::string ca_file() const { return (m_dir / "ca.pem").string(); }

 private:
  TempDir m_dir;
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
};

}  // namespace qv_test
