#pragma once
// The configuration form `TFrmConfiguracao` as a model: the controls that
// edit the company's nfseConfig.ini, the values they show, the rules that
// tie them together and the saving. A front-end draws the controls from
// `controles()` and the state of each one, and calls the handlers below.
//
//   forms::TFrmConfiguracao f(ctx);            // FormCreate: reads the file
//   f.escolhe("cbbModeloNFSe", 3);             // the operator picks "ISSe"
//   f.cbbModeloNFSeClick();
//   if (f.btnGravarClick()) ...                // writes every key, ends the program
//
// The proxy password is kept scrambled in the file (the product family's
// scramble, as for the SMTP password) and in the clear only in memory.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rivazaza::app {
struct Contexto;
class Operador;
}
namespace rivazaza::nfse {
class NFSe_Util_Interface;
}

namespace rivazaza::forms {

// One choice of a list or radio group: the caption shown and the value
// stored in the file.
struct ItemConfig {
    std::string caption;
    std::string valor;
};

enum class TipoControle { Texto, Senha, Lista, Radio };

// A control of the form and the key it edits, in the order of saving.
struct ControleConfig {
    std::string nome;    // edtCertificado, cbbModeloNFSe, rdgRadioIE, ...
    std::string rotulo;  // label or group caption
    std::string secao;   // NFSE, IMPRESSAO, PROXY
    std::string chave;   // as the file names it
    TipoControle tipo = TipoControle::Texto;
    std::vector<ItemConfig> itens;  // lists and radio groups
    int colunas = 1;                // radio groups
    bool visivel = true;
};

// What a control shows: the text of a text box, or the chosen item (-1: none).
struct EstadoControle {
    std::string texto;
    int item = -1;
    bool habilitado = true;
    bool vermelho = false;  // text drawn in red
};

class TFrmConfiguracao {
public:
    static constexpr const char* caption = "Configuração Nota Fiscal de Serviço Eletrônica - NFSe";
    static constexpr const char* titulo = "Configuração Nota Fiscal de Serviço Eletrônica";  // lb6
    static constexpr const char* grupoAoGerar = "Ao Gerar Nota";                              // rdgRadio1
    static constexpr const char* grupoProxy = "Proxy";
    static constexpr const char* textoCertificado = "Certificado Digital";  // design text of edtCertificado
    static constexpr const char* msgGravado = "Alterações realizadas com sucesso.";
    static constexpr int largura = 800, altura = 600;

    // Every control with its key, in the order btnGravarClick writes them.
    static const std::vector<ControleConfig>& controles();
    // Index of a control by name or by key ("MODELO"; "ID", "USUARIO" and
    // "SENHA" are the proxy's), without regard to case; -1 when none.
    static int indice(std::string_view nomeOuChave);

    // FormCreate: reads drive + diretorio + "\nfseConfig.ini" (a missing file
    // reads as empty). Throws std::runtime_error with the operator's message
    // when the file cannot be read.
    explicit TFrmConfiguracao(app::Contexto& ctx);
    // The same over a given file, with the version text of the label.
    TFrmConfiguracao(std::filesystem::path arquivo, std::string versao);

    const std::filesystem::path& arquivo() const { return arquivo_; }
    std::string lblVersaoNFSe() const { return "Versão : " + versao_; }

    const EstadoControle& estado(int i) const { return estado_.at(static_cast<std::size_t>(i)); }
    const EstadoControle& estado(std::string_view nome) const { return estado(indiceValido(nome)); }
    // The value the control stores: the text of a box, the value of the chosen item.
    std::string valor(std::string_view nome) const;

    // The operator types into a text box / picks an item.
    void digita(std::string_view nome, std::string texto);
    void escolhe(std::string_view nome, int item);

    // Interaction rules (the handlers of the list and group clicks).
    void cbbModeloNFSeClick();
    void cbbXmlAutomaticoClick();
    void rdgRadioTipoLayoutClick();
    void rdgRadioTipoVisualizacaoClick();
    // The certificate picker of the form's component (`util`): the chosen
    // name goes into the box in black. A component that chose none (its
    // message in `retorno`) leaves the box unchanged; without a component
    // nothing happens. Errors of the component propagate.
    void edtCertificadoClick();
    std::shared_ptr<nfse::NFSe_Util_Interface> util;

    // Writes every key in the order of controles(), as one whole file.
    // Throws std::runtime_error naming the file when it cannot be written;
    // nothing is changed then.
    void grava();
    // btnGravarClick: grava(), then the message box msgGravado ("RivaZAZa
    // Informa !") and true (the front-end closes the form: the program
    // ends); a file that cannot be written: an error box saying why, false,
    // and the form stays open.
    bool btnGravarClick(app::Operador& operador);

    // The terminal's "KEY=VALUE": sets one key as the form would store it
    // (lists and groups accept their stored values, without regard to case).
    // False, with the reason in `erro`, for an unknown key or value.
    bool defineChave(std::string_view chave, std::string_view valor, std::string& erro);
    // Writes only the given keys (already checked with defineChave) and
    // nothing else. Throws as grava().
    void gravaChaves(const std::vector<std::string>& chaves);
    // gravaChaves() told as btnGravarClick tells it.
    bool gravaChaves(const std::vector<std::string>& chaves, app::Operador& operador);

    // "KEY=VALUE" lines of every control, in saving order; the proxy
    // password is never shown: "SENHA=********" when one is set.
    std::string listagem() const;
    static constexpr const char* senhaMascarada = "********";

private:
    int indiceValido(std::string_view nome) const;
    void carrega();
    std::string valorParaArquivo(int i) const;

    std::filesystem::path arquivo_;
    std::string versao_;
    std::vector<EstadoControle> estado_;
    bool certificadoEscolhido_ = false;
};

// Action 4: shows the form through the operator port; after a save the
// operator is told and the program ends. A file that cannot be read or
// written leaves an error notice and changes nothing.
void executaConfiguracao(app::Contexto& ctx);

}  // namespace rivazaza::forms
