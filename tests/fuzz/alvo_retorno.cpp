#include "alvos.h"
#include "nfse/retorno.h"
#include "nfse/retorno_xml.h"

namespace rivazaza::fuzz {

namespace {

// Walks the tree as the reply readers do: names, texts, paths, siblings.
std::size_t percorre(const nfse::ElementoRetorno& e, int profundidade, std::size_t& visitados) {
    std::size_t soma = 0;
    for (auto f = e.primeiroFilho(); f.existe() && visitados < 20000; f = f.proximoIrmao()) {
        ++visitados;
        soma += f.nome().size() + f.texto().size() + f.texto("Numero").size() + f.filho("a/b/c").existe();
        if (profundidade < 64) soma += percorre(f, profundidade + 1, visitados);
    }
    soma += e.ultimoFilho().existe();
    return soma;
}

}  // namespace

void exercitaRetorno(const std::uint8_t* dados, std::size_t tamanho) {
    const std::string xml(reinterpret_cast<const char*>(dados), tamanho);
    std::size_t soma = nfse::normalizaQuebras(xml).size() + nfse::nomeArquivoSeguro(xml);
    try {
        nfse::DocumentoRetorno d(xml);
        std::size_t visitados = 0;
        soma += percorre(d.raiz(), 0, visitados) + d.raiz().nome().size() + d.serializa().size();
    } catch (const nfse::ErroRetorno&) {
    }
    (void)soma;
}

}  // namespace rivazaza::fuzz
