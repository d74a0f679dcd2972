// The municipal sandbox: an HTTP(S) server on loopback that answers like the
// WebISS, ISS.e and DSF NFS-e web services and their portals, keeps its state
// in a directory, and takes faults on demand through /_sandbox. Paths,
// envelopes and the control API: src/sandbox/README.md.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace rivazaza::sandbox {

struct Options {
  std::filesystem::path dir;      // state directory (created when missing)
  std::filesystem::path schemas;  // XSD root (WebISS/1.00, ISSe/2.01, ISSDSF/1.00)
  std::string bind = "127.0.0.1";
  int port = 0;                   // 0 = a free port
  std::string tlsCert, tlsKey;    // both set = HTTPS
  std::string tlsCa;              // CA of the national service's client certificates
  std::size_t maxBody = 4 * 1024 * 1024;
};

class Server {
 public:
  explicit Server(Options o);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and serves on a thread of its own; throws when the port cannot be
  // bound or the state directory, schemas or TLS files cannot be used.
  void start();
  // Stops serving (waits for requests in flight; delays are cut short).
  void stop();
  int port() const;
  // "http://127.0.0.1:PORT" or "https://...".
  std::string baseUrl() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Schema root when none is given: "schemas" beside the program, else the
// shared schemas directory the build was configured with.
std::filesystem::path defaultSchemas(const std::filesystem::path& programDir);

}  // namespace rivazaza::sandbox
