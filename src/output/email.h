#pragma once
// E-mail of the batch XML to the service taker. The message is composed here;
// the delivery is the NFS-e component's (EnviaEmailNFSe).

#include <string>

namespace rivazaza::app {
struct Contexto;
}

namespace rivazaza::output {

// What the component receives, in the order of EnviaEmailNFSe.
struct EmailNFSe {
    std::string remetente, empresa, destinatario, copia, assunto, corpo, anexo;
    std::string smtp, porta, ssl, login, senha;
};

// Settings and invoice values the message is made of.
struct DadosEmail {
    std::string login, emailBCC, assunto, mensagem, smtp, porta, ssl, senha;
    std::string empresa, emailTomador, numeroNFSe, lote, protocolo;
    std::string dirRpsXml;  // drive + diretorio + "/RPSxml/"
};
EmailNFSe compoeEmail(const DadosEmail& d);

// Sends the batch XML of the invoice whose SINFES.PROTOCOLO is `add`.
void EnviaEmail(app::Contexto& ctx, const std::string& add);

}  // namespace rivazaza::output
