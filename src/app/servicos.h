#pragma once
// The operations of other parts of the system that the action handlers call,
// as replaceable entries. An empty entry means that part is not in this
// build: the handler that needs it writes the notice "not available in this
// build" and runs none of its steps. Each owner points its entries at its
// functions in servicos.cpp (preencheServicos).

#include <functional>
#include <optional>
#include <string>

#include "data/dataset.h"

namespace rivazaza::app {

struct Contexto;

// The SINFES columns the dispatch reads after a locate.
struct LinhaSinfes {
    std::string no_nfes;
    std::string data_aut;
};

struct Servicos {
    using Acao = std::function<void(Contexto&)>;

    // Invoice data (tables and the RPS query).
    Acao abreDadosEmpresa;              // SQL connection + tables at drive + diretorio
    Acao reconectaDadosEmpresa;         // disconnect, then open (actions 7 and 9)
    Acao abreSinfes;                    // open SINFES (at its first row)
    std::function<void(Contexto&, bool filtra, const std::string& rpsUdigital)> exeSQL;
    // Locate in SINFES by NO_RPS;SERIE_RPS, and by no_reg.
    std::function<std::optional<LinhaSinfes>(Contexto&, const std::string& noRps, const std::string& serie)>
        localizaSinfesRps;
    std::function<bool(Contexto&, const std::string& noReg)> localizaSinfesRegistro;
    Acao fechaDados;                    // close ibqNFS_e, ibqDed, cdsServico; disconnect

    // Company data and certificate.
    Acao carregaDadosEmpresa;
    // The certificate's expiry date; the empty date for "0". On failure it
    // writes its notices and sets acao to "0".
    std::function<dados::Data(Contexto&)> validadeCertificado;

    // Batch building, sending, follow-up, queries, cancellation.
    std::function<void(Contexto&, const std::string& statusNota)> CriaXml;
    std::function<void(Contexto&, const std::string& numProtocolo, bool soConsulta)> consutaLoteRps;
    Acao consultaLoteRegistro;
    Acao enviaOuConsultaRps;
    std::function<void(Contexto&, const std::string& numProtocolo, const std::string& dataIni,
                       const std::string& dataFim, bool soConsulta)>
        consutaNFSe;
    std::function<void(Contexto&, const std::string& rps, const std::string& serieRps, const std::string& tipo)>
        consultaNFSErps;
    Acao CancelarNFSe;

    // Printing and display.
    Acao imprimeRPS;
    Acao imprimeDetalhamento;
    std::function<void(Contexto&, const std::string& diretorioA, bool sub, const std::string& arquivos,
                       const std::string& notaEletronica, const std::string& aBusca)>
        ListarArquivos;
    // Actions 16 and 17: the NFS-e's PDF generated here when the portal's
    // was not had.
    Acao danfseSemPortal;
    std::function<void(Contexto&, const std::string& registro)> MostraWebBrowser;
    std::function<void(Contexto&, const std::string& empresa, const std::string& nota, const std::string& chave)>
        imprimiNFSe;
    std::function<void(Contexto&, const std::string& cnpj, const std::string& numero, const std::string& chave)>
        abreNoInternetExplorer;

    // Operator forms (modal).
    Acao formConfiguracao;              // action 4
    Acao formConsultaLote;              // actions 11, 14 (modal)
    Acao mostraConsultaLote;            // after the main form closes on 11, 14 (not modal)
    Acao formDemonstrativoLote;         // action 12
    // Action 18: the statement from edtDetIni to edtDetFim, then "Visualizar".
    std::function<void(Contexto&, const std::string& detIni, const std::string& detFim)> demonstrativoLote;
};

// The entries of the parts present in this build.
void preencheServicos(Servicos& s);

}  // namespace rivazaza::app
