#pragma once
// Everything the operations of one run share: the main form's state, the
// unit-level values, the configuration, the notices model, the wait and
// complementary-information windows, the operator port and the clock.
// One Contexto lives for the whole run and is passed by reference; there are
// no globals.
//
// Slices add the members they need in a clearly commented block of their own
// at the end of the struct ("add, don't rename").

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/avisos.h"
#include "app/config.h"
#include "app/operador.h"
#include "app/relogio.h"
#include "app/servicos.h"
#include "data/dataset.h"
#include "forms/aguarde.h"
#include "forms/outras_informacoes.h"

namespace rivazaza::nfse {
class NFSe_Util_Interface;
}
namespace rivazaza::dados {
class TDM;
}

namespace rivazaza::app {

struct Contexto;

// Creates a fresh NFS-e component instance; throws when it cannot (the
// message reaches the notices as the start-up describes).
using FabricaComponente = std::function<std::shared_ptr<nfse::NFSe_Util_Interface>(Contexto&)>;

// The run's component instance as the handlers reach it (ctx.Util->...).
// The start-up may leave it to be created on first use (adia()): then the
// libraries it brings are loaded only by the runs that call it.
class AcessoComponente {
public:
    explicit AcessoComponente(Contexto& ctx) : ctx_(ctx) {}
    AcessoComponente(const AcessoComponente&) = delete;
    AcessoComponente& operator=(const AcessoComponente&) = delete;

    nfse::NFSe_Util_Interface* operator->() { return &obtem(); }
    nfse::NFSe_Util_Interface& operator*() { return obtem(); }
    // True once created or left to be created on first use.
    explicit operator bool() const { return p_ != nullptr || adiado_; }
    AcessoComponente& operator=(nfse::NFSe_Util_Interface* p) {
        p_ = p;
        adiado_ = false;
        return *this;
    }
    void adia() {
        p_ = nullptr;
        adiado_ = true;
    }

private:
    nfse::NFSe_Util_Interface& obtem();
    Contexto& ctx_;
    nfse::NFSe_Util_Interface* p_ = nullptr;
    bool adiado_ = false;
};

struct Contexto {
    Contexto(Operador& op, Relogio& rel) : operador(op), relogio(rel) {}
    Contexto(const Contexto&) = delete;
    Contexto& operator=(const Contexto&) = delete;

    Operador& operador;
    Relogio& relogio;

    // ---- main-form state (TFrmPrincipalNFSE) ----
    AcessoComponente Util{*this};    // the component instance (owned by utilInstancia)
    std::shared_ptr<nfse::NFSe_Util_Interface> utilInstancia;
    int ambiente = 0;                // 1 production, 2 homologation, 0 not decided
    std::string drive;               // $RIVAZAZA_DRIVE (a directory), empty when unset
    std::string diretorio;           // company directory without drive, as given
    std::string auxDir;              // shared directory above "\FIRMA..." (or "/FIRMA..."), with its trailing separator
    std::string acao;                // action code, text
    std::string versaoExecutavel;
    std::string tipoAmbiente;        // "Produção" / "Homologação"
    std::string dirTempInternetFiles;

    Avisos avisos;                                  // the notices window
    std::optional<forms::JanelaAguarde> janelaAguarde;  // the wait window while shown
    forms::OutrasInformacoes outrasInformacoes;     // TFrmOutrasInformacoes

    // ---- unit-level values ----
    std::string numRegistro;
    Relogio::Instante horaInicio{};
    std::string msgErroWS;
    bool erroEnvio = false;
    bool naoVisualizar = false;
    std::string numeroRPS;
    std::string numeroNFSe;
    std::string loteAtual;
    std::string chaveNFSe;
    std::string codMunicipio;
    std::string inscMunicipal;
    std::string cnpjEmpresa;
    std::string prefixoPDF;
    std::vector<std::string> listaTexto;
    std::vector<std::string> listaRps;
    int contSituacaoLote = 0;
    int contConsultaLote = 0;
    std::string anoLog;              // year of the event log, taken at start-up

    // Company values set by carregaDadosEmpresa.
    std::string ambienteEmpresa;
    std::string razaoSocialEmpresa;
    std::string enderecoEmpresa;
    std::string cidadeEmpresa;
    std::string ufEmpresa;
    std::string cepEmpresa;
    std::string tipoFat;

    // ---- configuration (nfseConfig.ini) ----
    Configuracao config;

    // ---- data ----
    dados::TDM* dm = nullptr;        // the data module (owned by the program's entry)
    dados::Dataset ibqNFS_e;         // rows of the RPS query

    // ---- run control ----
    bool encerrar = false;           // an application end request was made
    bool formFechado = false;        // the main form was closed
    FabricaComponente criaComponente;  // filled by the program's entry; empty: no component
    // When set, the start-up only checks with it that the component can be
    // made (it throws when not) and leaves the creation to the first use.
    std::function<void()> verificaComponente;
    Servicos servicos;               // the other parts' operations (preencheServicos)
    bool pulaRegraFechamento = false;  // the handler left without the closing rule
    bool erroNaAcao = false;         // the action-level handler caught an error (not the silent abort)

    // ---- helpers ----
    std::string acaoTrim() const;
    // drive + diretorio, as text (backslashes kept).
    std::string base() const { return drive + diretorio; }
    // drive + text, read as a path of this system (backslashes, any case).
    std::string caminho(std::string_view relativoAoDrive) const;

    // The notices model changed: tell the front-end.
    void refresh();
    // "Show the window normally": visible, then refresh.
    void mostraJanela();
    void escondeJanela();
    void trazParaFrente();
    void restauraTopmost();
    // Waits through the clock; when the notices window is shown, the
    // operator is meant to read it meanwhile.
    void espera(std::chrono::milliseconds ms);
    // The wait window (forms::aguarde).
    void aguarde(std::string_view texto);
    // Replaces Util by a fresh instance (throws when no component can be made).
    void novoUtil();
    // An application end request: the running handler still finishes.
    void encerraPrograma() { encerrar = true; }
    // Today in the local time zone, from the clock.
    dados::Data hoje() const;

    // ---- members added by other slices go below, one commented block each ----

    // ---- invoice data (RPS query, src/data/rps_query.h) ----
    // Set from the first row of the RPS query after every filtered run.
    std::string codSiafiEmp;         // codsiafiEmp: SIAFI code of the company's municipality
    std::string empresaRPS;          // EMPRESA
    std::string emailTomador;        // email of the taker (lower case)
    std::string protocoloRPS;        // PROTOCOLO
    long long qtdeRegistros = 0;     // numRegistro as a number, or the number of rows
    // Values the RPS query leaves for the RPS report (frxDetalhamento): the
    // memo StatusEletronica and, for action 10, the variables Vlanc, Vnfse,
    // Vrps (quoted texts, e.g. "'123'").
    std::string statusEletronica;
    std::string relVlanc;
    std::string relVnfse;
    std::string relVrps;

    // ---- batch follow-up, queries, cancellation (src/nfse/consulta.h) ----
    std::string mensagemConsultaLote;   // message of the last batch query (read by the batch query form)
    std::string numeroRpsConsulta;      // RPS number and series of the version-2 query by RPS
    std::string serieRpsConsulta;
    std::string relNumNfse;             // frxDetalhamento variable num_nfse (quoted text)
    bool paginasDetalhamentoOcultas = false;  // frxDetalhamento pages 1-4 hidden
    int nfseGravadas = 0;               // invoices the last reply processed authorised in SINFES
    std::string lblTimer;               // LBLtimer: time elapsed since horaInicio, "hh:mm:ss"

    // ---- batch building and sending (src/nfse/envio.h) ----
    std::string numeroEnvio;            // first result of the batch send (protocol of the DSF model)
    std::string ultimoRpsDSF;           // last RPS whose DSF "R" record was written
    int posicaoEmail = 0;               // validaEmail: position (1-based) of the last character examined
    std::string caracterEmail;          // validaEmail: that character
    std::string acaoEnvio;              // action that started the batch building ("5": a batch of many RPS)
    // The invoices whose lines the batch being sent holds, in order: the
    // rows the send records. Filled while the batch text is written.
    struct NotaDoLote {
        std::string noReg;
        std::string numeroRps;
        std::string serieRps;
    };
    std::vector<NotaDoLote> notasDoLote;
    bool semVisualizacao = false;       // replies are recorded without offering to show the NFS-e
    bool consultaPorNumeroNFSe = false; // the reply being processed answers a query by NFS-e number

    // ---- portal display (src/output/portal.h) ----
    // Base addresses of the municipal portals, "<model>_<environment>" in
    // lower case (the [PORTAL] section of the endpoints file): filled from
    // carregaBasesPortal (set by the program's entry) the first time a portal
    // address is needed, or set directly.
    std::map<std::string, std::string> basesPortal;
    std::function<std::map<std::string, std::string>()> carregaBasesPortal;

    // ---- outcome of the run (exit status, result file: app/resultado.h) ----
    // Whether the action did what it was asked: sent and recorded,
    // authorised, cancelled, queried. Nothing decided reads as "did not". A
    // failure stays for the run: a later step's success does not undo it.
    enum class Desfecho { Nenhum, Concluido, Falhou };
    Desfecho desfecho = Desfecho::Nenhum;
    std::string acaoPedida;             // the action code of the command line, trimmed
    void concluiu() {
        if (desfecho == Desfecho::Nenhum) desfecho = Desfecho::Concluido;
    }
    void falhou() { desfecho = Desfecho::Falhou; }
};

}  // namespace rivazaza::app
