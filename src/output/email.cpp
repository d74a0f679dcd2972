#include "output/email.h"

namespace rivazaza::output {

EmailNFSe compoeEmail(const DadosEmail& d) {
    EmailNFSe e;
    e.remetente = d.login;
    e.empresa = d.empresa;
    e.destinatario = d.emailTomador;
    e.copia = d.emailBCC;
    // The protocol follows the NFS-e number with no separator.
    e.assunto = d.assunto + " - " + d.numeroNFSe + d.protocolo;
    e.corpo = d.mensagem + " - " + d.numeroNFSe;
    e.anexo = d.dirRpsXml + d.lote + ".xml";
    e.smtp = d.smtp;
    e.porta = d.porta;
    e.ssl = d.ssl;
    e.login = d.login;
    e.senha = d.senha;
    return e;
}

}  // namespace rivazaza::output
