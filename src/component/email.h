#pragma once
// E-mail of the batch XML to the service taker: SMTP with TLS and login,
// through libcurl; a MIME message with the text body and the attachment.
// ssl "1" (the default): implicit TLS (smtps), except on the submission
// ports 587 and 25, where STARTTLS is required. ssl "0": STARTTLS required;
// only towards a loopback server (tests) may the session stay plain when
// the server offers no STARTTLS. The server certificate is always verified.

#include <string>

namespace rivazaza::component {

struct EmailNfse {
    std::string remetente, nomeRemetente, destinatario, copia, assunto, corpo, anexo;
    std::string servidor, porta, ssl, login, senha;
    long timeoutMs = 60000;
    std::string caBundle, cadeiaExtra;
};

// The MIME message (headers and body, CRLF line ends).
std::string montaMensagemEmail(const EmailNfse& e, const std::string& conteudoAnexo, const std::string& nomeAnexo);

// 7100 sent; 7101 the server refused or could not be reached (mensagem has
// its answer); 7102 the attachment cannot be read; 7103 an address is invalid.
int enviaEmail(const EmailNfse& e, std::string& mensagem);

}  // namespace rivazaza::component
