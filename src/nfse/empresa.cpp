#include "nfse/empresa.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/contexto.h"
#include "data/tdm.h"
#include "nfse/NFSe_Util_Interface.h"
#include "nfse/modelos.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace rivazaza::nfse {

namespace {

const char* const kTitulo = "RivaZAZa Informa !";

// A field of the current row of DADOSSIS; empty when the table lacks it
// (older company tables do not carry every column).
std::string campo(dados::Tabela& t, const char* nome) {
    if (!t.temCampo(nome) || t.eof()) return {};
    return t.fieldByName(nome).asString();
}

void ambientePadrao(app::Contexto& ctx) {
    if (util::maiusculas(ctx.ambienteEmpresa) == "H") {
        ctx.ambiente = 2;
        ctx.tipoAmbiente = "Homologação";
    } else {
        ctx.ambiente = 1;
        ctx.tipoAmbiente = "Produção";
    }
}

bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

int diasNoMes(int a, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && bissexto(a) ? 29 : d[m - 1];
}

bool dataValida(const dados::Data& d) {
    return d.ano >= 1 && d.ano <= 9999 && d.mes >= 1 && d.mes <= 12 && d.dia >= 1 &&
           d.dia <= diasNoMes(d.ano, d.mes);
}



}  // namespace

void carregaDadosEmpresa(app::Contexto& ctx) {
    auto& emp = ctx.dm->IBDEmpresa();
    emp.first();
    ctx.ambienteEmpresa = util::maiusculas(campo(emp, "cfg_nfesv"));
    ctx.razaoSocialEmpresa = campo(emp, "EMPRESA");
    ctx.enderecoEmpresa = campo(emp, "END") + ", Nº " + campo(emp, "NUMERO");
    ctx.cnpjEmpresa = campo(emp, "CGC");
    ctx.inscMunicipal = campo(emp, "INS_MUN");
    ctx.cidadeEmpresa = campo(emp, "cidade");
    ctx.ufEmpresa = campo(emp, "uf");
    ctx.cepEmpresa = campo(emp, "CEP");
    ctx.tipoFat = campo(emp, "tipofat");

    ctx.dirTempInternetFiles = util::pastaCacheInternet();

    const std::string acao = ctx.acaoTrim();
    if (acao == "12" || acao == "10") return;
    if (acao == "5" || acao == "11" || acao == "14") {
        ambientePadrao(ctx);
        return;
    }
    ctx.dm->fechaTabela("SINFES");
    auto& s = ctx.dm->IBDSinfes();
    s.first();
    const std::string registro = util::trim(ctx.numRegistro);
    if (registro.empty() || !s.locate("NO_REG", {dados::Valor(registro)})) {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("Lançamento não encontrado", 38);
        ctx.refresh();
        ctx.trazParaFrente();
        return;
    }
    const std::string status = util::trim(s.fieldByName("STATUS").asString());
    if (status == "H") {
        ctx.ambiente = 2;
        ctx.tipoAmbiente = "Homologação";
    } else if (status == "P") {
        ctx.ambiente = 1;
        ctx.tipoAmbiente = "Produção";
    } else {
        ambientePadrao(ctx);
    }
    ctx.refresh();
}

dados::Data dataCertificado(const std::string& texto) {
    const std::string t = texto.substr(0, texto.find(' '));
    dados::Data d;
    char resto = 0;
    if (std::sscanf(t.c_str(), "%2d/%2d/%4d%c", &d.dia, &d.mes, &d.ano, &resto) == 3 && t.size() == 10 &&
        dataValida(d))
        return d;
    d = {};
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &d.ano, &d.mes, &d.dia, &resto) == 3 && t.size() == 10 &&
        dataValida(d))
        return d;
    throw std::invalid_argument("'" + t + "' is not a valid date");
}

dados::Data validadeCertificado(app::Contexto& ctx) {
    std::string validade;
    std::string tratada;
    try {
        if (!ctx.criaComponente) throw std::runtime_error("Componente NFS-e não disponível nesta versão do programa.");
        std::shared_ptr<NFSe_Util_Interface> util = ctx.criaComponente(ctx);
        if (!util) throw std::runtime_error("Componente NFS-e não disponível nesta versão do programa.");
        std::string nome = ctx.config.nomeCertificado;
        std::string titular, cnpj, emissor, serie, desde, tipo;
        util->DadosCertificado(nome, titular, cnpj, emissor, serie, desde, tipo, validade);
        if (validade.empty()) {
            // The component's own reason (file not found, wrong or missing
            // password, password file open to others) tells the operator what
            // to mend; without one, the general advice.
            const std::string motivo = util->motivoFalhaCertificado();
            ctx.avisos.limpa();
            ctx.avisos.adicionaErro({"Falha ao verificar o certificado digital.",
                                     motivo.empty() ? "Instale o certificado digital da empresa prestadora do serviço."
                                                    : motivo,
                                     "Em caso de dúvida entre em contato com o suporte "});
            ctx.acao = "0";
            ctx.falhou();
            return {};
        }
        tratada = validade.substr(0, validade.find(' '));
        return dataCertificado(validade);
    } catch (const std::exception&) {
        ctx.operador.caixa(kTitulo,
                           "Falha ao verificar o certificado! \r Retorno DLL: \"" + validade +
                               "\" , Data Tratada : \"" + tratada + "\"",
                           app::Icone::Erro, app::Botoes::Ok);
        ctx.avisos.adicionaErro({"Falha ao verificar o certificado. Retorno DLL: \"" + validade + "\" ",
                                 "Entre em contato com o suporte "});
        ctx.acao = "0";
        ctx.falhou();
        return ctx.hoje();
    }
}

std::string modeloDoMunicipio(const std::string& codMunicipio) {
    const std::string c = util::trim(codMunicipio);
    for (const MunicipioAtendido& m : municipios())
        if (m.codigo == c) return std::string(m.modelo);
    return "";
}

std::string problemaModelo(const app::Contexto& ctx) {
    const std::string valor = util::trim(ctx.config.modeloNFSe);
    const std::string m = util::maiusculas(valor);
    const std::string doMunicipio = modeloDoMunicipio(ctx.codMunicipio);
    const std::string validos = "Valores válidos: " + listaModelos(", ", ", ") + ".";
    const std::string dica = doMunicipio.empty() ? std::string()
                                                 : "\rO município " + util::trim(ctx.codMunicipio) +
                                                       " usa o modelo " + doMunicipio + ".";
    const Modelo* modelo = procuraModelo(m);
    if (!modelo || !modelo->montaLote())
        return " MODELO inválido em nfseConfig.ini: \"" + valor + "\". " + validos + dica;
    const std::string nome(modelo->nome());
    const std::string versao(modelo->versaoExigida());
    if (!versao.empty() && util::trim(ctx.config.versaoWS) != versao) {
        if (!doMunicipio.empty() && doMunicipio != nome)
            return " MODELO=" + nome + " em nfseConfig.ini não é o modelo do município " +
                   util::trim(ctx.codMunicipio) + ", que usa o modelo " + doMunicipio + ": corrija MODELO. " + validos;
        return " O modelo " + nome + " pede VERSAO_WS=" + versao + " em nfseConfig.ini (está \"" +
               util::trim(ctx.config.versaoWS) + "\").";
    }
    return "";
}

}  // namespace rivazaza::nfse
