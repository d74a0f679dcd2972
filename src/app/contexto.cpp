#include "app/contexto.h"

#include <stdexcept>

#include "util/caminhos.h"
#include "util/datas.h"
#include "util/texto.h"

namespace rivazaza::app {

std::string Contexto::acaoTrim() const { return util::trim(acao); }

std::string Contexto::caminho(std::string_view relativoAoDrive) const {
    return util::resolveCaminho(drive + std::string(relativoAoDrive)).string();
}

void Contexto::refresh() { operador.atualizaAvisos(avisos); }

void Contexto::mostraJanela() {
    avisos.visivel = true;
    refresh();
}

void Contexto::escondeJanela() {
    avisos.visivel = false;
    refresh();
}

void Contexto::trazParaFrente() { avisos.emPrimeiroPlano = true; }

void Contexto::restauraTopmost() { avisos.topmostRestaurado = true; }

void Contexto::espera(std::chrono::milliseconds ms) {
    if (avisos.visivel) operador.apresentaAvisos(avisos);
    relogio.espera(ms);
}

void Contexto::aguarde(std::string_view texto) { forms::aguarde(*this, texto); }

nfse::NFSe_Util_Interface& AcessoComponente::obtem() {
    if (!p_) ctx_.novoUtil();
    return *p_;
}

void Contexto::novoUtil() {
    if (!criaComponente)
        throw std::runtime_error("Componente NFS-e não disponível nesta versão do programa.");
    auto novo = criaComponente(*this);
    if (!novo) throw std::runtime_error("Componente NFS-e não disponível nesta versão do programa.");
    utilInstancia = std::move(novo);
    Util = utilInstancia.get();
}

dados::Data Contexto::hoje() const { return util::dataHoraLocal(relogio.agora()).data; }

}  // namespace rivazaza::app
