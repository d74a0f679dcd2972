// The national NFS-e service of the sandbox (REST/JSON over mutual TLS):
//   POST /nfse                       {"dpsXmlGZipB64": ...} -> 201 key + NFS-e
//   GET  /nfse/{chave}               the NFS-e
//   POST /nfse/{chave}/eventos       {"pedidoRegistroEventoXmlGZipB64": ...}
//   GET  /nfse/{chave}/eventos       the events registered
//   GET  /danfse/{chave}             the DANFSe (PDF)
// Every request must come with a client certificate the test CA issued
// (Options::tlsCa); the DPS must be valid, signed, and signed with that same
// certificate. Refusals answer {"erros":[{"Codigo","Descricao","Complemento"}]}.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "sandbox/servicos.h"

namespace rivazaza::sandbox {

struct RespostaRest {
  int status = 200;
  std::string tipo = "application/json";
  std::string corpo;
};

// What the TLS layer knows of the client.
struct ClienteTls {
  std::string certificadoDer;  // empty: none was presented
  bool verificado = false;     // its chain leads to the test CA
};

class ServicoNacional {
 public:
  ServicoNacional(const std::filesystem::path& dir, Esquemas& esquemas, Assinador& assinador,
                  Controle& controle);
  // nullopt-like: status 0 when the path is not the national service's.
  RespostaRest atende(const std::string& metodo, const std::string& path, const std::string& corpo,
                      const ClienteTls& cliente);

 private:
  RespostaRest emite(const std::string& corpo, const ClienteTls& cliente);
  RespostaRest consulta(const std::string& chave);
  RespostaRest registraEvento(const std::string& chave, const std::string& corpo, const ClienteTls& cliente);
  RespostaRest eventos(const std::string& chave);
  RespostaRest danfse(const std::string& chave);

  std::filesystem::path dir_;
  Esquemas& esquemas_;
  Assinador& assinador_;
  Controle& controle_;
  std::mutex mtx_;
};

// The 50-digit access key's check digit (modulo 11 of the first 49 digits).
int digitoChaveNacional(const std::string& primeiros49);

}  // namespace rivazaza::sandbox
