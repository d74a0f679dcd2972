// The NFS-e component: NFSe_Util_Interface on our conversion, signature,
// SOAP transport, certificate store and SMTP.

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>

#include "component/assinatura.h"
#include "component/certificado.h"
#include "component/componente.h"
#include "component/email.h"
#include "component/endpoints.h"
#include "component/layout.h"
#include "component/mensagens.h"
#include "component/nacional.h"
#include "component/soap.h"
#include "component/texto.h"
#include "component/transporte.h"
#include "component/xml.h"

namespace fs = std::filesystem;

namespace rivazaza::component {

// ---------------------------------------------------------------- checks

int verificaMunicipio(const std::string& codigoDado) {
    std::string c = apara(codigoDado);
    if (c.empty()) return 5601;
    if (c.size() != 7 || !soDigitos(c)) return 5603;
    static const int ufs[] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27,
                              28, 29, 31, 32, 33, 35, 41, 42, 43, 50, 51, 52, 53};
    int uf = (c[0] - '0') * 10 + (c[1] - '0');
    bool ufOk = false;
    for (int u : ufs) ufOk = ufOk || u == uf;
    if (!ufOk) return 5603;
    int soma = 0;
    for (int i = 0; i < 6; ++i) {
        int p = (c[static_cast<std::size_t>(i)] - '0') * (i % 2 == 0 ? 1 : 2);
        soma += p / 10 + p % 10;
    }
    int dv = (10 - soma % 10) % 10;
    return dv == c[6] - '0' ? 0 : 5604;
}

int verificaCnpj(const std::string& cnpjDado) {
    std::string c = apara(cnpjDado);
    if (c.empty()) return 1;
    if (c.size() != 14 || !soDigitos(c)) return 2;
    bool iguais = true;
    for (char ch : c) iguais = iguais && ch == c[0];
    if (iguais) return 3;
    auto dv = [&](int n) {
        static const int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        int soma = 0;
        for (int i = 0; i < n; ++i) soma += (c[static_cast<std::size_t>(i)] - '0') * pesos[13 - n + i];
        int r = soma % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(12) == c[12] - '0' && dv(13) == c[13] - '0' ? 0 : 3;
}

// ---------------------------------------------------------------- settings

namespace {

fs::path dirDoPrograma() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p.parent_path();
}

bool temDados(const fs::path& d) {
    std::error_code ec;
    return !d.empty() && fs::is_regular_file(d / "endpoints.ini", ec);
}

}  // namespace

Configuracao configuracaoPadrao() {
    Configuracao c;
    if (const char* e = std::getenv("RIVAZAZA_DADOS"); e && *e) {
        c.dirDados = e;
    } else {
        fs::path prog = dirDoPrograma();
        for (const fs::path& d : {prog / ".." / "share" / "rivazaza", prog / "data", fs::path(RIVAZAZA_DADOS_FONTE)}) {
            if (temDados(d)) {
                c.dirDados = d.lexically_normal();
                break;
            }
        }
        if (c.dirDados.empty()) c.dirDados = "/usr/share/rivazaza";
    }
    if (const char* e = std::getenv("RIVAZAZA_SCHEMAS"); e && *e) {
        c.dirSchemas = e;
    } else {
        c.dirSchemas = c.dirDados / "schemas";
    }
    c.arquivosEndpoints = arquivosEndpoints(c.dirDados / "endpoints.ini");
    c.dirCertificados = pastaCertificadosPadrao();
    if (const char* e = std::getenv("RIVAZAZA_ASSINATURA"); e && paraMaiusculas(e) == "SHA256") {
        c.assinaturaSha256 = true;
    }
    if (const char* e = std::getenv("RIVAZAZA_CA_BUNDLE"); e && *e) c.transporte.caBundle = e;
    if (const char* e = std::getenv("RIVAZAZA_CA_EXTRA"); e && *e) c.transporte.cadeiaExtra = e;
    return c;
}

// ---------------------------------------------------------------- component

namespace {

struct Frame {
    std::string codMun, certificado;
    int ambiente = 0;
    std::string versao, cnpj, proxy, proxyUsuario, proxySenha;
    bool consultaPorRps = false;  // the queries by RPS report 7001/7002/7006
};

struct Resultado {
    int& codigo;
    std::string& mensagem;
    std::string& xml;
    std::string& resposta;
};

// A text that may arrive with a Latin-1 layer too many (read back byte by
// byte from a UTF-8 file): when every character is below U+0100 and the
// bytes they stand for are UTF-8, those bytes are the real text.
std::optional<std::string> semCamadaLatin1(const std::string& s) {
    std::u32string u = textoLayoutParaUnicode(s);
    std::string bytes;
    bool alto = false;
    for (char32_t c : u) {
        if (c > 0xFF) {
            // cp1252 characters map back to their byte
            static const std::pair<char32_t, unsigned char> cp[] = {
                {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
                {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
                {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
                {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
                {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
            bool achou = false;
            for (auto [k, b] : cp) {
                if (k == c) {
                    bytes.push_back(static_cast<char>(b));
                    achou = true;
                }
            }
            if (!achou) return std::nullopt;
            alto = true;
        } else {
            if (c >= 0x80) alto = true;
            bytes.push_back(static_cast<char>(c));
        }
    }
    if (!alto || !utf8Valido(bytes) || bytes == s) return std::nullopt;
    return bytes;
}

class UtilNfse final : public nfse::NFSe_Util_Interface {
    // The certificates the national operations opened, by name.
    std::map<std::string, Certificado> certsNacionais_;

public:
    explicit UtilNfse(Configuracao cfg) : cfg_(std::move(cfg)), certs_(cfg_.dirCertificados) {}

    // ------------------------------------------------------------ certificates

    void SelecionaCertificado(std::string& nome, std::string& retorno) override {
        retorno.clear();
        std::vector<std::string> nomes = certs_.lista();
        if (nomes.empty()) {
            retorno = "Nenhum certificado digital (.pfx) encontrado em " + certs_.pasta().string();
            return;
        }
        std::optional<std::string> escolhido;
        if (cfg_.escolheCertificado) {
            escolhido = cfg_.escolheCertificado(nomes, apara(nome));
            if (!escolhido) {
                retorno = "Seleção de certificado cancelada";
                return;
            }
        } else if (nomes.size() == 1) {
            escolhido = nomes.front();
        } else {
            for (const auto& n : nomes) {
                if (n == apara(nome)) escolhido = n;
            }
            if (!escolhido) {
                retorno = "Há " + std::to_string(nomes.size()) + " certificados em " + certs_.pasta().string() +
                          ": escolha um";
                return;
            }
        }
        nome = *escolhido;
        retorno = *escolhido;
    }

    void DadosCertificado(std::string& nome, std::string& titular, std::string& cnpj, std::string& emissor,
                          std::string& numeroSerie, std::string& validoDesde, std::string& tipo,
                          std::string& validade) override {
        titular.clear();
        cnpj.clear();
        emissor.clear();
        numeroSerie.clear();
        validoDesde.clear();
        tipo.clear();
        validade.clear();
        Certificado c;
        motivoCertificado_.clear();
        if (certs_.carrega(nome, false, c, motivoCertificado_) != FalhaCertificado::Nenhuma) return;
        nome = c.nome;
        titular = c.dados.titular;
        cnpj = c.dados.cnpj;
        emissor = c.dados.emissor;
        numeroSerie = c.dados.numeroSerie;
        validoDesde = dataHoraTexto(c.dados.inicio);
        tipo = "A1";
        validade = dataHoraTexto(c.dados.fim);
    }

    // ------------------------------------------------------------ conversion

    void GeraXmlWebISS(const std::string& texto, const std::string& lote, const std::string& certificado,
                       const std::string& codMun, int& codigo, std::string& m1, std::string& m2,
                       std::string& xml) override {
        (void)codMun;
        converte(Padrao::WebIss, true, certificado, codigo, m1, m2, xml,
                 [&] { return loteWebIss(leTextoWebIss(texto), lote); });
    }

    void GeraXmlUdigital(const std::string& texto, const std::string& lote, const std::string& cnpjDado,
                         const std::string& razao, const std::string& certificado, const std::string& codMun,
                         int& codigo, std::string& m1, std::string& m2, std::string& xml) override {
        (void)codMun;
        converte(Padrao::Dsf, true, certificado, codigo, m1, m2, xml,
                 [&] { return loteDsf(leTextoDsf(texto), lote, cnpjDado, paraUtf8(razao)); });
    }

    void GeraXmlISSe(const std::string& assina, const std::string& texto, const std::string& lote,
                     const std::string& certificado, const std::string& codMun, int& codigo, std::string& m1,
                     std::string& m2, std::string& xml) override {
        (void)codMun;
        converte(Padrao::Isse, paraMaiusculas(apara(assina)) == "S", certificado, codigo, m1, m2, xml,
                 [&] { return loteIsse(leTextoIsse(texto), lote); });
    }

    // ------------------------------------------------------------ e-mail

    void EnviaEmailNFSe(const std::string& remetente, const std::string& empresa, const std::string& destinatario,
                        const std::string& copia, const std::string& assunto, const std::string& corpo,
                        const std::string& anexo, const std::string& servidor, const std::string& porta,
                        const std::string& ssl, const std::string& login, const std::string& senha,
                        std::string& mensagem, int& codigo) override {
        EmailNfse e;
        e.remetente = paraUtf8(remetente);
        e.nomeRemetente = paraUtf8(empresa);
        e.destinatario = paraUtf8(destinatario);
        e.copia = paraUtf8(copia);
        e.assunto = paraUtf8(assunto);
        e.corpo = paraUtf8(corpo);
        e.anexo = anexo;
        e.servidor = servidor;
        e.porta = porta;
        e.ssl = ssl;
        e.login = login;
        e.senha = senha;
        e.timeoutMs = cfg_.transporte.timeoutTotalMs;
        e.caBundle = cfg_.transporte.caBundle;
        e.cadeiaExtra = cfg_.transporte.cadeiaExtra;
        codigo = enviaEmail(e, mensagem);
    }

    // ------------------------------------------------------------ national NFS-e

    std::string pastaDados() const override { return cfg_.dirDados.string(); }

    // The service's address and the certificate; false with the code set.
    bool preparaNacional(const std::string& certificado, int ambiente, bool danfse, const std::string& id,
                         const std::string& usuario, const std::string& senha, AcessoNacional& a,
                         Certificado& cert, int& codigo, std::string& mensagem) {
        if (ambiente != 1 && ambiente != 2) {
            codigo = 5201;
            mensagem = "O código do tipo de ambiente informado diferente de 1 - produção e 2 - homologação.";
            return false;
        }
        Endpoints ep;
        if (!ep.carrega(cfg_.arquivosEndpoints, codigo, mensagem)) return false;
        const auto n = ep.nacional();
        if (!n) {
            codigo = 5602;
            mensagem = "O arquivo de endereços dos WebServices não tem a seção [NACIONAL] (ambiente nacional da "
                       "NFS-e).";
            return false;
        }
        a.urlBase = ambiente == 1 ? (danfse ? n->danfseProducao : n->urlProducao)
                                  : (danfse ? n->danfseHomologacao : n->urlHomologacao);
        while (!a.urlBase.empty() && a.urlBase.back() == '/') a.urlBase.pop_back();
        if (a.urlBase.empty()) {
            codigo = 5203;
            mensagem = std::string("Inexiste url do ambiente nacional de ") +
                       (ambiente == 1 ? "produção" : "produção restrita (homologação)") + ".";
            return false;
        }
        if (std::string e = verificaUrl(a.urlBase); !e.empty()) {
            codigo = 5205;
            mensagem = "Endereço do ambiente nacional recusado: " + e;
            return false;
        }
        // A certificate opened once serves every invoice of the run (its
        // file is decrypted once).
        if (auto c = certsNacionais_.find(certificado); c != certsNacionais_.end()) {
            cert = c->second;
        } else {
            switch (certs_.carrega(certificado, true, cert, mensagem)) {
                case FalhaCertificado::Nenhuma: certsNacionais_[certificado] = cert; break;
                case FalhaCertificado::SenhaIncorreta:
                case FalhaCertificado::SemSenha: codigo = 5016; return false;
                default: codigo = 5001; return false;
            }
        }
        if (!cert.chave) {
            codigo = 5016;
            mensagem = "O certificado " + certificado + " não tem a chave privada aberta.";
            return false;
        }
        a.pkcs12 = cert.pkcs12;
        a.senha = cert.senha;
        a.proxy = id;
        a.proxyUsuario = usuario;
        a.proxySenha = senha;
        a.transporte = cfg_.transporte;
        return true;
    }

    static void resultado(const RespostaNacional& r, int& codigo, std::string& mensagem, std::string& resposta) {
        codigo = r.codigo;
        mensagem = r.mensagem;
        resposta = r.corpo;
    }

    void EnviaDps(const std::string& certificado, int ambiente, std::string& dps, int& codigo, std::string& mensagem,
                  std::string& chave, std::string& nfseXml, const std::string& id, const std::string& usuario,
                  const std::string& senha, std::string& resposta) override {
        codigo = 0;
        mensagem.clear();
        chave.clear();
        nfseXml.clear();
        resposta.clear();
        AcessoNacional a;
        Certificado cert;
        if (!preparaNacional(certificado, ambiente, false, id, usuario, senha, a, cert, codigo, mensagem)) return;
        try {
            dps = assinaDps(dps, *cert.chave, cfg_.dirSchemas);
        } catch (const ErroDpsInvalida& e) {
            codigo = 5020;
            mensagem = "A DPS é inválida e não foi enviada:";
            for (const auto& x : e.erros()) mensagem += "|" + x;
            return;
        }
        const RespostaNacional r = enviaDps(a, dps);
        resultado(r, codigo, mensagem, resposta);
        if (r.aceito()) {
            chave = r.chave;
            nfseXml = r.documento;
        }
    }

    void ConsultaNfseNacional(const std::string& certificado, int ambiente, const std::string& chave, int& codigo,
                              std::string& mensagem, std::string& nfseXml, std::string& cancelada,
                              const std::string& id, const std::string& usuario, const std::string& senha,
                              std::string& resposta) override {
        codigo = 0;
        mensagem.clear();
        nfseXml.clear();
        cancelada.clear();
        resposta.clear();
        AcessoNacional a;
        Certificado cert;
        if (!preparaNacional(certificado, ambiente, false, id, usuario, senha, a, cert, codigo, mensagem)) return;
        const RespostaNacional r = consultaNfse(a, apara(chave));
        resultado(r, codigo, mensagem, resposta);
        if (!r.aceito()) return;
        std::vector<std::string> tipos;
        const RespostaNacional ev = consultaEventos(a, apara(chave), tipos);
        if (!ev.aceito()) {
            resultado(ev, codigo, mensagem, resposta);
            return;
        }
        nfseXml = r.documento;
        for (const auto& t : tipos)
            if (t == "101101" || t == "e101101") cancelada = "S";
    }

    void CancelaNfseNacional(const std::string& certificado, int ambiente, const std::string& chave,
                             const std::string& cpfCnpjAutor, int motivo, const std::string& justificativa,
                             std::string& pedido, int& codigo, std::string& mensagem, std::string& eventoXml,
                             const std::string& id, const std::string& usuario, const std::string& senha,
                             std::string& resposta) override {
        codigo = 0;
        mensagem.clear();
        pedido.clear();
        eventoXml.clear();
        resposta.clear();
        AcessoNacional a;
        Certificado cert;
        if (!preparaNacional(certificado, ambiente, false, id, usuario, senha, a, cert, codigo, mensagem)) return;
        PedidoCancelamentoNacional p;
        p.chave = apara(chave);
        p.ambiente = ambiente;
        p.verAplic = "RivaZAZa";
        p.dhEvento = dataHoraEvento();
        p.cpfCnpjAutor = apara(cpfCnpjAutor);
        p.motivo = motivo;
        p.justificativa = paraUtf8(justificativa);
        try {
            pedido = assinaPedidoEvento(pedidoCancelamento(p), *cert.chave, cfg_.dirSchemas);
        } catch (const ErroDpsInvalida& e) {
            codigo = 5020;
            mensagem = "O pedido de cancelamento é inválido e não foi enviado:";
            for (const auto& x : e.erros()) mensagem += "|" + x;
            return;
        }
        const RespostaNacional r = registraEvento(a, p.chave, pedido);
        resultado(r, codigo, mensagem, resposta);
        if (r.aceito()) eventoXml = r.documento;
    }

    void BaixaDanfse(const std::string& certificado, int ambiente, const std::string& chave, int& codigo,
                     std::string& mensagem, std::string& pdf, const std::string& id, const std::string& usuario,
                     const std::string& senha) override {
        codigo = 0;
        mensagem.clear();
        pdf.clear();
        AcessoNacional a;
        Certificado cert;
        if (!preparaNacional(certificado, ambiente, true, id, usuario, senha, a, cert, codigo, mensagem)) return;
        RespostaNacional r = baixaDanfse(a, apara(chave));
        std::string ignorada;
        resultado(r, codigo, mensagem, ignorada);
        if (r.aceito()) pdf = std::move(r.documento);
    }

    // "yyyy-mm-ddThh:mm:ss-03:00" of now, in the local time of the issuer.
    static std::string dataHoraEvento() {
        std::time_t agora = std::time(nullptr);
        struct tm tm {};
        localtime_r(&agora, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        long off = tm.tm_gmtoff / 60;
        const int abs = static_cast<int>((off < 0 ? -off : off) % (24 * 60));
        char fuso[16];
        std::snprintf(fuso, sizeof fuso, "%c%02d:%02d", off < 0 ? '-' : '+', abs / 60, abs % 60);
        return std::string(buf) + fuso;
    }

    // ------------------------------------------------------------ web services

    void EnviaLoteRps(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                      std::string& xml, int& codigo, std::string& mensagem, const std::string& cgc,
                      std::string& numeroLote, std::string& dataRecebimento, std::string& protocolo,
                      std::string& erros, const std::string& id, const std::string& usuario,
                      const std::string& senha, std::string& resposta) override {
        std::string situacao, qtd, alertas, nfse, verif;
        enviaLote(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha), xml, codigo, mensagem, numeroLote,
                  dataRecebimento, protocolo, situacao, qtd, erros, alertas, nfse, verif, resposta);
    }

    void EnviaLoteRpsV2(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                        std::string& xml, int& codigo, std::string& mensagem, const std::string& cgc,
                        std::string& numeroLote, std::string& dataRecebimento, std::string& protocolo,
                        std::string& situacao, std::string& quantidadeRps, std::string& erros, std::string& alertas,
                        std::string& numeroNfse, std::string& codigoVerificacao, const std::string& id,
                        const std::string& usuario, const std::string& senha, std::string& resposta) override {
        enviaLote(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha), xml, codigo, mensagem, numeroLote,
                  dataRecebimento, protocolo, situacao, quantidadeRps, erros, alertas, numeroNfse, codigoVerificacao,
                  resposta);
    }

    void ConsultaSituacaoLote(const std::string& codMun, const std::string& cert, int ambiente,
                              const std::string& versao, std::string& xml, int& codigo, std::string& mensagem,
                              const std::string& cgc, const std::string& im, const std::string& protocolo,
                              std::string& situacao, std::string& numeroLote, std::string& erros,
                              const std::string& id, const std::string& usuario, const std::string& senha,
                              std::string& resposta) override {
        situacao.clear();
        numeroLote.clear();
        erros.clear();
        Frame f = frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha);
        Municipio mun;
        Documento doc = executa(f, Mensagem::SituacaoLote, {codigo, mensagem, xml, resposta}, mun,
                                [&](const Prestador& p) { return pedidoSituacaoLote(mun.padrao, p, protocolo); }, im);
        if (!doc) return;
        xmlNode* raiz = xmlDocGetRootElement(doc.get());
        erros = mensagensDeErro(raiz);
        mensagem = erros;
        if (mun.padrao == Padrao::Dsf) {
            numeroLote = textoDe(raiz, "NumeroLote");
            if (busca(raiz, "ConsultaNFSe")) {
                situacao = "4";
            } else if (!erros.empty()) {
                situacao = erros.rfind("203", 0) == 0 ? "2" : "3";
            } else {
                situacao = "2";
            }
            return;
        }
        situacao = texto(filho(raiz, "Situacao"));
        numeroLote = textoDe(raiz, "NumeroLote");
        if (situacao.empty() && erros.empty()) faltaTag(codigo, mensagem, "Situacao");
    }

    void ConsultaNFSePorRps(const std::string& codMun, const std::string& cert, int ambiente,
                            const std::string& versao, std::string& xml, int& codigo, std::string& mensagem,
                            const std::string& cgc, const std::string& im, const std::string& numeroRps,
                            const std::string& serieRps, const std::string& tipoRps, std::string& erros,
                            const std::string& id, const std::string& usuario, const std::string& senha,
                            std::string& resposta) override {
        std::string n, v, d;
        consultaRps(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha, true), xml, codigo, mensagem, im,
                    numeroRps, serieRps, tipoRps, n, v, d, erros, resposta);
    }

    void ConsultaNFSePorRpsV2(const std::string& codMun, const std::string& cert, int ambiente,
                              const std::string& versao, std::string& xml, int& codigo, std::string& mensagem,
                              const std::string& cgc, const std::string& im, const std::string& numeroRps,
                              const std::string& serieRps, const std::string& tipoRps, std::string& numeroNfse,
                              std::string& codigoVerificacao, std::string& dataEmissao, std::string& erros,
                              const std::string& id, const std::string& usuario, const std::string& senha,
                              std::string& resposta) override {
        consultaRps(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha, true), xml, codigo, mensagem, im,
                    numeroRps, serieRps, tipoRps, numeroNfse, codigoVerificacao, dataEmissao, erros, resposta);
    }

    void ConsultaLoteRps(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                         std::string& xml, int& codigo, std::string& mensagem, const std::string& cgc,
                         const std::string& im, const std::string& protocolo, std::string& erros,
                         const std::string& id, const std::string& usuario, const std::string& senha,
                         std::string& resposta) override {
        erros.clear();
        Frame f = frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha);
        Municipio mun;
        Documento doc = executa(f, Mensagem::ConsultaLote, {codigo, mensagem, xml, resposta}, mun,
                                [&](const Prestador& p) { return pedidoConsultaLote(mun.padrao, p, protocolo); }, im);
        if (!doc) return;
        erros = mensagensDeErro(xmlDocGetRootElement(doc.get()));
        mensagem = erros;
    }

    void ConsultaNFSePeriodo(const std::string& codMun, const std::string& cert, int ambiente,
                             const std::string& versao, std::string& xml, int& codigo, std::string& mensagem,
                             const std::string& cgc, const std::string& im, const std::string& numeroNfse,
                             const std::string& dataInicial, const std::string& dataFinal,
                             const std::string& cnpjTomador, const std::string& cpfTomador,
                             const std::string& imTomador, const std::string& razaoIntermediario,
                             const std::string& cnpjIntermediario, const std::string& cpfIntermediario,
                             const std::string& imIntermediario, std::string& erros, const std::string& id,
                             const std::string& usuario, const std::string& senha, std::string& resposta) override {
        erros.clear();
        FiltrosPeriodo fp{apara(numeroNfse),      apara(dataInicial),        apara(dataFinal),
                          apara(cnpjTomador),     apara(cpfTomador),         apara(imTomador),
                          apara(razaoIntermediario), apara(cnpjIntermediario), apara(cpfIntermediario),
                          apara(imIntermediario)};
        Frame f = frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha);
        Municipio mun;
        Documento doc = executa(f, Mensagem::ConsultaPeriodo, {codigo, mensagem, xml, resposta}, mun,
                                [&](const Prestador& p) { return pedidoConsultaPeriodo(mun.padrao, p, fp); }, im);
        if (!doc) return;
        erros = mensagensDeErro(xmlDocGetRootElement(doc.get()));
        mensagem = erros;
    }

    void CancelaNFSe(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                     std::string& xml, int& codigo, std::string& mensagem, const std::string& cgc,
                     const std::string& im, const std::string& numeroNfse, const std::string& codSiafi,
                     const std::string& codigoCanc, const std::string& motivo, std::string& dataHora,
                     std::string& situacao, std::string& erros, const std::string& id, const std::string& usuario,
                     const std::string& senha, std::string& resposta) override {
        std::string n, v;
        cancela(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha), xml, codigo, mensagem, im, numeroNfse,
                codSiafi, codigoCanc, paraUtf8(motivo), dataHora, situacao, erros, n, v, resposta);
    }

    void CancelaNFSeV2(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                       std::string& xml, int& codigo, std::string& mensagem, const std::string& cgc,
                       const std::string& im, const std::string& numeroNfse, const std::string& codSiafi,
                       const std::string& codigoCanc, std::string& dataHora, std::string& situacao,
                       std::string& erros, std::string& numeroCancelada, std::string& codigoVerificacao,
                       const std::string& id, const std::string& usuario, const std::string& senha,
                       std::string& resposta) override {
        cancela(frame(codMun, cert, ambiente, versao, cgc, id, usuario, senha), xml, codigo, mensagem, im, numeroNfse,
                codSiafi, codigoCanc, "", dataHora, situacao, erros, numeroCancelada, codigoVerificacao, resposta);
    }

    std::string motivoFalhaCertificado() const override { return motivoCertificado_; }

private:
    Configuracao cfg_;
    RepositorioCertificados certs_;
    std::string motivoCertificado_;  // why the last DadosCertificado gave nothing

    static Frame frame(const std::string& codMun, const std::string& cert, int ambiente, const std::string& versao,
                       const std::string& cgc, const std::string& id, const std::string& usuario,
                       const std::string& senha, bool porRps = false) {
        return Frame{apara(codMun), apara(cert), ambiente, apara(versao), apara(cgc), apara(id), usuario, senha,
                     porRps};
    }

    static void faltaTag(int& codigo, std::string& mensagem, const std::string& tag) {
        codigo = 5104;
        mensagem = "Tag " + tag + " inexistente na mensagem de retorno.";
    }

    AlgoritmoAssinatura algoritmo() const {
        return cfg_.assinaturaSha256 ? AlgoritmoAssinatura::RsaSha256 : AlgoritmoAssinatura::RsaSha1;
    }

    // Conversion: text -> XML, signed, validated and checked.
    void converte(Padrao p, bool assina, const std::string& certificado, int& codigo, std::string& m1,
                  std::string& m2, std::string& xml, const std::function<std::string()>& monta) {
        codigo = 0;
        m1.clear();
        m2.clear();
        xml.clear();
        auto falha = [&](int c, const std::string& a, const std::string& b) {
            codigo = c;
            m1 = "Codigo " + std::to_string(c) + ": " + a;
            m2 = b;
        };
        std::string bruto;
        try {
            bruto = monta();
        } catch (const ErroLayout& e) {
            std::string det;
            for (const auto& s : e.erros()) det += (det.empty() ? "" : "|") + s;
            falha(5801, "O texto do lote não pôde ser convertido em XML.", det);
            return;
        }
        std::string erro;
        Documento doc = parseXml(bruto, erro);
        if (!doc) {
            falha(5801, "O texto do lote gerou um XML mal formado.", erro);
            return;
        }
        registraIds(doc.get());
        std::shared_ptr<const ChaveAssinatura> chave;  // the signatures' key, when signed here
        if (assina) {
            Certificado c;
            std::string msg;
            if (certs_.carrega(certificado, true, c, msg) != FalhaCertificado::Nenhuma) {
                falha(5803, "Certificado digital indisponível para assinar o lote.", msg);
                return;
            }
            chave = c.chave;
            try {
                for (xmlNode* alvo : elementosAssinados(doc.get(), p)) {
                    assinaElemento(doc.get(), alvo, *chave, algoritmo());
                }
            } catch (const ErroAssinatura& e) {
                falha(5804, "Falha ao assinar o lote.", e.what());
                return;
            }
        }
        std::vector<std::string> invalido = validaXsd(doc.get(), cfg_.dirSchemas / schemaDaMensagem(p, Mensagem::EnvioLote));
        if (!invalido.empty()) {
            std::string det;
            for (const auto& s : invalido) det += (det.empty() ? "" : "|") + s;
            falha(5802, "O XML do lote não é válido pelo schema do município.", det);
            return;
        }
        std::vector<std::string> ruins = chave ? verificaAssinaturas(doc.get(), *chave) : verificaAssinaturas(doc.get());
        if (!ruins.empty()) {
            std::string det;
            for (const auto& s : ruins) det += (det.empty() ? "" : "|") + s;
            falha(5804, "A assinatura do lote não confere.", det);
            return;
        }
        xml = serializa(doc.get());
        codigo = nfse::kRetornoXmlGerado;
        m1 = "Codigo 5800: XML do lote gerado e assinado.";
    }

    struct Preparo {
        Municipio municipio;
        std::string url;
        Certificado certificado;
    };

    // Parameter checks, endpoint and certificate. False with the code set.
    bool prepara(const Frame& f, Resultado r, Preparo& p) {
        if (f.ambiente != 1 && f.ambiente != 2) {
            r.codigo = f.consultaPorRps ? 7006 : 5201;
            r.mensagem = f.consultaPorRps ? "O tipo de ambiente informado é inválido."
                                          : "O código do tipo de ambiente informado diferente de 1 - produção e 2 - "
                                            "homologação.";
            return false;
        }
        if (int c = verificaMunicipio(f.codMun); c != 0) {
            r.codigo = c;
            r.mensagem = c == 5601   ? "O parâmetro cMuncipio não foi informado."
                         : c == 5603 ? "O código da UF do parâmetro cMunicipio é inválido (" + f.codMun + ")."
                                     : "O DV do parâmetro cMunicipio é inválido (" + f.codMun + ").";
            return false;
        }
        switch (verificaCnpj(f.cnpj)) {
            case 0: break;
            case 1:
                r.codigo = f.consultaPorRps ? 7001 : 5605;
                r.mensagem = f.consultaPorRps ? "O CNPJ não foi informado." : "O parâmetro CNPJPrestador não foi informado.";
                return false;
            case 2:
                if (f.consultaPorRps) {
                    r.codigo = 7002;
                    r.mensagem = "O CNPJ informado tem tamanho diferente de 14 [" + std::to_string(f.cnpj.size()) + "].";
                    return false;
                }
                [[fallthrough]];
            default:
                r.codigo = 5606;
                r.mensagem = "O parâmetro CNPJPrestador não é um CNPJ válido (" + f.cnpj + ").";
                return false;
        }
        Endpoints ep;
        if (!ep.carrega(cfg_.arquivosEndpoints, r.codigo, r.mensagem)) return false;
        auto mun = ep.municipio(f.codMun);
        if (!mun) {
            r.codigo = 5602;
            r.mensagem = "A DLL ainda não foi customizada para o município " + f.codMun +
                         " (não consta do arquivo de endereços dos WebServices).";
            return false;
        }
        p.municipio = *mun;
        p.url = f.ambiente == 1 ? mun->urlProducao : mun->urlHomologacao;
        if (p.url.empty()) {
            r.codigo = 5203;
            r.mensagem = "Inexiste url para o município " + f.codMun + " no ambiente de " +
                         (f.ambiente == 1 ? "produção" : "homologação") + ".";
            return false;
        }
        if (std::string e = verificaUrl(p.url); !e.empty()) {
            r.codigo = 5205;
            r.mensagem = "Endereço do WebService do município " + f.codMun + " recusado: " + e;
            return false;
        }
        std::string msg;
        switch (certs_.carrega(f.certificado, true, p.certificado, msg)) {
            case FalhaCertificado::Nenhuma: break;
            case FalhaCertificado::SenhaIncorreta:
            case FalhaCertificado::SemSenha: r.codigo = 5016; r.mensagem = msg; return false;
            default: r.codigo = 5001; r.mensagem = msg; return false;
        }
        return true;
    }

    // Signs what needs signing, validates, checks signatures (unless the
    // caller has just checked them on this very document). False with the code set.
    bool finalizaPedido(Documento& doc, Padrao padrao, Mensagem m, const Certificado& cert, bool assina,
                        Resultado r, bool assinaturasConferidas = false) {
        registraIds(doc.get());
        if (assina) {
            try {
                if (!cert.chave) throw ErroAssinatura("certificado sem chave aberta");
                for (xmlNode* alvo : elementosAssinados(doc.get(), padrao)) {
                    assinaElemento(doc.get(), alvo, *cert.chave, algoritmo());
                }
            } catch (const ErroAssinatura& e) {
                r.codigo = 5016;
                r.mensagem = std::string("Falha ao assinar a mensagem: ") + e.what();
                return false;
            }
        }
        std::vector<std::string> erros = validaXsd(doc.get(), cfg_.dirSchemas / schemaDaMensagem(padrao, m));
        if (assina || !assinaturasConferidas) {
            for (const auto& e : assina ? verificaAssinaturas(doc.get(), *cert.chave) : verificaAssinaturas(doc.get())) {
                erros.push_back(e);
            }
        }
        if (!erros.empty()) {
            r.codigo = 5020;
            r.mensagem = "A mensagem XML é inválida e não foi enviada:";
            for (const auto& e : erros) r.mensagem += "|" + e;
            return false;
        }
        r.xml = serializa(doc.get());
        return true;
    }

    // Sends the request and returns the reply message, or null with the code set.
    Documento transmite(const Frame& f, const Preparo& p, Mensagem m, Resultado r) {
        EnvelopeSoap env = envelopaSoap(p.municipio, p.url, m, r.xml);
        PedidoHttp ped;
        ped.url = p.url;
        ped.soapAction = env.soapAction;
        ped.corpo = std::move(env.corpo);
        if (paraMaiusculas(ped.url).rfind("HTTPS", 0) == 0) {
            ped.pkcs12 = p.certificado.pkcs12;
            ped.senhaPkcs12 = p.certificado.senha;
        }
        ped.proxy = f.proxy;
        ped.proxyUsuario = f.proxyUsuario;
        ped.proxySenha = f.proxySenha;
        RespostaHttp resp = postaHttp(ped, cfg_.transporte);
        if (resp.codigo != 0) {
            r.codigo = resp.codigo;
            r.mensagem = resp.mensagem;
            if (resp.status >= 400 && !resp.corpo.empty()) {
                std::string x, falha;
                if (desenvelopaSoap(resp.corpo, x, falha) == 5008) r.mensagem += ". " + falha;
            }
            return nullptr;
        }
        std::string interno;
        if (int c = desenvelopaSoap(resp.corpo, interno, r.mensagem); c != 0) {
            r.codigo = c;
            return nullptr;
        }
        std::string erro;
        Documento doc = parseXml(interno, erro);
        if (!doc) {
            r.codigo = 5101;
            r.mensagem = "A mensagem de retorno do WS não é um XML válido: " + erro;
            return nullptr;
        }
        r.resposta = interno;
        r.codigo = nfse::kRetornoWsRespondeu;
        r.mensagem.clear();
        return doc;
    }

    // The common path of the request/reply operations.
    Documento executa(const Frame& f, Mensagem m, Resultado r, Municipio& mun,
                      const std::function<std::string(const Prestador&)>& monta, const std::string& im,
                      const std::string& siafi = {}) {
        r.codigo = 0;
        r.mensagem.clear();
        r.xml.clear();
        r.resposta.clear();
        Preparo p;
        if (!prepara(f, r, p)) return nullptr;
        mun = p.municipio;
        Prestador pr{f.cnpj, apara(im), f.codMun, apara(siafi).empty() ? p.municipio.siafi : apara(siafi)};
        std::string erro;
        Documento pedido = parseXml(monta(pr), erro);
        if (!pedido) {
            r.codigo = 5020;
            r.mensagem = "A mensagem XML é inválida: " + erro;
            return nullptr;
        }
        if (!finalizaPedido(pedido, p.municipio.padrao, m, p.certificado, true, r)) return nullptr;
        return transmite(f, p, m, r);
    }

    void enviaLote(const Frame& f, std::string& xml, int& codigo, std::string& mensagem, std::string& numeroLote,
                   std::string& dataRecebimento, std::string& protocolo, std::string& situacao,
                   std::string& quantidade, std::string& erros, std::string& alertas, std::string& numeroNfse,
                   std::string& codigoVerificacao, std::string& resposta) {
        for (std::string* s : {&mensagem, &numeroLote, &dataRecebimento, &protocolo, &situacao, &quantidade, &erros,
                               &alertas, &numeroNfse, &codigoVerificacao, &resposta}) {
            s->clear();
        }
        codigo = 0;
        Resultado r{codigo, mensagem, xml, resposta};
        Preparo p;
        std::string entrada = xml;
        if (!prepara(f, r, p)) return;
        std::string erro;
        Documento lote = parseXml(paraUtf8(entrada), erro);
        if (!lote) {
            codigo = 5701;
            mensagem = "O lote não é um XML válido: " + erro;
            return;
        }
        xmlNode* raiz = xmlDocGetRootElement(lote.get());
        xmlNode* tagCnpj = p.municipio.padrao == Padrao::Dsf ? busca(raiz, "CPFCNPJRemetente") : busca(raiz, "Cnpj");
        if (!tagCnpj) {
            codigo = 5702;
            mensagem = "A tag Cnpj do lote não localizado.";
            return;
        }
        if (texto(tagCnpj).empty()) {
            codigo = 5703;
            mensagem = "Falha ao acessar o conteúdo da tag Cnpj.";
            return;
        }
        // The batch may come back from the program's file read byte by byte:
        // a cp1252 file gives its bytes as U+0000-U+00FF (0x80-0x9F are then
        // cp1252 characters), a UTF-8 file gives a layer of Latin-1 too many.
        // The signatures tell which reading is the text that was signed.
        registraIds(lote.get());
        int quantas = 0;
        std::vector<std::string> ruins = verificaAssinaturas(lote.get(), &quantas);
        bool conferidas = quantas > 0 && ruins.empty();
        if (!conferidas) {
            std::vector<std::string> leituras{utf8(textoLayoutParaUnicode(entrada))};
            if (auto outra = semCamadaLatin1(entrada)) leituras.push_back(*outra);
            for (const std::string& leitura : leituras) {
                if (leitura == paraUtf8(entrada)) continue;
                Documento l2 = parseXml(leitura, erro);
                if (!l2) continue;
                registraIds(l2.get());
                if (quantas == 0 || verificaAssinaturas(l2.get()).empty()) {
                    lote = std::move(l2);
                    conferidas = quantas > 0;
                    break;
                }
            }
        }
        if (!finalizaPedido(lote, p.municipio.padrao, Mensagem::EnvioLote, p.certificado, quantas == 0, r,
                            conferidas)) {
            return;
        }
        Documento doc = transmite(f, p, Mensagem::EnvioLote, r);
        if (!doc) return;
        raiz = xmlDocGetRootElement(doc.get());
        erros = mensagensDeErro(raiz);
        alertas = mensagensDeAlerta(raiz);
        if (p.municipio.padrao == Padrao::Dsf) {
            xmlNode* cab = filho(raiz, "Cabecalho");
            numeroLote = textoDe(cab, "NumeroLote");
            protocolo = numeroLote;
            dataRecebimento = textoDe(cab, "DataEnvioLote");
            quantidade = textoDe(cab, "QtdNotasProcessadas");
            if (paraMaiusculas(textoDe(cab, "Sucesso")) == "FALSE" && erros.empty()) {
                erros = " |O WebService recusou o lote sem informar o motivo.";
            }
            if (xmlNode* chave = busca(raiz, "ChaveNFe")) {
                numeroNfse = textoDe(chave, "NumeroNFe");
                codigoVerificacao = textoDe(chave, "CodigoVerificacao");
            }
        } else {
            numeroLote = texto(filho(raiz, "NumeroLote"));
            dataRecebimento = texto(filho(raiz, "DataRecebimento"));
            protocolo = texto(filho(raiz, "Protocolo"));
            if (xmlNode* inf = busca(raiz, "InfNfse")) {
                numeroNfse = texto(filho(inf, "Numero"));
                codigoVerificacao = texto(filho(inf, "CodigoVerificacao"));
            }
            quantidade = std::to_string(buscaTodos(raiz, "CompNfse").size());
        }
        if (erros.empty() && protocolo.empty()) {
            faltaTag(codigo, mensagem, p.municipio.padrao == Padrao::Dsf ? "NumeroLote" : "Protocolo");
            return;
        }
        mensagem = erros.empty() ? "Lote " + numeroLote + " recebido em " + dataRecebimento + ", protocolo " + protocolo
                                 : erros;
    }

    void consultaRps(const Frame& f, std::string& xml, int& codigo, std::string& mensagem, const std::string& im,
                     const std::string& numero, const std::string& serie, const std::string& tipo,
                     std::string& numeroNfse, std::string& codigoVerificacao, std::string& dataEmissao,
                     std::string& erros, std::string& resposta) {
        numeroNfse.clear();
        codigoVerificacao.clear();
        dataEmissao.clear();
        erros.clear();
        Municipio mun;
        Documento doc = executa(f, Mensagem::ConsultaRps, {codigo, mensagem, xml, resposta}, mun,
                                [&](const Prestador& p) {
                                    return pedidoConsultaRps(mun.padrao, p, apara(numero), apara(serie), apara(tipo));
                                },
                                im);
        if (!doc) return;
        xmlNode* raiz = xmlDocGetRootElement(doc.get());
        erros = mensagensDeErro(raiz);
        mensagem = erros;
        if (mun.padrao == Padrao::Dsf) {
            if (xmlNode* nota = busca(raiz, "Nota")) {
                numeroNfse = textoDe(nota, "NumeroNota");
                codigoVerificacao = textoDe(nota, "CodigoVerificacao");
                dataEmissao = textoDe(nota, "DataProcessamento");
            }
        } else if (xmlNode* inf = busca(raiz, "InfNfse")) {
            numeroNfse = texto(filho(inf, "Numero"));
            codigoVerificacao = texto(filho(inf, "CodigoVerificacao"));
            dataEmissao = texto(filho(inf, "DataEmissao"));
        }
    }

    void cancela(const Frame& f, std::string& xml, int& codigo, std::string& mensagem, const std::string& im,
                 const std::string& numeroNfse, const std::string& codSiafi, const std::string& codigoCanc,
                 const std::string& motivo, std::string& dataHora, std::string& situacao, std::string& erros,
                 std::string& numeroCancelada, std::string& codigoVerificacao, std::string& resposta) {
        dataHora.clear();
        situacao.clear();
        erros.clear();
        numeroCancelada.clear();
        codigoVerificacao.clear();
        std::string numero = apara(numeroNfse);
        std::string verificacao;
        // the DSF request names the verification code, which only the
        // service knows: it is looked up first
        {
            Endpoints ep;
            int c = 0;
            std::string m;
            std::optional<Municipio> mun;
            if (ep.carrega(cfg_.arquivosEndpoints, c, m)) mun = ep.municipio(f.codMun);
            if (mun && mun->padrao == Padrao::Dsf) {
                std::time_t agora = std::time(nullptr);
                struct tm tm {};
                localtime_r(&agora, &tm);
                char fim[16], inicio[16];
                std::strftime(fim, sizeof fim, "%Y-%m-%d", &tm);
                tm.tm_year -= 5;
                std::strftime(inicio, sizeof inicio, "%Y-%m-%d", &tm);
                FiltrosPeriodo fp;
                fp.numeroNfse = numero;
                fp.dataInicial = inicio;
                fp.dataFinal = fim;
                Municipio dsf;
                Documento doc = executa(f, Mensagem::ConsultaPeriodo, {codigo, mensagem, xml, resposta}, dsf,
                                        [&](const Prestador& p) { return pedidoConsultaPeriodo(Padrao::Dsf, p, fp); },
                                        im, codSiafi);
                if (!doc) return;
                for (xmlNode* nota : buscaTodos(xmlDocGetRootElement(doc.get()), "Nota")) {
                    if (semZerosEsquerda(textoDe(nota, "NumeroNota")) == semZerosEsquerda(numero)) {
                        verificacao = textoDe(nota, "CodigoVerificacao");
                    }
                }
                if (verificacao.empty()) {
                    erros = mensagensDeErro(xmlDocGetRootElement(doc.get()));
                    if (erros.empty()) erros = " |NFS-e " + numero + " não localizada no WebService.";
                    mensagem = erros;
                    return;
                }
            }
        }
        Municipio mun;
        Documento doc = executa(f, Mensagem::Cancelamento, {codigo, mensagem, xml, resposta}, mun,
                                [&](const Prestador& p) {
                                    return pedidoCancelamento(mun.padrao, p, numero, apara(codigoCanc),
                                                              motivo.empty() ? std::string("Cancelamento") : motivo,
                                                              verificacao);
                                },
                                im, codSiafi);
        if (!doc) return;
        xmlNode* raiz = xmlDocGetRootElement(doc.get());
        erros = mensagensDeErro(raiz);
        mensagem = erros;
        if (mun.padrao == Padrao::Dsf) {
            xmlNode* nota = busca(filho(raiz, "NotasCanceladas"), "Nota");
            if (nota && erros.empty()) {
                situacao = "S";
                numeroCancelada = textoDe(nota, "NumeroNota");
                codigoVerificacao = textoDe(nota, "CodigoVerificacao");
            }
        } else if (xmlNode* conf = busca(raiz, "Confirmacao")) {
            dataHora = texto(filho(conf, "DataHora"));
            situacao = "S";
            numeroCancelada = textoDe(conf, "Numero");
        }
        if (situacao.empty() && erros.empty()) faltaTag(codigo, mensagem, "Confirmacao");
    }
};

}  // namespace

std::unique_ptr<nfse::NFSe_Util_Interface> criaUtil(const Configuracao& cfg) {
    iniciaXml();
    try {
        iniciaXmlSec();
    } catch (const ErroAssinatura& e) {
        throw nfse::ErroComponente(e.what());
    }
    return std::make_unique<UtilNfse>(cfg);
}

}  // namespace rivazaza::component

namespace rivazaza::component {

std::map<std::string, std::string> enderecosPortal() {
    Endpoints e;
    int codigo = 0;
    std::string mensagem;
    if (!e.carrega(configuracaoPadrao().arquivosEndpoints, codigo, mensagem)) return {};
    return e.portais();
}

}  // namespace rivazaza::component
