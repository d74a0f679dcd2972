// rivazaza-sandbox: the municipal NFS-e sandbox server.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sandbox/sandbox.h"

namespace {

void uso() {
  std::cerr << "uso: rivazaza-sandbox --dir DIR [--port N] [--tls CERT KEY [--tls-ca CA]] [--schemas DIR]\n";
}

std::filesystem::path dirDoPrograma(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) p = std::filesystem::absolute(argv0, ec);
  return p.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rivazaza::sandbox;
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto proximo = [&](const char* nome) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "rivazaza-sandbox: falta o valor de " << nome << "\n";
        uso();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--dir") {
      o.dir = proximo("--dir");
    } else if (a == "--port") {
      std::string v = proximo("--port");
      char* fim = nullptr;
      long p = std::strtol(v.c_str(), &fim, 10);
      if (fim == v.c_str() || *fim != '\0' || p < 0 || p > 65535) {
        std::cerr << "rivazaza-sandbox: porta inválida: " << v << "\n";
        return 2;
      }
      o.port = static_cast<int>(p);
    } else if (a == "--tls") {
      o.tlsCert = proximo("--tls");
      o.tlsKey = proximo("--tls");
    } else if (a == "--tls-ca") {
      o.tlsCa = proximo("--tls-ca");
    } else if (a == "--schemas") {
      o.schemas = proximo("--schemas");
    } else if (a == "--help" || a == "-h") {
      uso();
      return 0;
    } else {
      std::cerr << "rivazaza-sandbox: argumento desconhecido: " << a << "\n";
      uso();
      return 2;
    }
  }
  if (o.dir.empty()) {
    uso();
    return 2;
  }
  if (o.schemas.empty()) o.schemas = defaultSchemas(dirDoPrograma(argv[0]));

  // SIGTERM and SIGINT are taken by sigwait below, in every thread.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    Server s(o);
    s.start();
    std::cout << s.baseUrl() << std::endl;
    int sig = 0;
    sigwait(&sinais, &sig);
    s.stop();
  } catch (const std::exception& e) {
    std::cerr << "rivazaza-sandbox: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
