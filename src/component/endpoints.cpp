/*
 * Reads the endpoints INI files into one map from section name to upper-cased keys and trimmed
 * values. All files write into the same map, so a later file overrides an earlier one key by key.
 * The lookup methods then shape that map into a Municipio, the national service addresses or the
 * portal bases. arquivosEndpoints gives the file order, and verificaUrl judges an address by its
 * scheme and host. carrega must run before any lookup, which otherwise finds nothing.
 */
#include "component/endpoints.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>

#include "component/texto.h"

namespace fs = std::filesystem;

namespace rivazaza::component {

bool Endpoints::carrega(const std::vector<fs::path>& arquivos, int& codigo, std::string& mensagem) {
    // Clearing first makes each call a full reload. On a parse error the map keeps what was read
    // up to that line.
    secoes_.clear();
    bool algum = false;
    for (const fs::path& p : arquivos) {
        std::error_code ec;
        // Missing or unreadable files are skipped; only when none of them opens is it a failure
        // (5204).
        if (!fs::is_regular_file(p, ec)) continue;
        std::ifstream f(p);
        if (!f) continue;
        algum = true;
        // secao starts empty in each file, so every file must open a section before its first key.
        std::string linha, secao;
        int n = 0;
        while (std::getline(f, linha)) {
            ++n;
            std::string l = apara(linha);
            if (l.empty() || l[0] == ';' || l[0] == '#') continue;
            if (l.front() == '[') {
                // Both "[]" and a line that starts with '[' without closing are refused. Section
                // names are trimmed but keep their case.
                if (l.back() != ']' || l.size() < 3) {
                    codigo = 5202;
                    mensagem = p.string() + ", linha " + std::to_string(n) + ": seção mal formada";
                    return false;
                }
                secao = apara(l.substr(1, l.size() - 2));
                // Creates the section even when it has no keys, so a bare header is still listed
                // by codigos().
                secoes_[secao];
                continue;
            }
            auto eq = l.find('=');
            if (eq == std::string::npos || secao.empty()) {
                codigo = 5202;
                mensagem = p.string() + ", linha " + std::to_string(n) + ": esperado \"chave = valor\" dentro de uma seção";
                return false;
            }
            secoes_[secao][paraMaiusculas(apara(l.substr(0, eq)))] = apara(l.substr(eq + 1));
        }
    }
    if (!algum) {
        codigo = 5204;
        mensagem = "Nenhum arquivo de endereços dos WebServices encontrado (procurado em:";
        for (const auto& p : arquivos) mensagem += " " + p.string();
        mensagem += ")";
        return false;
    }
    return true;
}

// The section is found by its exact name. A section without a known PADRAO gives nothing, so a
// municipality is usable only when its model is named. Missing keys become empty strings.
std::optional<Municipio> Endpoints::municipio(const std::string& codigo) const {
    auto it = secoes_.find(codigo);
    if (it == secoes_.end()) return std::nullopt;
    auto v = [&](const char* k) {
        auto j = it->second.find(k);
        return j == it->second.end() ? std::string() : j->second;
    };
    std::string padrao = paraMaiusculas(v("PADRAO"));
    Municipio m;
    if (padrao == "WEBISS") {
        m.padrao = Padrao::WebIss;
    } else if (padrao == "ISSE") {
        m.padrao = Padrao::Isse;
    } else if (padrao == "DSF" || padrao == "UDIGITAL") {
        m.padrao = Padrao::Dsf;
    } else {
        return std::nullopt;
    }
    m.codigo = codigo;
    m.nome = v("NOME");
    m.siafi = v("SIAFI");
    m.urlProducao = v("PRODUCAO");
    m.urlHomologacao = v("HOMOLOGACAO");
    m.namespaceSoap = v("NAMESPACE");
    return m;
}

std::optional<ServicoNacional> Endpoints::nacional() const {
    // The section name is compared without regard to case; of several spellings, the first in the
    // map's sorted order wins.
    for (const auto& par : secoes_) {
        if (paraMaiusculas(par.first) != "NACIONAL") continue;
        const auto& chaves = par.second;
        auto v = [&](const char* k) {
            auto j = chaves.find(k);
            return j == chaves.end() ? std::string() : j->second;
        };
        ServicoNacional n{v("PRODUCAO"), v("HOMOLOGACAO"), v("DANFSE_PRODUCAO"), v("DANFSE_HOMOLOGACAO")};
        // An environment without its own DANFSE base falls back to its service base.
        if (n.danfseProducao.empty()) n.danfseProducao = n.urlProducao;
        if (n.danfseHomologacao.empty()) n.danfseHomologacao = n.urlHomologacao;
        return n;
    }
    return std::nullopt;
}

std::map<std::string, std::string> Endpoints::portais() const {
    std::map<std::string, std::string> r;
    for (const auto& [secao, chaves] : secoes_) {
        if (paraMaiusculas(secao) != "PORTAL") continue;
        for (const auto& [k, v] : chaves) {
            std::string chave;
            // carrega upper-cased the keys; lowering them gives the documented names, so
            // WEBISS_PRODUCAO becomes webiss_producao.
            for (char c : k) chave += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            r[chave] = v;
        }
    }
    return r;
}

std::vector<std::string> Endpoints::codigos() const {
    std::vector<std::string> c;
    // Lists every section, NACIONAL and PORTAL included, in the map's sorted order.
    for (const auto& [k, v] : secoes_) c.push_back(k);
    return c;
}

std::vector<fs::path> arquivosEndpoints(const fs::path& distribuido) {
    // The shipped file and the system file always come first. Only one of the two per-user
    // locations is added, and the environment variable goes last so it overrides all the others.
    std::vector<fs::path> out{distribuido, "/etc/rivazaza/endpoints.ini"};
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        out.push_back(fs::path(x) / "rivazaza" / "endpoints.ini");
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        out.push_back(fs::path(h) / ".config" / "rivazaza" / "endpoints.ini");
    }
    if (const char* e = std::getenv("RIVAZAZA_ENDPOINTS"); e && *e) out.push_back(e);
    return out;
}

std::string verificaUrl(const std::string& url) {
    CURLU* u = curl_url();
    std::string erro;
    // libcurl parses the URL, so scheme and host are read as a transfer would read them; a string
    // that does not parse is refused.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(u);
        return "endereço inválido \"" + url + "\"";
    }
    char* esquema = nullptr;
    char* host = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &esquema, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string e = esquema ? paraMaiusculas(esquema) : "";
    std::string h = host ? host : "";
    curl_free(esquema);
    curl_free(host);
    curl_url_cleanup(u);
    if (e == "HTTPS") return {};
    if (e == "HTTP") {
        bool loopback = h == "localhost" || h == "[::1]" || h == "::1" || h.rfind("127.", 0) == 0;
        if (loopback) return {};
        return "o endereço \"" + url + "\" não usa https (http só é aceito em endereços locais de teste)";
    }
    return "o endereço \"" + url + "\" não é http(s)";
}

}  // namespace rivazaza::component
