// End to end: a demonstration company, a throw-away A1 certificate, the
// municipal sandbox on loopback and the program itself, each run as its own
// process; an invoice goes from the company's tables to an authorised NFS-e
// and back into SINFES, for every model.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

std::string aspas(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string le(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

struct Saida {
    int status = -1;
    std::string texto;  // standard output and error
};

// Runs a shell command line (every argument quoted by the caller) with the
// given standard input; returns its exit status and output.
Saida roda(const std::string& linha, const fs::path& tmp, const std::string& entrada = "") {
    const fs::path in = tmp / "entrada.txt", out = tmp / "saida.txt";
    std::ofstream(in, std::ios::binary) << entrada;
    const int r = std::system(("(" + linha + ") <" + aspas(in) + " >" + aspas(out) + " 2>&1").c_str());
    Saida s;
    s.status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    s.texto = le(out);
    return s;
}

// Rows of a CSV text (header first), quotes as rivazaza-dbf dump writes them.
std::vector<std::vector<std::string>> csv(const std::string& t) {
    std::vector<std::vector<std::string>> linhas(1);
    std::string campo;
    bool emAspas = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (emAspas) {
            if (c == '"' && i + 1 < t.size() && t[i + 1] == '"') {
                campo += '"';
                ++i;
            } else if (c == '"') {
                emAspas = false;
            } else {
                campo += c;
            }
        } else if (c == '"') {
            emAspas = true;
        } else if (c == ',') {
            linhas.back().push_back(campo);
            campo.clear();
        } else if (c == '\n') {
            linhas.back().push_back(campo);
            campo.clear();
            linhas.emplace_back();
        } else if (c != '\r') {
            campo += c;
        }
    }
    if (!campo.empty() || !linhas.back().empty()) linhas.back().push_back(campo);
    if (linhas.back().empty()) linhas.pop_back();
    return linhas;
}

std::string apara(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

using Linha = std::map<std::string, std::string>;

// The live rows of a table, by upper-case column name, values trimmed.
std::vector<Linha> linhasDe(const fs::path& tabela, const fs::path& tmp) {
    Saida s = roda(aspas(RZ_DBF) + " dump " + aspas(tabela), tmp);
    EXPECT_EQ(s.status, 0) << s.texto;
    auto linhas = csv(s.texto);
    std::vector<Linha> r;
    if (linhas.empty()) return r;
    std::vector<std::string> cab = linhas[0];
    for (auto& c : cab)
        for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        Linha l;
        for (std::size_t j = 0; j < cab.size() && j < linhas[i].size(); ++j) l[cab[j]] = apara(linhas[i][j]);
        r.push_back(l);
    }
    return r;
}

double num(const std::string& s) { return s.empty() ? 0.0 : std::strtod(s.c_str(), nullptr); }

fs::path achaSemCaixa(const fs::path& dir, const std::string& nome) {
    auto baixa = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& e : fs::directory_iterator(dir))
        if (baixa(e.path().filename().string()) == baixa(nome)) return e.path();
    return dir / nome;
}

// The sandbox in its own process on a free loopback port; stopped (SIGTERM)
// when the object goes.
class Sandbox {
public:
    // `extra`: more arguments (--tls ...).
    explicit Sandbox(const fs::path& dir, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{RZ_SANDBOX, "--dir", dir.string(), "--schemas",
                                      std::string(RIVAZAZA_SOURCE_DIR) + "/data/schemas"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(RZ_SANDBOX, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        saida_ = fds[0];
        // The first line is the base address.
        std::string linha;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limite) {
            pollfd p{saida_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char c;
            if (::read(saida_, &c, 1) != 1) break;
            if (c == '\n') break;
            linha += c;
        }
        base = linha;
        const auto dois = linha.rfind(':');
        if (dois != std::string::npos) porta_ = std::atoi(linha.c_str() + dois + 1);
    }
    ~Sandbox() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (saida_ >= 0) ::close(saida_);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // POST of a JSON body to the control API; the HTTP status.
    int controle(const std::string& json) const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        timeval tv{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(porta_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int status = -1;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string req = "POST /_sandbox HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                    "Connection: close\r\nContent-Length: " +
                                    std::to_string(json.size()) + "\r\n\r\n" + json;
            if (::send(s, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
                char buf[256];
                const ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
                if (n > 12) status = std::atoi(std::string(buf, static_cast<std::size_t>(n)).substr(9, 3).c_str());
            }
        }
        ::close(s);
        return status;
    }

    std::string base;

private:
    pid_t pid_ = -1;
    int saida_ = -1;
    int porta_ = 0;
};

// The program's environment for a run: the drive, the terminal front-end,
// the certificate folder, no real waits, no password from the environment.
void ambienteDoPrograma(const fs::path& drive, const fs::path& certificados) {
    ::setenv("RIVAZAZA_DRIVE", drive.c_str(), 1);
    ::setenv("RIVAZAZA_INTERFACE", "terminal", 1);
    ::setenv("RIVAZAZA_CERTIFICADOS", certificados.c_str(), 1);
    ::setenv("RIVAZAZA_ESPERA_MS_MAX", "0", 1);
    ::unsetenv("RIVAZAZA_CERT_SENHA");
}

struct Modelo {
    const char* modelo;
    const char* municipio;
};

class FluxoTest : public ::testing::TestWithParam<Modelo> {
protected:
    void SetUp() override {
        char modeloDir[] = "/tmp/rz-e2e.XXXXXX";
        ASSERT_NE(::mkdtemp(modeloDir), nullptr);
        tmp = modeloDir;
        empresa = tmp / "RIVA" / "FIRMA001";
        fs::create_directories(empresa);
        const fs::path certs = tmp / "certificados";
        fs::create_directories(certs);
        ambienteDoPrograma(tmp, certs);

        novaPrefeitura();

        Saida g = roda(aspas(RZ_EMPRESA_DEMO) + " " + aspas(empresa) + " --notas 8 --pendentes 3 --modelo " +
                           GetParam().modelo + " --municipio " + GetParam().municipio + " --certificado DEMO",
                       tmp);
        ASSERT_EQ(g.status, 0) << g.texto;

        // A1 certificate; its password only in DEMO.senha (0600).
        const std::string c = aspas(certs.string());
        Saida o = roda("umask 077 && cd " + c +
                           " && openssl rand -hex 16 > DEMO.senha"
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert.pem -days 30"
                           " -subj '/CN=EMPRESA DEMONSTRACAO'"
                           " && openssl pkcs12 -export -inkey chave.pem -in cert.pem -out DEMO.pfx"
                           " -passout file:DEMO.senha",
                       tmp);
        ASSERT_EQ(o.status, 0) << o.texto;
        sinfes = achaSemCaixa(empresa, "SINFES.dbf");
    }

    // A municipal service that knows nothing yet: a new sandbox in a new
    // folder, and the municipalities pointed at it.
    void novaPrefeitura() {
        sandbox.reset();
        sandbox = std::make_unique<Sandbox>(tmp / ("sandbox" + std::to_string(++prefeituras)));
        ASSERT_EQ(sandbox->base.rfind("http://127.0.0.1:", 0), 0u) << sandbox->base;
        ASSERT_EQ(sandbox->controle(R"({"status_queries": 0})"), 200);

        const fs::path endpoints = tmp / "endpoints.ini";
        const std::string b = sandbox->base;
        std::ofstream(endpoints) << "[3126109]\npadrao = WEBISS\nproducao = " << b
                                 << "/webiss/NfseServices.svc\nhomologacao = " << b
                                 << "/webiss/NfseServices.svc\n[3104205]\npadrao = WEBISS\nproducao = " << b
                                 << "/webiss/NfseServices.svc\nhomologacao = " << b
                                 << "/webiss/NfseServices.svc\n[4115200]\npadrao = ISSE\nproducao = " << b
                                 << "/isse/v2.01\nhomologacao = " << b
                                 << "/isse/v2.01\n[3170206]\npadrao = DSF\nsiafi = 5403\nproducao = " << b
                                 << "/dsf/WsNFe2/LoteRps.jws\nhomologacao = " << b << "/dsf/WsNFe2/LoteRps.jws\n"
                                 << "[PORTAL]\nwebiss_producao = " << b << "\nisse_producao = " << b
                                 << "\nisse_homologacao = " << b << "\nudigital_producao = " << b
                                 << "\nudigital_homologacao = " << b << "\n";
        ::setenv("RIVAZAZA_ENDPOINTS", endpoints.c_str(), 1);
    }

    void TearDown() override {
        sandbox.reset();
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }

    Saida programa(const std::string& acao, const std::string& registro, const std::string& entrada = "") {
        return roda(aspas(RZ_PROGRAMA) + " '\\RIVA\\FIRMA001' " + acao + " " + registro, tmp, entrada);
    }

    Linha linha(const std::string& registro) {
        for (auto& l : linhasDe(sinfes, tmp))
            if (l["NO_REG"] == registro) return l;
        ADD_FAILURE() << "NO_REG " << registro << " não está em SINFES";
        return {};
    }

    std::string pendente() {
        for (auto& l : linhasDe(sinfes, tmp))
            if (l["PROTOCOLO"].empty() && num(l["NO_NFES"]) == 0 && l["NF_CAN"] != "S") return l["NO_REG"];
        return {};
    }

    void tabelaIntegra() {
        Saida c = roda(aspas(RZ_DBF) + " check " + aspas(sinfes), tmp);
        EXPECT_EQ(c.status, 0) << c.texto;
    }

    std::string eventos() {
        const fs::path rps = achaSemCaixa(empresa, "RPSxml");
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        return le(achaSemCaixa(achaSemCaixa(rps, "LogCan"), "NFSeArq" + std::to_string(tm.tm_year + 1900) + ".log"));
    }

    std::vector<std::string> pendentes() {
        std::vector<std::string> r;
        for (auto& l : linhasDe(sinfes, tmp))
            if (l["PROTOCOLO"].empty() && num(l["NO_NFES"]) == 0 && l["NF_CAN"] != "S") r.push_back(l["NO_REG"]);
        return r;
    }

    // An invoice the generator marked authorised (the sandbox never issued it).
    std::string autorizada() {
        for (auto& l : linhasDe(sinfes, tmp))
            if (l["MENSAGEM"] == "AUTORIZADA" && num(l["NO_NFES"]) > 0 && l["NF_CAN"] != "S") return l["NO_REG"];
        return {};
    }

    fs::path rpsxml(const std::string& nome) { return achaSemCaixa(achaSemCaixa(empresa, "RPSxml"), nome); }

    // xmllint's verdict on a file: empty when it is well formed.
    std::string malFormado(const fs::path& arquivo) {
        Saida x = roda("xmllint --noout " + aspas(arquivo.string()), tmp);
        return x.status == 0 ? std::string() : x.texto + " (" + arquivo.string() + ")";
    }

    bool modelo(const char* m) const { return std::string(GetParam().modelo) == m; }

    fs::path tmp, empresa, sinfes;
    std::unique_ptr<Sandbox> sandbox;
    int prefeituras = 0;
};

TEST_P(FluxoTest, NotaPendenteEnviadaAutorizadaEGravada) {
    const std::string reg = pendente();
    ASSERT_FALSE(reg.empty()) << "a empresa de demonstração não tem nota pendente";

    Saida s = programa("7", reg);
    Linha l = linha(reg);
    EXPECT_EQ(l["MENSAGEM"], "AUTORIZADA") << s.texto;
    EXPECT_GT(num(l["NO_NFES"]), 0) << s.texto;
    EXPECT_FALSE(l["CHAVE_NFES"].empty());
    EXPECT_FALSE(l["PROTOCOLO"].empty());
    EXPECT_NE(l["NF_CAN"], "S");
    if (std::string(GetParam().modelo) == "ISSE") {
        // ISSe keeps the protocol in LOTE as well
        EXPECT_EQ(num(l["LOTE"]), num(l["PROTOCOLO"]));
    }
    tabelaIntegra();
    const std::string log = eventos();
    EXPECT_NE(log.find("RPS = "), std::string::npos) << log;
    EXPECT_NE(log.find("NFSe = " + l["NO_NFES"]), std::string::npos) << log;

    if (std::string(GetParam().modelo) != "WEBISS") return;
    // Then cancelled: the confirmation form, code 1 (error in issue).
    Saida c = programa("3", reg, "S\n1\nEmitida com erro\nS\n");
    Linha d = linha(reg);
    EXPECT_EQ(d["MENSAGEM"], "AUT. E CANCELADA") << c.texto;
    EXPECT_EQ(d["NF_CAN"], "S") << c.texto;
    tabelaIntegra();
}

// The portal in a terminal: action 15 prints the portal's address and opens
// nothing; action 16 (WebISS) fetches the NFS-e PDF with the headless browser
// and files it in RPSxml\PDF under the NFS-e number, then finds it there.
TEST_P(FluxoTest, NFSeNoPortalPeloTerminal) {
    // The company and its invoices work in production (WebISS shows no
    // portal in homologation): CFG_NFESV of DADOSSIS and STATUS of SINFES
    // written in place (neither is a key of an index).
    for (const auto& [tabela, campo] : {std::pair<std::string, std::string>{"DADOSSIS.dbf", "CFG_NFESV"}, {"SINFES.dbf", "STATUS"}}) {
        Saida prod = roda("/usr/bin/python3 -c " +
                              aspas("import sys\n"
                                    "f = open(sys.argv[1], 'r+b'); h = f.read(32)\n"
                                    "n = int.from_bytes(h[4:8], 'little'); cab = int.from_bytes(h[8:10], 'little')\n"
                                    "tam = int.from_bytes(h[10:12], 'little'); pos = 1\n"
                                    "while True:\n"
                                    "    d = f.read(32)\n"
                                    "    if d[0] == 13: break\n"
                                    "    if d[:11].rstrip(b'\\0') == sys.argv[2].encode(): alvo = pos\n"
                                    "    pos += d[16]\n"
                                    "for i in range(n):\n"
                                    "    f.seek(cab + i * tam + alvo); f.write(b'P')\n") +
                              " " + aspas(achaSemCaixa(empresa, tabela).string()) + " " + campo,
                          tmp);
        ASSERT_EQ(prod.status, 0) << prod.texto;
    }
    const std::string reg = pendente();
    ASSERT_FALSE(reg.empty());
    Saida e = programa("7", reg);
    ASSERT_EQ(e.status, 0) << e.texto;
    const std::string nfse = linha(reg)["NO_NFES"];

    Saida v = programa("15", reg);
    EXPECT_EQ(v.status, 0) << v.texto;
    const std::string b = sandbox->base;
    const std::string endereco =
        modelo("ISSE")       ? b + "//print/nfse/?numnfe=" + nfse + "&"
        : modelo("UDIGITAL") ? b + "/nfse/verificarAutenticidade.php?temPrestador=Tg=="
                             : b + (std::string(GetParam().municipio) == "3104205" ? "/arcosmg" : "/formigamg") +
                                   "/FormVerificarNFE.aspx?Login=ANONIMO&idRec=verificarnfse&tipo=";
    EXPECT_NE(v.texto.find(endereco), std::string::npos) << endereco << "\n" << v.texto;
    EXPECT_FALSE(fs::exists(rpsxml("PDF") / (nfse + ".PDF")));

#ifdef RZ_PORTAL
    if (!modelo("WEBISS")) return;  // action 16 runs as 8 (ISSE) or 2 (UDIGITAL)
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    Saida p = programa("16", reg);
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const fs::path pdf = rpsxml("PDF") / (nfse + ".PDF");
    EXPECT_EQ(p.status, 0) << p.texto;
    ASSERT_TRUE(fs::exists(pdf)) << p.texto;
    EXPECT_NE(p.texto.find(pdf.string()), std::string::npos) << p.texto;
    EXPECT_NE(le(pdf).find("Numero: " + nfse), std::string::npos);
    Saida de_novo = programa("16", reg);
    EXPECT_EQ(de_novo.status, 0) << de_novo.texto;
    EXPECT_NE(de_novo.texto.find(pdf.string()), std::string::npos) << de_novo.texto;
#endif
}

// Action 5 with a blank record, or "0", sends every pending invoice and
// records each one before it says so; the batch XML is well formed.
TEST_P(FluxoTest, LoteComTodasAsPendentesGravaCadaNota) {
    for (const char* registro : {"''", "0"}) {
        SCOPED_TRACE(registro);
        TearDown();
        SetUp();
        const auto antes = pendentes();
        ASSERT_EQ(antes.size(), 3u);
        Saida s = programa("5", registro);
        EXPECT_EQ(s.status, 0) << s.texto;
        EXPECT_NE(s.texto.find("Lote enviado com sucesso"), std::string::npos) << s.texto;
        std::string lote;
        for (const auto& reg : antes) {
            Linha l = linha(reg);
            EXPECT_EQ(l["MENSAGEM"], "EM PROCESSAMENTO") << reg << "\n" << s.texto;
            EXPECT_FALSE(l["PROTOCOLO"].empty()) << reg;
            EXPECT_GT(num(l["LOTE"]), 0) << reg;
            if (lote.empty()) lote = l["LOTE"];
            EXPECT_EQ(l["LOTE"], lote) << "um lote, um número";
        }
        tabelaIntegra();
        // Every XML file the program wrote is well formed in its encoding.
        for (const auto& e : fs::directory_iterator(achaSemCaixa(empresa, "RPSxml"))) {
            if (e.path().extension() == ".XML" || e.path().extension() == ".xml") {
                EXPECT_EQ(malFormado(e.path()), "");
            }
        }

        // Then followed to authorisation, invoice by invoice.
        Saida f = programa("2", antes[0]);
        EXPECT_EQ(f.status, 0) << f.texto;
        EXPECT_EQ(linha(antes[0])["MENSAGEM"], "AUTORIZADA") << f.texto;
    }
}

// A limit counts invoices, never item rows: "5 2" sends the first two
// pending invoices whole.
TEST_P(FluxoTest, LimiteDoLoteContaRps) {
    const auto antes = pendentes();
    ASSERT_EQ(antes.size(), 3u);
    Saida s = programa("5", "2");
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_EQ(linha(antes[0])["MENSAGEM"], "EM PROCESSAMENTO") << s.texto;
    EXPECT_EQ(linha(antes[1])["MENSAGEM"], "EM PROCESSAMENTO") << s.texto;
    EXPECT_TRUE(linha(antes[2])["PROTOCOLO"].empty());
    // Both followed to authorisation: the service received every item (its
    // totals check refuses an RPS whose items do not add up).
    for (int i : {0, 1}) {
        Saida f = programa("2", antes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(f.status, 0) << f.texto;
    }
    tabelaIntegra();
}

// A cancellation keeps the protocol; following the invoice again leaves it
// cancelled, never "processed with errors".
TEST_P(FluxoTest, CancelamentoMantemProtocoloESeguimentoNaoMarcaErro) {
    const std::string reg = pendente();
    ASSERT_EQ(programa("7", reg).status, 0);
    const Linha autorizada = linha(reg);
    ASSERT_EQ(autorizada.at("MENSAGEM"), "AUTORIZADA");

    Saida c = programa("3", reg, "S\n1\nEmitida com erro\n");
    EXPECT_EQ(c.status, 0) << c.texto;
    Linha d = linha(reg);
    EXPECT_EQ(d["MENSAGEM"], "AUT. E CANCELADA") << c.texto;
    EXPECT_EQ(d["PROTOCOLO"], autorizada.at("PROTOCOLO"));
    EXPECT_EQ(d["LOTE"], autorizada.at("LOTE"));

    Saida s = programa("7", reg);
    Linha e = linha(reg);
    EXPECT_EQ(e["MENSAGEM"], "AUT. E CANCELADA") << s.texto;
    EXPECT_EQ(e["PROTOCOLO"], autorizada.at("PROTOCOLO"));
    EXPECT_EQ(e["NO_NFES"], autorizada.at("NO_NFES"));
    tabelaIntegra();
}

// A cancellation that cannot ask the operator (no standard input) cancels
// nothing and says so, with status 1.
TEST_P(FluxoTest, CancelamentoSemEntradaNaoCancela) {
    const std::string reg = pendente();
    ASSERT_EQ(programa("7", reg).status, 0);
    const Linha antes = linha(reg);
    Saida c = programa("3", reg, "");
    EXPECT_EQ(c.status, 1) << c.texto;
    EXPECT_NE(c.texto.find("não realizado"), std::string::npos) << c.texto;
    const Linha depois = linha(reg);
    EXPECT_EQ(depois.at("MENSAGEM"), "AUTORIZADA");
    EXPECT_NE(depois.at("NF_CAN"), "S");
    EXPECT_EQ(depois.at("PROTOCOLO"), antes.at("PROTOCOLO"));
}

// An authorised invoice the service does not know is never marked as a
// failed batch, and nothing of it changes.
TEST_P(FluxoTest, NotaAutorizadaNuncaMarcadaComoLoteComErro) {
    const std::string reg = autorizada();
    ASSERT_FALSE(reg.empty());
    const Linha antes = linha(reg);
    for (const char* acao : {"7", "9", "2"}) {
        Saida s = programa(acao, reg);
        EXPECT_EQ(s.status, 1) << acao << "\n" << s.texto;
        Linha l = linha(reg);
        for (const char* c : {"MENSAGEM", "PROTOCOLO", "LOTE", "NO_NFES", "CHAVE_NFES"})
            EXPECT_EQ(l[c], antes.at(c)) << acao << " " << c << "\n" << s.texto;
    }
    tabelaIntegra();
}

// A batch the service never received: actions 2, 7 and 9 alike show the
// service's message, end with status 1 and free the invoice with the old
// protocol in MENSAGEM; the next send takes a new batch number and files.
TEST_P(FluxoTest, LoteDesconhecidoDaPrefeitura) {
    for (const char* acao : {"2", "7", "9"}) {
        SCOPED_TRACE(acao);
        const std::string reg = pendente();
        ASSERT_FALSE(reg.empty());
        Saida e = programa("1", reg);
        ASSERT_EQ(e.status, 0) << e.texto;
        const Linha enviada = linha(reg);
        ASSERT_FALSE(enviada.at("PROTOCOLO").empty()) << e.texto;
        const std::string protocolo = enviada.at("PROTOCOLO");

        novaPrefeitura();
        Saida s = programa(acao, reg);
        EXPECT_EQ(s.status, 1) << s.texto;
        EXPECT_NE(s.texto.find("E R R O"), std::string::npos) << s.texto;
        // The service's own message: E86 / E4 (DSF: 086 / 004).
        EXPECT_TRUE(s.texto.find("E86") != std::string::npos || s.texto.find("E4 ") != std::string::npos ||
                    s.texto.find("086") != std::string::npos)
            << s.texto;
        Linha l = linha(reg);
        EXPECT_EQ(l["MENSAGEM"], "PROCESSADO COM ERRO : PROT" + protocolo) << s.texto;
        EXPECT_EQ(l["PROTOCOLO"], "");

        // Sent again: a batch number never used before.
        Saida r = programa("1", reg);
        EXPECT_EQ(r.status, 0) << r.texto;
        Linha n = linha(reg);
        EXPECT_EQ(n["MENSAGEM"], "EM PROCESSAMENTO") << r.texto;
        if (!modelo("ISSE")) {
            EXPECT_GT(num(n["LOTE"]), num(enviada.at("LOTE")));
        }
        ASSERT_EQ(programa("2", reg).status, 0);
        EXPECT_EQ(linha(reg)["MENSAGEM"], "AUTORIZADA");
    }
    tabelaIntegra();
}

// A batch processed with errors: the invoice is freed and sent again in a
// new batch, whose files never meet the old ones.
TEST_P(FluxoTest, ProcessadoComErroEReenviado) {
    const std::string reg = pendente();
    ASSERT_EQ(sandbox->controle(R"({"process_with_errors": true})"), 200);
    Saida s = programa("7", reg);
    EXPECT_EQ(s.status, 1) << s.texto;
    const Linha l = linha(reg);
    EXPECT_EQ(l.at("MENSAGEM").rfind("PROCESSADO COM ERRO : PROT", 0), 0u) << s.texto;
    EXPECT_EQ(l.at("PROTOCOLO"), "");

    Saida r = programa("7", reg);
    EXPECT_EQ(r.status, 0) << r.texto;
    EXPECT_EQ(r.texto.find("Permission denied"), std::string::npos) << r.texto;
    EXPECT_EQ(linha(reg)["MENSAGEM"], "AUTORIZADA") << r.texto;
    tabelaIntegra();
}

// Sent, reply lost: the service stored the batch but the answer never came.
// The invoice is marked; the next send asks the service first and records
// the NFS-e it already issued instead of sending the RPS again.
TEST_P(FluxoTest, RespostaPerdidaNaoBloqueiaARps) {
    const std::string reg = pendente();
    ASSERT_EQ(sandbox->controle(R"({"fault": "accept_then_drop", "fault_times": 1})"), 200);
    Saida s = programa("1", reg);
    EXPECT_EQ(s.status, 1) << s.texto;
    EXPECT_EQ(linha(reg)["MENSAGEM"].rfind("ENVIADO SEM RESPOSTA", 0), 0u) << s.texto;
    EXPECT_EQ(linha(reg)["PROTOCOLO"], "");

    Saida r = programa("1", reg);
    EXPECT_EQ(r.status, 0) << r.texto;
    Linha l = linha(reg);
    EXPECT_EQ(l["MENSAGEM"], "AUTORIZADA") << r.texto;
    EXPECT_GT(num(l["NO_NFES"]), 0);
    EXPECT_EQ(r.texto.find("E10"), std::string::npos) << r.texto;
    tabelaIntegra();
}

// The result file of a run, read by an independent JSON reader.
TEST_P(FluxoTest, ArquivoDeResultado) {
    const std::string reg = pendente();
    const fs::path json = tmp / "resultado.json";
    ::setenv("RIVAZAZA_RESULTADO", json.c_str(), 1);
    Saida s = programa("7", reg);
    ::unsetenv("RIVAZAZA_RESULTADO");
    ASSERT_EQ(s.status, 0) << s.texto;
    const Linha l = linha(reg);
    Saida py = roda("/usr/bin/python3 -c " +
                        aspas("import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                              "n=[x for x in d['notas'] if x['no_reg']==int(sys.argv[2])][0]; "
                              "print(d['acao'], d['registro'], d['status'], n['mensagem'], n['nfse'], "
                              "n['protocolo'], n['codigo_verificacao'], len(d['erros']))") +
                        " " + aspas(json.string()) + " " + reg,
                    tmp);
    ASSERT_EQ(py.status, 0) << py.texto << le(json);
    EXPECT_EQ(py.texto, "7 " + reg + " 0 AUTORIZADA " + l.at("NO_NFES") + " " + l.at("PROTOCOLO") + " " +
                            l.at("CHAVE_NFES") + " 0\n")
        << le(json);
}

// Exit statuses of runs that never reach a municipality, and the result
// file of a run the start-up handler ended.
TEST(Saidas, SemPrefeitura) {
    char modeloDir[] = "/tmp/rz-e2e-saidas.XXXXXX";
    ASSERT_NE(::mkdtemp(modeloDir), nullptr);
    const fs::path tmp = modeloDir;
    const fs::path empresa = tmp / "RIVA" / "FIRMA001";
    fs::create_directories(empresa);
    ::setenv("RIVAZAZA_DRIVE", tmp.c_str(), 1);
    ::setenv("RIVAZAZA_INTERFACE", "terminal", 1);
    ::setenv("RIVAZAZA_ESPERA_MS_MAX", "0", 1);
    ASSERT_EQ(roda(aspas(RZ_EMPRESA_DEMO) + " " + aspas(empresa) + " --notas 2", tmp).status, 0);

    struct Caso {
        std::string argumentos;
        int status;
        std::string ambiente = "";  // variables set for that run
    };
    for (const Caso& c : std::vector<Caso>{{"'?' 0 0", 0},
                                           {"", 2},
                                           {"'\\RIVA\\FIRMA001' abc 1", 2},
                                           {"'\\RIVA\\FIRMA001' 0 0", 0},
                                           {"'\\RIVA\\FIRMA001' 50 1", 1},
                                           {"'\\RIVA\\FIRMA999' 2 1", 1},
                                           {"'\\RIVA\\FIRMA001' 4 1", 0},
                                           {"'\\RIVA\\FIRMA001' 1 ''", 1},
                                           // a native path, no drive: the shared tables above FIRMA001
                                           {aspas(empresa.string()) + " 0 0", 0, "env RIVAZAZA_DRIVE= "}}) {
        const fs::path json = tmp / "r.json";
        fs::remove(json);
        ::setenv("RIVAZAZA_RESULTADO", json.c_str(), 1);
        Saida s = roda(c.ambiente + aspas(RZ_PROGRAMA) + " " + c.argumentos, tmp);
        ::unsetenv("RIVAZAZA_RESULTADO");
        EXPECT_EQ(s.status, c.status) << c.argumentos << "\n" << s.texto;
        Saida py = roda("/usr/bin/python3 -c " +
                            aspas("import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                                  "print(d['status'], len(d['erros']) > 0)") +
                            " " + aspas(json.string()),
                        tmp);
        EXPECT_EQ(py.texto, std::to_string(c.status) + (c.status == 0 ? " False\n" : " True\n"))
            << c.argumentos << "\n" << le(json);
    }

    // A program whose component module is missing: the action list still
    // runs (it never needs it); an action stops at start-up naming the module.
    const fs::path copia = tmp / "sem-modulo" / "rivazaza";
    fs::create_directories(copia.parent_path());
    fs::copy_file(RZ_PROGRAMA, copia);
    if (fs::exists("/usr/lib/rivazaza/librivazaza-componente.so")) {
        GTEST_SKIP() << "RivaZAZa instalado nesta máquina: o módulo seria encontrado";
    }
    EXPECT_EQ(roda(aspas(copia.string()) + " '?' 0 0", tmp).status, 0);
    Saida semModulo = roda(aspas(copia.string()) + " '\\RIVA\\FIRMA001' 0 0", tmp);
    EXPECT_EQ(semModulo.status, 1) << semModulo.texto;
    EXPECT_NE(semModulo.texto.find("librivazaza-componente.so não encontrado"), std::string::npos)
        << semModulo.texto;
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

INSTANTIATE_TEST_SUITE_P(Modelos, FluxoTest,
                         ::testing::Values(Modelo{"WEBISS", "3126109"}, Modelo{"WEBISS", "3104205"},
                                           Modelo{"ISSE", "4115200"}, Modelo{"UDIGITAL", "3170206"}),
                         [](const auto& i) { return std::string(i.param.modelo) + "_" + i.param.municipio; });


// The operator forms through the terminal, as a scripted ERP drives them.
class FormulariosTest : public FluxoTest {};

// Action 4: the listing, the keys read from standard input and nothing
// else, the proxy password never in the clear; a bad value changes nothing.
TEST_P(FormulariosTest, ConfiguracaoPeloTerminal) {
    Saida v = programa("4", "0");
    ASSERT_EQ(v.status, 0) << v.texto;
    EXPECT_NE(v.texto.find("MODELO=WebISS\n"), std::string::npos) << v.texto;
    const fs::path ini = achaSemCaixa(empresa, "nfseConfig.ini");
    const std::string antes = le(ini);

    Saida s = programa("4", "0", "VIS_LAYOUT=D\nSENHA=s3gr3do\n");
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_NE(s.texto.find("Alterações realizadas com sucesso."), std::string::npos) << s.texto;
    const std::string depois = le(ini);
    EXPECT_NE(depois.find("VIS_LAYOUT=D\r\n"), std::string::npos) << depois;
    EXPECT_EQ(depois.find("s3gr3do"), std::string::npos) << depois;
    EXPECT_EQ(depois.find("MODELO=WebISS"), std::string::npos) << "a key not given stays as it was";
    EXPECT_NE(antes.find("MODELO=WEBISS"), std::string::npos);

    Saida r = programa("4", "0", "MODELO=XYZ\n");
    EXPECT_EQ(r.status, 1) << r.texto;
    EXPECT_EQ(le(ini), depois);
    EXPECT_EQ(programa("4", "0", "VIS_LAYOUT=R\n").texto.find("s3gr3do"), std::string::npos);
}

// Action 11 follows every pending batch; action 14 queries the invoices of
// a range by their RPS.
TEST_P(FormulariosTest, ConsultaEmLoteEPorRps) {
    const auto p = pendentes();
    ASSERT_EQ(p.size(), 3u);
    ASSERT_EQ(programa("1", p[0]).status, 0);
    ASSERT_EQ(programa("1", p[1]).status, 0);
    Saida s = programa("11", "0");
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_NE(s.texto.find("autorizado com sucesso !"), std::string::npos) << s.texto;
    for (int i : {0, 1}) {
        const Linha l = linha(p[static_cast<std::size_t>(i)]);
        EXPECT_EQ(l.at("MENSAGEM"), "AUTORIZADA") << s.texto;
        EXPECT_GT(num(l.at("NO_NFES")), 0);
    }
    tabelaIntegra();

    // The range of the first one's date: queried by RPS, its NFS-e recorded again.
    const std::string data = linha(p[0]).at("DATA_NF");  // yyyy-mm-dd or yyyymmdd as dumped
    const std::string d = data.size() == 10 ? data.substr(8, 2) + "/" + data.substr(5, 2) + "/" + data.substr(0, 4)
                                             : data.substr(6, 2) + "/" + data.substr(4, 2) + "/" + data.substr(0, 4);
    Saida q = programa("14", "0", d + "\n" + d + "\n");
    EXPECT_NE(q.texto.find("Consultando em NFSe pela RPS.\n" + linha(p[0]).at("NO_RPS") + "-"), std::string::npos)
        << q.texto;
    EXPECT_EQ(linha(p[0]).at("MENSAGEM"), "AUTORIZADA") << q.texto;

    Saida e = programa("14", "0", "31/03/2026\n01/03/2026\n");
    EXPECT_EQ(e.status, 1) << e.texto;
    EXPECT_NE(e.texto.find("Data final menor que data inicial."), std::string::npos) << e.texto;
}

INSTANTIATE_TEST_SUITE_P(Webiss, FormulariosTest, ::testing::Values(Modelo{"WEBISS", "3126109"}),
                         [](const auto& i) { return std::string(i.param.modelo) + "_" + i.param.municipio; });


// ---- the national NFS-e ------------------------------------------------------

// A company of model NACIONAL in a municipality outside the municipal list,
// the sandbox's national service over HTTPS with mutual TLS (a test CA
// issued its certificate and the company's A1), and the program trusting
// that CA. SINFES is read back with dbfread, a reader independent of ours.
class NacionalTest : public ::testing::Test {
protected:
    void SetUp() override {
        char modeloDir[] = "/tmp/rz-e2e-nac.XXXXXX";
        ASSERT_NE(::mkdtemp(modeloDir), nullptr);
        tmp = modeloDir;
        empresa = tmp / "RIVA" / "FIRMA001";
        certs = tmp / "certificados";
        fs::create_directories(empresa);
        fs::create_directories(certs);
        ambienteDoPrograma(tmp, certs);
        ::setenv("RIVAZAZA_CA_BUNDLE", (tmp / "ca.pem").c_str(), 1);

        // The CA, the sandbox's certificate, the company's A1 (DEMO.pfx) and
        // one no CA of the service issued (OUTRA.pfx), same password.
        Saida o = roda("umask 077 && cd " + aspas(tmp.string()) +
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                           " -subj '/CN=AC de teste'"
                           " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
                           " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=127.0.0.1'"
                           " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                           " -extfile san.ext -out srv.pem"
                           " && openssl req -newkey rsa:2048 -nodes -keyout demo.key -out demo.csr"
                           " -subj '/CN=EMPRESA DEMONSTRACAO'"
                           " && openssl x509 -req -in demo.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                           " -out demo.pem"
                           " && openssl req -x509 -newkey rsa:2048 -nodes -keyout outra.key -out outra.pem -days 2"
                           " -subj '/CN=OUTRA'"
                           " && openssl rand -hex 16 > certificados/DEMO.senha"
                           " && openssl pkcs12 -export -inkey demo.key -in demo.pem -out certificados/DEMO.pfx"
                           " -passout file:certificados/DEMO.senha"
                           " && openssl pkcs12 -export -inkey outra.key -in outra.pem -out OUTRA.pfx"
                           " -passout file:certificados/DEMO.senha",
                       tmp);
        ASSERT_EQ(o.status, 0) << o.texto;
        sandbox = std::make_unique<Sandbox>(
            tmp / "sandbox", std::vector<std::string>{"--tls", (tmp / "srv.pem").string(), (tmp / "srv.key").string(),
                                                      "--tls-ca", (tmp / "ca.pem").string()});
        ASSERT_EQ(sandbox->base.rfind("https://127.0.0.1:", 0), 0u) << sandbox->base;
        const fs::path endpoints = tmp / "endpoints.ini";
        const std::string& b = sandbox->base;
        std::ofstream(endpoints) << "[NACIONAL]\nproducao = " << b << "\nhomologacao = " << b
                                 << "\ndanfse_producao = " << b << "\ndanfse_homologacao = " << b << "\n";
        ::setenv("RIVAZAZA_ENDPOINTS", endpoints.c_str(), 1);

        Saida g = roda(aspas(RZ_EMPRESA_DEMO) + " " + aspas(empresa) +
                           " --notas 8 --pendentes 5 --modelo NACIONAL --municipio 3106200 --certificado DEMO",
                       tmp);
        ASSERT_EQ(g.status, 0) << g.texto;
        sinfes = achaSemCaixa(empresa, "SINFES.dbf");
    }

    void TearDown() override {
        sandbox.reset();
        ::unsetenv("RIVAZAZA_CA_BUNDLE");
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }

    Saida programa(const std::string& acao, const std::string& registro, const std::string& entrada = "") {
        return roda(aspas(RZ_PROGRAMA) + " '\\RIVA\\FIRMA001' " + acao + " " + registro, tmp, entrada);
    }

    // The live rows of SINFES as dbfread reads them.
    std::vector<Linha> linhas() {
        Saida s = roda("/usr/bin/python3 -c " +
                           aspas("import csv, sys\n"
                                 "from dbfread import DBF\n"
                                 "t = DBF(sys.argv[1], encoding='cp1252')\n"
                                 "w = csv.writer(sys.stdout, lineterminator='\\n')\n"
                                 "w.writerow(t.field_names)\n"
                                 "for r in t:\n"
                                 "    w.writerow(['' if v is None else v for v in r.values()])\n") +
                           " " + aspas(sinfes.string()),
                       tmp);
        EXPECT_EQ(s.status, 0) << s.texto;
        auto t = csv(s.texto);
        std::vector<Linha> r;
        for (std::size_t i = 1; i < t.size(); ++i) {
            Linha l;
            for (std::size_t j = 0; j < t[0].size() && j < t[i].size(); ++j) l[t[0][j]] = apara(t[i][j]);
            r.push_back(l);
        }
        return r;
    }
    Linha linha(const std::string& registro) {
        for (auto& l : linhas())
            if (l["NO_REG"] == registro) return l;
        ADD_FAILURE() << "NO_REG " << registro << " não está em SINFES";
        return {};
    }
    // The pending invoices in RPS order.
    std::vector<std::string> pendentes() {
        std::vector<std::pair<double, std::string>> p;
        for (auto& l : linhas())
            if (l["PROTOCOLO"].empty() && num(l["NO_NFES"]) == 0 && l["NF_CAN"] != "S")
                p.emplace_back(num(l["NO_RPS"]), l["NO_REG"]);
        std::sort(p.begin(), p.end());
        std::vector<std::string> r;
        for (auto& [n, reg] : p) r.push_back(reg);
        return r;
    }

    // The bytes of SINFES and its index.
    std::string tabelas() { return le(sinfes) + le(achaSemCaixa(empresa, "SINFES.cdx")); }

    // POST to the sandbox's control API over TLS with the company's certificate.
    int controle(const std::string& json) {
        Saida s = roda("/usr/bin/python3 -c " +
                           aspas("import ssl, sys, urllib.request\n"
                                 "c = ssl.create_default_context(cafile=sys.argv[2])\n"
                                 "c.load_cert_chain(sys.argv[3], sys.argv[4])\n"
                                 "r = urllib.request.Request(sys.argv[1] + '/_sandbox' + sys.argv[6], "
                                 "data=sys.argv[5].encode(), headers={'Content-Type': 'application/json'}, "
                                 "method='POST')\n"
                                 "print(urllib.request.urlopen(r, timeout=10, context=c).status)\n") +
                           " " + aspas(sandbox->base) + " " + aspas((tmp / "ca.pem").string()) + " " +
                           aspas((tmp / "demo.pem").string()) + " " + aspas((tmp / "demo.key").string()) + " " +
                           aspas(json) + " " + (json.empty() ? "/reset" : "''"),
                       tmp);
        return std::atoi(s.texto.c_str());
    }

    // Writes `valor` (right-aligned, numeric field) into `campo` of the
    // invoice NO_REG `registro`, in place: the field is in no index.
    void altera(const std::string& registro, const std::string& campo, const std::string& valor) {
        Saida s = roda("/usr/bin/python3 -c " +
                           aspas("import sys\n"
                                 "f = open(sys.argv[1], 'r+b'); h = f.read(32)\n"
                                 "n = int.from_bytes(h[4:8], 'little'); cab = int.from_bytes(h[8:10], 'little')\n"
                                 "tam = int.from_bytes(h[10:12], 'little'); pos = 1; campos = {}\n"
                                 "while True:\n"
                                 "    d = f.read(32)\n"
                                 "    if d[0] == 13: break\n"
                                 "    campos[d[:11].rstrip(b'\\0').decode()] = (pos, d[16]); pos += d[16]\n"
                                 "pr, lr = campos['NO_REG']; pc, lc = campos[sys.argv[2]]\n"
                                 "for i in range(n):\n"
                                 "    f.seek(cab + i * tam); r = f.read(tam)\n"
                                 "    if r[0:1] != b'*' and r[pr:pr + lr].strip() == sys.argv[3].encode():\n"
                                 "        f.seek(cab + i * tam + pc); f.write(sys.argv[4].rjust(lc).encode())\n") +
                           " " + aspas(sinfes.string()) + " " + campo + " " + registro + " " + aspas(valor),
                       tmp);
        ASSERT_EQ(s.status, 0) << s.texto;
    }

    fs::path rpsxml(const std::string& nome) { return achaSemCaixa(achaSemCaixa(empresa, "RPSxml"), nome); }

    fs::path tmp, empresa, certs, sinfes;
    std::unique_ptr<Sandbox> sandbox;
};

// Action 7 issues the NFS-e and records it; 8 queries it by its key; 16
// brings the DANFSe from the service; 3 cancels it (after refusing a
// justification too short) and the query then reads it cancelled.
TEST_F(NacionalTest, EmiteConsultaDanfseECancela) {
    const std::string reg = pendentes().at(0);
    Saida e = programa("7", reg);
    EXPECT_EQ(e.status, 0) << e.texto;
    EXPECT_NE(e.texto.find("A U T O R I Z A D A"), std::string::npos) << e.texto;
    Linha l = linha(reg);
    EXPECT_EQ(l["MENSAGEM"], "AUTORIZADA") << e.texto;
    EXPECT_GT(num(l["NO_NFES"]), 0);
    EXPECT_FALSE(l["DATA_AUT"].empty());
    EXPECT_EQ(l["HORA_AUT"].size(), 8u);
    // The 50-digit key: 30 digits in PROTOCOLO, 20 in CHAVE_NFES, the
    // municipality of issue first.
    const std::string chave = l["PROTOCOLO"] + l["CHAVE_NFES"];
    EXPECT_EQ(l["PROTOCOLO"].size(), 30u);
    EXPECT_EQ(l["CHAVE_NFES"].size(), 20u);
    EXPECT_EQ(chave.rfind("3106200", 0), 0u) << chave;
    EXPECT_NE(e.texto.find(chave), std::string::npos) << e.texto;
    const std::string nfse = std::to_string(static_cast<long long>(num(l["NO_NFES"])));
    // The print after the send is the DANFSe made here from the NFS-e XML
    // (where the renderer is built); it is set aside so that 16 fetches the
    // service's own.
    if (fs::exists(fs::path(RZ_PROGRAMA).parent_path() / "rivazaza-relatorio")) {
        const fs::path impresso = rpsxml("PDF") / (nfse + ".PDF");
        EXPECT_EQ(le(impresso).rfind("%PDF-", 0), 0u) << e.texto;
        fs::remove(impresso);
    }

    // The signed DPS (root DPS) and the NFS-e kept in RPSxml.
    std::string dps;
    for (const auto& f : fs::directory_iterator(achaSemCaixa(empresa, "RPSxml")))
        if (f.path().filename().string().rfind("DPS", 0) == 0) dps = f.path().string();
    ASSERT_FALSE(dps.empty());
    Saida raiz = roda("xmllint --xpath 'local-name(/*)' " + aspas(dps), tmp);
    EXPECT_EQ(apara(raiz.texto.substr(0, raiz.texto.find('\n'))), "DPS") << raiz.texto;
    EXPECT_NE(le(rpsxml("NFSe-" + nfse + ".XML")).find("NFS" + chave), std::string::npos);
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const std::string log =
        le(achaSemCaixa(rpsxml("LogCan"), "NFSeArq" + std::to_string(tm.tm_year + 1900) + ".log"));
    EXPECT_NE(log.find("NFSe = " + nfse), std::string::npos) << log;

    Saida c = programa("8", reg);
    EXPECT_EQ(c.status, 0) << c.texto;
    EXPECT_EQ(linha(reg)["MENSAGEM"], "AUTORIZADA") << c.texto;

    Saida p = programa("16", reg);
    EXPECT_EQ(p.status, 0) << p.texto;
    EXPECT_EQ(le(rpsxml("PDF") / (nfse + ".PDF")).rfind("%PDF-", 0), 0u) << p.texto;

    const std::string antes = tabelas();
    Saida curta = programa("3", reg, "S\n1\ncurta\n");
    EXPECT_NE(curta.texto.find("15 a 255"), std::string::npos) << curta.texto;
    EXPECT_EQ(tabelas(), antes) << "a justificativa curta não cancela nada";

    Saida x = programa("3", reg, "S\n1\nServiço faturado com valor errado\n");
    EXPECT_EQ(x.status, 0) << x.texto;
    Linha d = linha(reg);
    EXPECT_EQ(d["MENSAGEM"], "AUT. E CANCELADA") << x.texto;
    EXPECT_EQ(d["NF_CAN"], "S");
    EXPECT_EQ(d["PROTOCOLO"] + d["CHAVE_NFES"], chave);
    // The DANFSe filed before the cancellation is kept under a numbered
    // name; the next 16 brings the cancelled one.
    EXPECT_EQ(le(rpsxml("PDF") / (nfse + "_1.PDF")).rfind("%PDF-", 0), 0u) << x.texto;
    EXPECT_FALSE(fs::exists(rpsxml("PDF") / (nfse + ".PDF")));
    Saida y = programa("13", reg);
    EXPECT_EQ(linha(reg)["MENSAGEM"], "AUT. E CANCELADA") << y.texto;
    Saida p2 = programa("16", reg);
    EXPECT_EQ(p2.status, 0) << p2.texto;
    Saida texto = roda("pdftotext " + aspas((rpsxml("PDF") / (nfse + ".PDF")).string()) + " -", tmp);
    EXPECT_NE(texto.texto.find("CANCELADA"), std::string::npos) << texto.texto;
    // A second cancellation: the service already holds it cancelled.
    Saida z = programa("3", reg, "S\n1\nServiço faturado com valor errado\n");
    EXPECT_EQ(linha(reg)["NF_CAN"], "S") << z.texto;
}

// Action 5 sends the pending invoices one by one and stops at the first the
// DPS cannot carry: those before are recorded, that one and the rest stay
// pending, and the notice names each one's outcome.
TEST_F(NacionalTest, LoteParaNaPrimeiraRecusa) {
    const auto p = pendentes();
    ASSERT_EQ(p.size(), 5u);
    altera(p[2], "VRDEDU_NF", "99999999");
    Saida s = programa("5", "0");
    EXPECT_EQ(s.status, 1) << s.texto;
    EXPECT_EQ(linha(p[0])["MENSAGEM"], "AUTORIZADA") << s.texto;
    EXPECT_EQ(linha(p[1])["MENSAGEM"], "AUTORIZADA") << s.texto;
    for (std::size_t i = 2; i < p.size(); ++i) {
        Linha l = linha(p[i]);
        EXPECT_TRUE(l["PROTOCOLO"].empty()) << p[i];
        EXPECT_EQ(num(l["NO_NFES"]), 0) << p[i];
    }
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_NE(s.texto.find("RPS " + linha(p[i])["NO_RPS"] + "-1: "), std::string::npos) << p[i] << s.texto;
    EXPECT_NE(s.texto.find("deduções"), std::string::npos) << s.texto;
    EXPECT_NE(s.texto.find("o envio parou"), std::string::npos) << s.texto;

    // The data corrected, the rest of the batch goes.
    altera(p[2], "VRDEDU_NF", "0");
    Saida r = programa("5", "0");
    EXPECT_EQ(r.status, 0) << r.texto;
    for (const auto& reg : p) EXPECT_EQ(linha(reg)["MENSAGEM"], "AUTORIZADA") << reg << r.texto;
}

// Each refusal of the exchange is a notice saying what to do, and leaves
// SINFES and its index byte for byte as they were.
TEST_F(NacionalTest, RecusasDeixamSinfesComoEstava) {
    const std::string reg = pendentes().at(0);
    struct Caso {
        const char* nome;
        const char* falha;  // the sandbox's fault ("" none)
        bool outroCertificado;
        const char* aviso;
    };
    for (const Caso& c : {Caso{"http429", R"({"fault":"http429","fault_operation":"nfse"})", false, "Aguarde"},
                          Caso{"http500", R"({"fault":"http500","fault_operation":"nfse"})", false, "tente de novo"},
                          Caso{"http503", R"({"fault":"http503","fault_operation":"nfse"})", false, "tente de novo"},
                          Caso{"certificado de outra AC", "", true, "não aceitou o certificado"}}) {
        SCOPED_TRACE(c.nome);
        if (*c.falha) {
            ASSERT_EQ(controle(c.falha), 200);
        }
        if (c.outroCertificado) fs::copy_file(tmp / "OUTRA.pfx", certs / "DEMO.pfx", fs::copy_options::overwrite_existing);
        const std::string antes = tabelas();
        Saida s = programa("7", reg);
        EXPECT_EQ(s.status, 1) << s.texto;
        EXPECT_NE(s.texto.find("E R R O"), std::string::npos) << s.texto;
        EXPECT_NE(s.texto.find(c.aviso), std::string::npos) << s.texto;
        EXPECT_EQ(tabelas(), antes);
        if (*c.falha) {
            ASSERT_EQ(controle(""), 200);
        }
    }
}

// A send whose reply was lost: the service issued the NFS-e, SINFES never
// heard of it. Sent again, the service knows the DPS and the program records
// the NFS-e it already issued instead of failing.
TEST_F(NacionalTest, ReenvioAposRespostaPerdidaGravaANotaJaEmitida) {
    const std::string reg = pendentes().at(0);
    const fs::path cdx = achaSemCaixa(empresa, "SINFES.cdx");
    fs::copy_file(sinfes, tmp / "sinfes.antes");
    fs::copy_file(cdx, tmp / "cdx.antes");
    ASSERT_EQ(programa("7", reg).status, 0);
    const Linha primeira = linha(reg);
    ASSERT_EQ(primeira.at("MENSAGEM"), "AUTORIZADA");
    fs::copy_file(tmp / "sinfes.antes", sinfes, fs::copy_options::overwrite_existing);
    fs::copy_file(tmp / "cdx.antes", cdx, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(linha(reg)["PROTOCOLO"].empty());

    Saida s = programa("7", reg);
    EXPECT_EQ(s.status, 0) << s.texto;
    EXPECT_NE(s.texto.find("já emitida"), std::string::npos) << s.texto;
    const Linha l = linha(reg);
    EXPECT_EQ(l.at("MENSAGEM"), "AUTORIZADA");
    EXPECT_EQ(l.at("NO_NFES"), primeira.at("NO_NFES"));
    EXPECT_EQ(l.at("PROTOCOLO") + l.at("CHAVE_NFES"), primeira.at("PROTOCOLO") + primeira.at("CHAVE_NFES"));
}

}  // namespace
