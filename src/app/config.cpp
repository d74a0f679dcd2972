#include "app/config.h"

#include <filesystem>
#include <stdexcept>

#include "app/contexto.h"
#include "util/caminhos.h"
#include "util/ini.h"
#include "util/sistema.h"
#include "nfse/modelos.h"
#include "util/texto.h"

namespace rivazaza::app {

namespace {
// Reads a key; when its trimmed value is empty writes the default; returns
// the (untrimmed) value as it then stands.
std::string lePadrao(util::ArquivoIni& ini, std::string_view secao, std::string_view chave,
                     std::string_view padrao) {
    if (util::trim(ini.le(secao, chave)).empty()) ini.escreve(secao, chave, padrao);
    return ini.le(secao, chave);
}

// An e-mail key blank in the company file is copied from the family's file.
void copiaMail(util::ArquivoIni& ini, const util::ArquivoIni* mail, std::string_view chave) {
    if (!util::trim(ini.le("CONFIGMAIL", chave)).empty()) return;
    std::string v = mail ? mail->le("CONFIGMAIL", chave) : std::string();
    ini.escreve("CONFIGMAIL", chave, v);
}
}  // namespace

std::string caminhoConfiguracao(const Contexto& ctx) {
    return ctx.caminho(ctx.diretorio + "\\" + arquivoConfiguracao);
}

std::string caminhoConfigMail(const Contexto& ctx) { return ctx.caminho(arquivoConfigMail); }

void carregaConfiguracao(Contexto& ctx) {
    std::string caminho = caminhoConfiguracao(ctx);
    util::ArquivoIni ini{std::filesystem::path(caminho)};
    auto& c = ctx.config;

    lePadrao(ini, "NFSE", "FIRMA", "FIRMA1");
    c.nomeCertificado = lePadrao(ini, "NFSE", "NomeCertificado", "");
    c.modeloNFSe = lePadrao(ini, "NFSE", "MODELO", "WEBISS");

    std::string versao = util::versaoPrograma();
    ini.escreve("NFSE", "VERSAOEXE", versao);
    ctx.avisos.caption += " - Versão :" + versao;

    std::string versaoWS = lePadrao(ini, "NFSE", "VERSAO_WS", "1.0");
    c.modeloNFSe = util::maiusculas(c.modeloNFSe);
    const nfse::Modelo* modelo = nfse::procuraModelo(c.modeloNFSe);
    c.versaoWS = modelo && !modelo->versaoFixa().empty() ? std::string(modelo->versaoFixa()) : versaoWS;

    c.transSequencial = lePadrao(ini, "NFSE", "TRANS_SEQ", "N");
    c.tipoVisualizacao = lePadrao(ini, "NFSE", "TIPO_VIS", "I");
    c.cancParidade = lePadrao(ini, "NFSE", "CANC_PARIDADE", "N");
    c.calcTributos = lePadrao(ini, "NFSE", "CALC_TRIB", "S");
    c.tribISS = lePadrao(ini, "NFSE", "TRIB_ISS", "N");
    c.xmlAutomatico = lePadrao(ini, "NFSE", "XML_AUT", "S");
    c.envEmail = lePadrao(ini, "NFSE", "ENVEMAIL", "N");
    c.usaIE = lePadrao(ini, "NFSE", "IE", "S");

    c.visNFSe = lePadrao(ini, "IMPRESSAO", "VIS_NFSE", "S");
    c.visRPS = lePadrao(ini, "IMPRESSAO", "VIS_RPS", "S");
    c.visLayout = lePadrao(ini, "IMPRESSAO", "VIS_LAYOUT", "R");
    c.preImpresso = lePadrao(ini, "IMPRESSAO", "PREIMPRESSO", "N");

    lePadrao(ini, "PROXY", "ID", "");
    lePadrao(ini, "PROXY", "USUARIO", "");
    lePadrao(ini, "PROXY", "SENHA", "");

    c.idWS = ini.le("NFSE", "ID");
    c.usuarioWS = ini.le("NFSE", "USUARIO");
    c.senhaWS = ini.le("NFSE", "SENHA");
    // Without [NFSE] ID the web-service calls go through the proxy the
    // configuration form edits; its password is kept scrambled.
    if (util::trim(c.idWS).empty() && !util::trim(ini.le("PROXY", "ID")).empty()) {
        c.idWS = ini.le("PROXY", "ID");
        c.usuarioWS = ini.le("PROXY", "USUARIO");
        c.senhaWS = util::desembaralha(ini.le("PROXY", "SENHA"));
    }

    // The family's mail settings seed the e-mail keys; a missing file or
    // section gives empty copies (looked up again at the next start).
    std::optional<util::ArquivoIni> mail;
    std::string caminhoMail = caminhoConfigMail(ctx);
    if (util::existeArquivo(caminhoMail)) mail.emplace(std::filesystem::path(caminhoMail));
    const util::ArquivoIni* m = mail ? &*mail : nullptr;
    copiaMail(ini, m, "LOGIN");
    lePadrao(ini, "CONFIGMAIL", "EMAILBCC", "");
    copiaMail(ini, m, "SENHA");
    copiaMail(ini, m, "MSG");
    lePadrao(ini, "CONFIGMAIL", "ASSUNTO", assuntoEmailPadrao);
    lePadrao(ini, "CONFIGMAIL", "SSL", "1");
    copiaMail(ini, m, "PORTA");
    copiaMail(ini, m, "SMTP");

    c.emailRemetente = ini.le("CONFIGMAIL", "LOGIN");
    c.emailBCC = ini.le("CONFIGMAIL", "EMAILBCC");
    c.assuntoEmail = ini.le("CONFIGMAIL", "ASSUNTO");
    c.mensagemEmail = ini.le("CONFIGMAIL", "MSG");
    c.servidorSMTP = ini.le("CONFIGMAIL", "SMTP");
    c.portaSMTP = ini.le("CONFIGMAIL", "PORTA");
    c.usaSSL = ini.le("CONFIGMAIL", "SSL");
    c.usuarioSMTP = ini.le("CONFIGMAIL", "LOGIN");
    c.senhaSMTP = util::desembaralha(ini.le("CONFIGMAIL", "SENHA"));
    c.msgEmail.clear();

    if (ini.alterado()) {
        try {
            ini.grava();
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) +
                                     ". Verifique se o arquivo de configuração pode ser gravado.");
        }
    }
}

}  // namespace rivazaza::app
