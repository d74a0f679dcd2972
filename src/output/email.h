#pragma once
// E-mail of an authorised invoice to its service taker. The message is
// composed here; the delivery is the NFS-e component's (EnviaEmailNFSe).
//
// Each taker receives only their own invoice: the attachment is a file of
// that invoice alone, RPSxml\NFSe-<NFS-e number>.XML (UTF-8) — the NFS-e
// element taken from the latest reply that holds it, or, when no reply holds
// it, the invoice's RPS taken from the batch XML. An invoice is mailed once
// per authorisation: a sent e-mail leaves RPSxml\EMAIL\<NO_REG>-<NFS-e>.ok,
// and a later run sends nothing for that NFS-e unless the environment
// variable RIVAZAZA_REENVIAR_EMAIL is "S".

#include <filesystem>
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
    std::string empresa, emailTomador, numeroNFSe;
    std::string anexo;  // the invoice's own XML
};
// Subject ASSUNTO + " - " + NFS-e number, body MSG + " - " + NFS-e number.
EmailNFSe compoeEmail(const DadosEmail& d);

// The operator asked to send again what was already sent
// (RIVAZAZA_REENVIAR_EMAIL=S).
bool reenvioEmailPedido();

// The invoice's own XML (see above), written to RPSxml\NFSe-<nfse>.XML;
// returns the file, or an empty path when neither a reply nor the batch XML
// holds the invoice.
std::filesystem::path anexoDaNota(app::Contexto& ctx, const std::string& numeroNFSe,
                                  const std::string& numeroRps, const std::string& lote);

// Mails the authorised invoice of SINFES.NO_REG = `noReg` to its taker.
// Returns true when it was sent now. Nothing is sent for an invoice without
// NFS-e, nor for one already mailed for this NFS-e (unless asked again).
// A missing or invalid taker e-mail, an attachment that cannot be made and a
// refused delivery leave a notice and mark the run as not done.
bool EnviaEmail(app::Contexto& ctx, const std::string& noReg);

// Mails every invoice this run recorded in SINFES (TDM::notasGravadas) that
// is now authorised with an NFS-e number, each to its own taker. Returns the
// number of e-mails sent.
int enviaEmailsAutorizadas(app::Contexto& ctx);

}  // namespace rivazaza::output
