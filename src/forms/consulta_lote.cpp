#include "forms/consulta_lote.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "app/abort.h"
#include "app/avisos.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "app/operador.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "data/xbase/xbase.h"
#include "forms/formulario.h"
#include "forms/outras_informacoes.h"
#include "nfse/consulta.h"
#include "nfse/empresa.h"
#include "util/datas.h"
#include "util/texto.h"

namespace rivazaza::forms {

namespace {

// The list's selection: SINFES alone, one row per invoice. The taker's
// name and the company's municipality (the same for every row) are read
// apart, each once, rather than joined row by row.
constexpr const char* kSelecao =
    "SELECT CAST(ES.NO_REG AS TEXT) AS no_reg, ES.NO_RPS AS no_rps, ES.DT_RPS AS dt_rps, "
    "ES.SERIE_RPS AS serie_rps, ES.PROTOCOLO AS protocolo, ES.MENSAGEM AS mensagem, ES.STATUS AS status, "
    "ES.DATA_NF AS data_nf, ES.CODCLI_NF AS codcli, ES.VRTOTAL_NF AS vrtotal_nf, ES.VRISS_NF AS vriss_nf, "
    "ES.LOTE AS lote FROM SINFES AS ES ";

constexpr const char* kMunicipioEmpresa =
    "SELECT si.COMUNICIPI AS codMuncEmp FROM DADOSSIS AS d LEFT JOIN SICEP AS si ON si.COCEP = substr(d.CEP, 1, 5)";

// Sent and without NFS-e; the equality on NO_NFES lets its tag answer.
std::string sqlPendentes() { return std::string(kSelecao) + "WHERE ES.NO_NFES = 0 AND trim(ES.PROTOCOLO) <> ''"; }

std::string sqlPeriodo() {
    return std::string(kSelecao) + "WHERE ES.DATA_NF BETWEEN ?1 AND ?2 ORDER BY ES.NO_REG DESC";
}

dados::Data dataDe(const dados::Valor& v) {
    if (auto* d = std::get_if<dados::Data>(&v.variante())) return *d;
    const std::string t = v.asString();
    dados::Data d;
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-') {
        d.ano = std::stoi(t.substr(0, 4));
        d.mes = std::stoi(t.substr(5, 2));
        d.dia = std::stoi(t.substr(8, 2));
    }
    return d;
}

std::string isoDe(const dados::Data& d) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.ano, d.mes, d.dia);
    return b;
}

// A date typed in an edit: "dd/mm/yyyy" (short forms as leData reads them),
// or only digits, six (ddmmyy, year 19yy) or eight (ddmmyyyy).
std::optional<dados::Data> dataDigitada(const std::string& texto) {
    const std::string t = util::trim(texto);
    if (t.empty()) return std::nullopt;
    try {
        if (!util::validaData(t)) return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (auto d = util::leData(t)) return d;
    if (t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    dados::Data d;
    d.dia = std::stoi(t.substr(0, 2));
    d.mes = std::stoi(t.substr(2, 2));
    d.ano = t.size() == 6 ? 1900 + std::stoi(t.substr(4, 2)) : std::stoi(t.substr(4, 4));
    if (!util::dataValida(d)) return std::nullopt;
    return d;
}

bool consultaPorLoteSemMudarRps(const std::string& modelo) { return modelo == "WEBISS" || modelo == "ISSFACIL"; }

}  // namespace

const std::vector<ColunaGrade>& TFrmConsultaNFSeLote::colunasLote() {
    static const std::vector<ColunaGrade> c = {
        {"Lançamento", "no_reg", 132}, {"Rps", "no_rps", 91},       {"Série Rps", "SERIE_RPS", 98},
        {"Protocolo", "protocolo", 145}, {"Cliente", "Cliente", 336}, {"Valor", "vrtotal_nf", 108},
        {"Nº Lote", "lote", 101}};
    return c;
}

const std::vector<ColunaGrade>& TFrmConsultaNFSeLote::colunasRps() {
    static const std::vector<ColunaGrade> c = {
        {"Desmarcar", "liberado", 67}, {"Lançamento", "no_reg", 117}, {"Data", "data_nf", 82},
        {"RPS", "no_rps", 66},         {"Série RPS", "SERIE_RPS", 55}, {"Protocolo", "protocolo", 66},
        {"Cliente", "Cliente", 254},   {"Valor", "vrtotal_nf", 86}};
    return c;
}

TFrmConsultaNFSeLote::TFrmConsultaNFSeLote(app::Contexto& ctx) : ctx_(ctx) {
    ctx_.escondeJanela();
    ctx_.trazParaFrente();
    auto& s = ctx_.servicos;
    if (s.abreDadosEmpresa) s.abreDadosEmpresa(ctx_);
    if (!ctx_.dm) throw std::logic_error("TFrmConsultaNFSeLote: the data module is not set");
    ctx_.dm->IBDSinfes().first();
    if (s.carregaDadosEmpresa) s.carregaDadosEmpresa(ctx_);
    ctx_.ibqNFS_e.clear();
    ctx_.refresh();
}

void TFrmConsultaNFSeLote::FormShow() {
    ctx_.escondeJanela();
    if (ctx_.acaoTrim() == "11") {
        pagina_ = Pagina::Lote;
        atualizaGridPendentes("", "");
        return;
    }
    pagina_ = Pagina::Rps;
    const dados::Data hoje = ctx_.hoje();
    edtdtini = util::dataTexto(util::primeiroDiaMes(hoje));
    edtdtfim = util::dataTexto(util::ultimoDiaMes(hoje));
    atualizaGridPendentes(edtdtini, edtdtfim);
}

void TFrmConsultaNFSeLote::atualizaGridPendentes(const std::string& dataini, const std::string& dataFim) {
    linhas_.clear();
    atual_ = 0;
    dados::Dataset r;
    // The page decides the condition: after a batch query the list is again
    // the pending one, whatever the follow-up did to the action code.
    if (pagina_ == Pagina::Lote) {
        r = ctx_.dm->consulta(sqlPendentes());
    } else {
        const auto ini = dataDigitada(dataini), fim = dataDigitada(dataFim);
        if (!ini || !fim) return;
        r = ctx_.dm->consulta(sqlPeriodo(), {dados::Valor(isoDe(*ini)), dados::Valor(isoDe(*fim))});
    }
    linhas_.reserve(r.tamanho());
    std::string municipio;
    if (r.tamanho() > 0) {
        const auto m = ctx_.dm->consulta(kMunicipioEmpresa);
        if (!m.vazio()) municipio = m.valor(0, "codMuncEmp").asString();
    }
    std::map<std::string, std::string> clientes;
    for (std::size_t i = 0; i < r.tamanho(); ++i) {
        LinhaPendente l;
        l.no_reg = util::trim(r.valor(i, "no_reg").asString());
        l.no_rps = r.valor(i, "no_rps").asString();
        l.serie_rps = r.valor(i, "serie_rps").asString();
        l.protocolo = r.valor(i, "protocolo").asString();
        l.mensagem = r.valor(i, "mensagem").asString();
        l.codMuncEmp = municipio;
        l.status = r.valor(i, "status").asString();
        const std::string codigo = r.valor(i, "codcli").asString();
        auto c = clientes.find(codigo);
        if (c == clientes.end()) {
            // Through the CODIGO_CLI tag when the table has one.
            auto& cli = ctx_.dm->tabela("CLIENTES");
            std::string nome;
            if (!codigo.empty() && cli.locate("CODIGO_CLI", {dados::Valor(codigo)}))
                nome = util::trim(cli.fieldByName("CODIGO_CLI").asString()) + "-" +
                       util::trim(cli.fieldByName("NOME_CLI").asString());
            c = clientes.emplace(codigo, nome).first;
        }
        l.cliente = c->second;
        l.lote = r.valor(i, "lote").asString();
        l.dt_rps = dataDe(r.valor(i, "dt_rps"));
        l.data_nf = dataDe(r.valor(i, "data_nf"));
        l.vrtotal_nf = r.valor(i, "vrtotal_nf").asFloat();
        l.vriss_nf = r.valor(i, "vriss_nf").asFloat();
        linhas_.push_back(std::move(l));
    }
    if (!linhas_.empty()) ctx_.codMunicipio = linhas_.front().codMuncEmp;
}

std::vector<TFrmConsultaNFSeLote::Grupo> TFrmConsultaNFSeLote::grupos() const {
    std::vector<Grupo> g;
    for (std::size_t i = 0; i < linhas_.size(); ++i) {
        auto it = std::find_if(g.begin(), g.end(), [&](const Grupo& x) { return x.lote == linhas_[i].lote; });
        if (it == g.end()) {
            g.push_back({linhas_[i].lote, {}});
            it = g.end() - 1;
        }
        it->linhas.push_back(i);
    }
    auto numero = [](const std::string& t) {
        try {
            return std::stod(t);
        } catch (const std::exception&) {
            return 0.0;
        }
    };
    std::stable_sort(g.begin(), g.end(), [&](const Grupo& a, const Grupo& b) { return numero(a.lote) < numero(b.lote); });
    return g;
}

template <typename F>
bool TFrmConsultaNFSeLote::consultaComRps(const LinhaPendente& linha, std::string& motivo, F consulta) {
    ctx_.erroEnvio = false;
    ctx_.nfseGravadas = 0;
    ctx_.avisos.limpa();
    try {
        // The invoice's own RPS query: the follow-up reads its series, date,
        // batch number and files from it.
        ctx_.numRegistro = linha.no_reg;
        dados::exeSQL(ctx_, true, "");
        consulta();
    } catch (const app::FimDoPrograma&) {
        throw;
    } catch (const app::AbortoSilencioso&) {
        ctx_.erroEnvio = true;
        motivo = util::trim(ctx_.avisos.texto);
    } catch (const std::exception& e) {
        ctx_.erroEnvio = true;
        motivo = e.what();
    }
    ctx_.ibqNFS_e.clear();
    if (!ctx_.erroEnvio && util::trim(ctx_.mensagemConsultaLote).empty() && ctx_.nfseGravadas == 0) {
        // An answer that recorded nothing: the invoice is still pending.
        ctx_.erroEnvio = true;
        motivo = util::trim(ctx_.avisos.texto);
    }
    return !ctx_.erroEnvio;
}

void TFrmConsultaNFSeLote::btnConsultarClick() {
    const std::string modelo = util::maiusculas(ctx_.config.modeloNFSe);
    if (modelo == "UDIGITAL" && ctx_.acaoTrim() == "11") ctx_.acao = "2";
    if (atual_ >= linhas_.size() || util::trim(linhas_[atual_].no_reg).empty()) {
        ctx_.operador.mensagem(tituloCaixa, msgNenhumLote, app::Icone::Aviso);
        return;
    }
    const LinhaPendente linha = linhas_[atual_];
    consultalote(linha);
}

void TFrmConsultaNFSeLote::consultalote(const LinhaPendente& linha) {
    ctx_.escondeJanela();
    ctx_.avisos.ativa(app::PaginaMensagem);
    for (int p : {app::PaginaPortal, app::PaginaNFSe, app::PaginaXmlEnviado}) ctx_.avisos.escondeAba(p);
    std::string semRetorno;
    ctx_.aguarde("Consultando NFSe em lote.\rNº lote :" + linha.lote);
    ctx_.serieRpsConsulta = linha.serie_rps;
    ctx_.numeroRpsConsulta = linha.no_rps;
    ctx_.mensagemConsultaLote.clear();
    ctx_.ambiente = linha.status == "P" ? 1 : 2;
    const bool soConsulta = !consultaPorLoteSemMudarRps(util::maiusculas(ctx_.config.modeloNFSe));
    std::string motivo;
    const bool respondeu = consultaComRps(linha, motivo, [&] {
        // exeSQL leaves the batch's protocol in the RPS query; the row's
        // protocol is the one listed.
        ctx_.serieRpsConsulta = linha.serie_rps;
        ctx_.numeroRpsConsulta = linha.no_rps;
        nfse::consutaLoteRps(ctx_, linha.protocolo, soConsulta);
    });
    if (!respondeu && util::trim(ctx_.mensagemConsultaLote).empty()) {
        semRetorno += "\r\nNº Lançamento :" + linha.no_reg + "\r\n";
        if (!motivo.empty()) semRetorno += motivo + "\r\n";
    }
    atualizaGridPendentes("", "");
    ctx_.aguarde("");
    ctx_.refresh();

    std::string texto;
    if (!util::trim(semRetorno).empty()) {
        texto = "Nenhum retorno do WS nas NFSe Abaixo:\r\n" + semRetorno + "\r\n";
        ctx_.falhou();
    } else if (!util::trim(ctx_.mensagemConsultaLote).empty()) {
        texto = " ******************* E R R O *******************************\r\n\r\n Lote " + linha.lote + "  " +
                ctx_.mensagemConsultaLote + " ";
        ctx_.falhou();
    } else {
        texto = " ******************* A V I S O *******************************\r\n \r\n Lote " + linha.lote +
                " autorizado com sucesso !    ";
        ctx_.concluiu();
    }
    mostraResumo(texto);
}

void TFrmConsultaNFSeLote::mostraResumo(const std::string& texto) {
    ctx_.escondeJanela();
    auto& j = ctx_.outrasInformacoes;
    j.caption = tituloCaixa;
    j.memo = texto;
    j.memoSomenteLeitura = true;
    j.btn1Visivel = false;
    j.restantesVisivel = false;
    resumo_ = texto;
    executaOutrasInformacoes(ctx_);
}

bool TFrmConsultaNFSeLote::edtdtiniExit() {
    if (auto d = dataDigitada(edtdtini)) {
        edtdtfim = util::dataTexto(util::ultimoDiaMes(*d));
        return true;
    }
    edtdtini = util::dataTexto(ctx_.hoje());
    return false;
}

bool TFrmConsultaNFSeLote::edtdtfimExit() {
    const auto fim = dataDigitada(edtdtfim);
    if (!fim) {
        edtdtfim = util::dataTexto(ctx_.hoje());
        return false;
    }
    const auto ini = dataDigitada(edtdtini);
    if (ini && *ini > *fim) {
        ctx_.operador.mensagem(tituloCaixa, msgDataFinalMenor, app::Icone::Erro);
        edtdtfim = util::dataTexto(util::ultimoDiaMes(*ini));
        return false;
    }
    return true;
}

bool TFrmConsultaNFSeLote::teclaAceita(int tecla) {
    return (tecla >= '0' && tecla <= '9') || tecla == '\r' || tecla == 27 || tecla == 8;
}

bool TFrmConsultaNFSeLote::btnPesquisarClick() {
    const auto ini = dataDigitada(edtdtini), fim = dataDigitada(edtdtfim);
    if (!ini || !fim || *ini > *fim) {
        linhas_.clear();
        ctx_.operador.mensagem(tituloCaixa, !ini || !fim ? msgDataInvalida : msgDataFinalMenor, app::Icone::Erro);
        ctx_.falhou();
        return false;
    }
    atualizaGridPendentes(edtdtini, edtdtfim);
    return true;
}

void TFrmConsultaNFSeLote::marca(std::size_t linha, bool marcada) { linhas_.at(linha).liberado = marcada; }

void TFrmConsultaNFSeLote::inverteMarcas() {
    if (linhas_.empty()) return;
    atual_ = 0;
    const bool primeiro = linhas_.front().liberado;
    for (auto& l : linhas_) l.liberado = !primeiro;
    captionMarcas_ = primeiro ? "Marcar" : "Desmarcar";
}

void TFrmConsultaNFSeLote::btnConfirmaClick() {
    ctx_.escondeJanela();
    std::vector<LinhaPendente> marcadas;
    for (const auto& l : linhas_)
        if (l.liberado) marcadas.push_back(l);
    if (marcadas.empty()) {
        ctx_.operador.mensagem(tituloNenhumMarcado, msgNenhumMarcado, app::Icone::Aviso);
        ctx_.falhou();
        return;
    }
    ctx_.avisos.ativa(app::PaginaMensagem);
    for (int p : {app::PaginaPortal, app::PaginaNFSe, app::PaginaXmlEnviado}) ctx_.avisos.escondeAba(p);
    ctx_.ambiente = marcadas.front().status == "P" ? 1 : 2;

    std::string listaSemRetorno;
    std::vector<std::string> listaAutorizadas;
    for (const auto& l : marcadas) {
        const std::string rps = l.no_rps + "-" + l.serie_rps;
        ctx_.aguarde("");
        ctx_.aguarde("Consultando em NFSe pela RPS.\r" + rps);
        ctx_.serieRpsConsulta = l.serie_rps;
        ctx_.mensagemConsultaLote.clear();
        // Every model is asked: an invoice is listed as authorised only
        // when the service's answer recorded its NFS-e.
        std::string motivo;
        const bool ok = consultaComRps(l, motivo, [&] { nfse::consultaNFSErps(ctx_, l.no_rps, l.serie_rps, "1"); });
        if (!ok) {
            listaSemRetorno += "\r\nNº RPS :" + rps;
            if (!motivo.empty()) listaSemRetorno += "\r\n" + motivo;
        } else {
            listaAutorizadas.push_back("      RPS : " + rps);
            if (ctx_.servicos.ListarArquivos) {
                ctx_.prefixoPDF = "NFSE-" + ctx_.inscMunicipal + ctx_.numeroNFSe + "-";
                ctx_.servicos.ListarArquivos(ctx_, ctx_.dirTempInternetFiles, true, ".PDF",
                                             ctx_.numeroNFSe + ".PDF", ctx_.prefixoPDF);
            }
        }
    }
    // The list stays empty until the next search.
    linhas_.clear();
    ctx_.aguarde("");
    ctx_.refresh();

    std::string texto;
    if (!util::trim(listaSemRetorno).empty()) {
        texto = "Nenhum retorno do WS nas NFSe Abaixo:" + listaSemRetorno;
        ctx_.falhou();
    } else {
        texto = " ******************* A V I S O *******************************\r\n\r\n NOTAS AUTORIZADAS\r\n";
        for (const auto& a : listaAutorizadas) texto += a + "\r\n";
        ctx_.concluiu();
    }
    mostraResumo(texto);
    ctx_.escondeJanela();
}

void TFrmConsultaNFSeLote::consultaLotesPendentes() {
    // The list is read again after each query: the batches are taken first.
    std::vector<LinhaPendente> lotes;
    for (const auto& g : grupos()) lotes.push_back(linhas_[g.linhas.front()]);
    if (lotes.empty()) {
        atual_ = 0;
        btnConsultarClick();
        ctx_.concluiu();
    }
    for (const auto& l : lotes) consultalote(l);
}

void TFrmConsultaNFSeLote::consultaPeriodo(const std::string& dataini, const std::string& dataFim) {
    edtdtini = util::trim(dataini);
    edtdtfim = util::trim(dataFim);
    if (btnPesquisarClick()) btnConfirmaClick();
}

void executaConsultaLote(app::Contexto& ctx) {
    executaFormulario(ctx, [&] {
        TFrmConsultaNFSeLote form(ctx);
        form.FormShow();
        ctx.operador.formConsultaLote(form);
    });
}

}  // namespace rivazaza::forms
