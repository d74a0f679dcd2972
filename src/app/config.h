#pragma once
// The configuration of one company: `nfseConfig.ini` in the company
// directory, seeded for e-mail from the product family's mail settings file
// (drive + "\riva\nfe\RivaNfe.ini"). Every value is text, as in the file.

#include <string>

namespace rivazaza::app {

struct Contexto;

struct Configuracao {
    // [NFSE]
    std::string nomeCertificado;   // NomeCertificado
    std::string modeloNFSe;        // MODELO, held in ASCII upper case
    std::string versaoWS;          // VERSAO_WS ("1" for UDIGITAL)
    std::string transSequencial;   // TRANS_SEQ
    std::string tipoVisualizacao;  // TIPO_VIS
    std::string cancParidade;      // CANC_PARIDADE
    std::string calcTributos;      // CALC_TRIB
    std::string tribISS;           // TRIB_ISS
    std::string xmlAutomatico;     // XML_AUT
    std::string envEmail;          // ENVEMAIL
    std::string usaIE;             // IE
    std::string idWS;              // ID
    std::string usuarioWS;         // USUARIO
    std::string senhaWS;           // SENHA
    // [IMPRESSAO]
    std::string visNFSe;           // VIS_NFSE
    std::string visRPS;            // VIS_RPS
    std::string visLayout;         // VIS_LAYOUT
    std::string preImpresso;       // PREIMPRESSO
    // [CONFIGMAIL]
    std::string emailRemetente;    // LOGIN
    std::string usuarioSMTP;       // LOGIN
    std::string emailBCC;          // EMAILBCC
    std::string senhaSMTP;         // SENHA, unscrambled
    std::string mensagemEmail;     // MSG
    std::string assuntoEmail;      // ASSUNTO
    std::string usaSSL;            // SSL
    std::string portaSMTP;         // PORTA
    std::string servidorSMTP;      // SMTP
    // Message the component returned after an e-mail send; cleared on load.
    std::string msgEmail;
};

inline constexpr const char* arquivoConfiguracao = "nfseConfig.ini";
inline constexpr const char* arquivoConfigMail = "\\riva\\nfe\\RivaNfe.ini";
inline constexpr const char* assuntoEmailPadrao = "Envio Nota Fiscal Serviço Eletrônica";

// Paths: drive + diretorio + "\nfseConfig.ini" and drive + "\riva\nfe\RivaNfe.ini".
std::string caminhoConfiguracao(const Contexto& ctx);
std::string caminhoConfigMail(const Contexto& ctx);

// Loads every value into ctx.config in the order of the file's keys, writes
// the default of every missing or blank key (and the program version) back
// into nfseConfig.ini, copies missing e-mail keys from the mail settings
// file, and appends " - Versão :" + version to the notices caption.
// The file is written once, whole (temporary name, then rename), and only
// when something changed. Throws std::runtime_error with an operator message
// when the file cannot be read or written, or holds a line that is not
// "key=value".
void carregaConfiguracao(Contexto& ctx);

}  // namespace rivazaza::app
