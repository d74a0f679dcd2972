/*
 * Generates a reproducible demo company as a set of xBase tables: shared reference tables (postal
 * codes, CNAE) in the parent directory, the company's own master tables, invoice headers and items
 * in several copies, instalments, receivables and deductions, plus an nfseConfig.ini. gera
 * validates the options, derives the company CNPJ, draws the batch numbers and the customer
 * register, then writes each table by streaming rows through criaTabela or tabelaDeLista. The row
 * callbacks rebuild each invoice on demand with Gerador::nota, whose random stream depends only on
 * the seed and the record number, so one invoice has identical data in every table without being
 * kept in memory. Gerador's lotes, cadastro, clientes and period fields must be filled before the
 * first nota call.
 */
#include "tools/empresa_demo/empresa_demo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/dataset.h"
#include "data/xbase/xbase.h"
#include "nfse/municipios.h"

namespace fs = std::filesystem;

namespace rivazaza::empresa_demo {

using dados::Data;
using dados::Valor;
using xbase::FieldSpec;

namespace {

// ------------------------------------------------------------ randomness

// splitmix64: the same invoice gets the same data in every table.
struct Aleatorio {
    // Generator state, advanced by the 64-bit golden-ratio constant on every draw, so two
    // generators with the same seed give the same sequence.
    std::uint64_t s;
    explicit Aleatorio(std::uint64_t semente) : s(semente) {}
    std::uint64_t proximo() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 <= n < limite
    std::uint64_t ate(std::uint64_t limite) { return limite ? proximo() % limite : 0; }
    // True when a draw in 0..99 falls below porCento: chance(45) holds for 45 of the 100 residues,
    // chance(0) never holds and chance(100) always does.
    bool chance(int porCento) { return ate(100) < static_cast<std::uint64_t>(porCento); }
    // Picks one array element with ate(N). This consumes one draw, like every other helper here.
    template <class T, std::size_t N>
    const T& um(const std::array<T, N>& a) { return a[ate(N)]; }
    // Each digit is an independent draw, and leading zeros are kept, so the result always has
    // exactly n characters.
    std::string digitos(int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += static_cast<char>('0' + ate(10));
        return r;
    }
};

double centavos(double v) { return std::round(v * 100.0) / 100.0; }

// ------------------------------------------------------------ dates

long long diasDesdeEpoca(int a, int m, int d) {
    // Civil date to days since 1970-01-01. Years are shifted to start in March so a leap day falls
    // at the end, which is why January and February count in the previous year.
    a -= m <= 2;
    // Floor division into 400-year eras, also for negative years: a = -1 gives era -1, not 0.
    const long long era = (a >= 0 ? a : a - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(a - era * 400);
    // Day of the year counted from March 1: March gives 0, January (m + 9 = 10) gives (1530 + 2) /
    // 5 = 306.
    const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifting by 719468 makes 1970-01-01 day 0. For 2024-01-02 the result is 19724 (54 years with
    // 13 leap days, plus one).
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of diasDesdeEpoca: 0 gives 1970-01-01 and 19724 gives 2024-01-02.
Data dataDeDias(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Year within the era, obtained by removing the leap days that fall every 4, 100 and 400 years
    // before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next civil year in the March-based count, hence y + (m <=
    // 2).
    return Data{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// ------------------------------------------------------------ reference data

struct Municipio {
    const char* ibge;
    const char* siafi;
    const char* nome;
    const char* uf;
    // Inclusive range. SICEP gets one row per prefix in it, and criaCliente draws a customer's
    // postal code from it.
    int cepDe, cepAte;  // five-digit postal code prefixes
};

// gera accepts only an op.municipio equal to one of these ibge codes and uses the match as the
// company's own town.
const std::array<Municipio, 10> municipios = {{
    {"3170206", "5403", "UBERLÂNDIA", "MG", 38400, 38414},
    {"3126109", "4469", "FORMIGA", "MG", 35570, 35571},
    {"3104205", "4083", "ARAXÁ", "MG", 38180, 38184},
    {"4115200", "7691", "MARINGÁ", "PR", 87010, 87119},
    {"3170107", "5401", "UBERABA", "MG", 38010, 38082},
    {"3106200", "4123", "BELO HORIZONTE", "MG", 30110, 31999},
    {"3550308", "7107", "SÃO PAULO", "SP", 1001, 5999},
    {"3543402", "6969", "RIBEIRÃO PRETO", "SP", 14010, 14099},
    {"5208707", "9373", "GOIÂNIA", "GO", 74003, 74999},
    {"3304557", "6001", "RIO DE JANEIRO", "RJ", 20010, 23799},
}};

struct Cnae {
    const char* codigo;
    const char* descricao;
};
// Written to the shared TBCNAE table when it is not there yet.
const std::array<Cnae, 10> cnaes = {{
    {"6201501", "Desenvolvimento de programas de computador sob encomenda"},
    {"6204000", "Consultoria em tecnologia da informação"},
    {"6209100", "Suporte técnico, manutenção e outros serviços em tecnologia da informação"},
    {"6311900", "Tratamento de dados, provedores de serviços de aplicação e hospedagem na internet"},
    {"6920601", "Atividades de contabilidade"},
    {"7112000", "Serviços de engenharia"},
    {"4120400", "Construção de edifícios"},
    {"8599604", "Treinamento em desenvolvimento profissional e gerencial"},
    {"3314710", "Manutenção e reparação de máquinas e equipamentos para uso geral"},
    {"8121400", "Limpeza em prédios e em domicílios"},
}};

struct ItemServico {
    const char* codigo;
    const char* descricao;
    const char* unidade;
    const char* cnae;
    const char* lst;       // LC 116 list code, four digits
    double preco;
    double aliqIss;
    bool obra;             // construction: deductions apply
};
// aliqIss is a percentage. Items with obra set make nota apply the 40% deduction and 11% INSS;
// price is the list price that nota varies by ±10%.
const std::array<ItemServico, 10> itensServico = {{
    {"SRV001", "ANÁLISE E DESENVOLVIMENTO DE SISTEMAS", "HR", "6201501", "0101", 180.00, 2.0, false},
    {"SRV002", "LICENCIAMENTO OU CESSÃO DE DIREITO DE USO DE PROGRAMAS", "MES", "6202300", "0105", 450.00, 2.0, false},
    {"SRV003", "SUPORTE TÉCNICO EM INFORMÁTICA", "HR", "6209100", "0107", 120.00, 3.0, false},
    {"SRV004", "PROCESSAMENTO E ARMAZENAMENTO DE DADOS", "MES", "6311900", "0103", 890.00, 2.0, false},
    {"SRV005", "EXECUÇÃO DE OBRAS DE CONSTRUÇÃO CIVIL", "UN", "4120400", "0702", 15000.00, 3.0, true},
    {"SRV006", "MANUTENÇÃO E CONSERTO DE MÁQUINAS E EQUIPAMENTOS", "UN", "3314710", "1401", 650.00, 5.0, false},
    {"SRV007", "INSTRUÇÃO, TREINAMENTO E AVALIAÇÃO DE CONHECIMENTOS", "HR", "8599604", "0802", 95.00, 2.0, false},
    {"SRV008", "ASSESSORIA OU CONSULTORIA DE QUALQUER NATUREZA", "HR", "7020400", "1701", 250.00, 5.0, false},
    {"SRV009", "CONTABILIDADE, AUDITORIA E TÉCNICOS CONTÁBEIS", "MES", "6920601", "1719", 1200.00, 3.0, false},
    {"SRV010", "LIMPEZA, MANUTENÇÃO E CONSERVAÇÃO DE IMÓVEIS", "MES", "8121400", "0710", 2800.00, 3.0, false},
}};

struct CondicaoPagamento {
    const char* codigo;
    const char* nome;
    int parcelas;
    int prazo;  // days between instalments (0: cash)
};
// nota selects one of these by index ci. parcelas times prazo gives the due-date spread; code 003,
// for example, falls due at 30, 60 and 90 days.
const std::array<CondicaoPagamento, 5> condicoes = {{
    {"001", "A VISTA", 1, 0},
    {"002", "30 DIAS", 1, 30},
    {"003", "30/60/90 DIAS", 3, 30},
    {"004", "2X (30/60)", 2, 30},
    {"007", "7 PARCELAS MENSAIS", 7, 30},
}};

// Name parts drawn by criaCliente. A person's name is one first name plus two surnames; a
// company's name is a surname, a line of business and a suffix.
const std::array<const char*, 24> prenomes = {
    "JOSÉ", "MARIA", "JOÃO", "ANA", "ANTÔNIO", "FRANCISCA", "CARLOS", "PAULO", "ADRIANA", "LUCAS",
    "JULIANA", "MÁRCIA", "FERNANDO", "PATRÍCIA", "RAFAEL", "ALINE", "MARCOS", "SÔNIA", "LUÍS", "CONCEIÇÃO",
    "GABRIEL", "LETÍCIA", "RODRIGO", "CLÁUDIA"};
const std::array<const char*, 24> sobrenomes = {
    "SILVA", "SANTOS", "OLIVEIRA", "SOUZA", "RODRIGUES", "FERREIRA", "ALVES", "PEREIRA", "LIMA", "GOMES",
    "RIBEIRO", "CARVALHO", "ARAÚJO", "MARTINS", "ROCHA", "BARBOSA", "CASTRO", "MENDES", "FARIA", "CUNHA",
    "ASSUNÇÃO", "BRANDÃO", "GUIMARÃES", "PAIVA"};
const std::array<const char*, 12> ramos = {
    "COMÉRCIO DE ALIMENTOS", "TRANSPORTES", "CONSTRUTORA", "AUTO PEÇAS", "FARMÁCIA", "SUPERMERCADO",
    "INDÚSTRIA METALÚRGICA", "CLÍNICA MÉDICA", "ESCRITÓRIO CONTÁBIL", "AGROPECUÁRIA", "MATERIAIS ELÉTRICOS",
    "DISTRIBUIDORA"};
const std::array<const char*, 4> sufixos = {"LTDA", "LTDA ME", "EIRELI", "S/A"};
const std::array<const char*, 6> tiposLogradouro = {"RUA", "AVENIDA", "TRAVESSA", "ALAMEDA", "PRAÇA", "RODOVIA"};
const std::array<const char*, 14> logradouros = {
    "SANTOS DUMONT", "JOÃO PINHEIRO", "FLORIANO PEIXOTO", "DAS ACÁCIAS", "GETÚLIO VARGAS", "RONDON PACHECO",
    "AFONSO PENA", "BRASIL", "TIRADENTES", "CESÁRIO ALVIM", "DOS EXPEDICIONÁRIOS", "NICOMEDES ALVES DOS SANTOS",
    "SETE DE SETEMBRO", "OLEGÁRIO MACIEL"};
const std::array<const char*, 10> bairros = {
    "CENTRO", "SANTA MÔNICA", "JARDIM KARAÍBA", "TIBERY", "OSVALDO REZENDE", "SARAIVA", "UMUARAMA",
    "MARTINS", "FUNDINHO", "LAGOINHA"};

// ------------------------------------------------------------ takers

struct Cliente {
    // Text exactly as written to CLIENTES. A person has cpf and no cgc or registrations; a company
    // has cgc, insEst and insMun and no cpf.
    std::string codigo, nome, cpf, cgc, insMun, insEst, endereco, nro, complemento, tpBai, bairro, cidade, uf,
        cep, email, fone, retIss;
    // 0 for most customers; in 20% of them 1 or 2.
    long long codObs = 0;
};

// Replaces accented capitals byte-wise as UTF-8 substrings, so "JOSÉ" becomes "JOSE". Lower-case
// accents are left untouched, which is why callers upper-case names first.
std::string semAcento(std::string s) {
    static const std::pair<const char*, const char*> trocas[] = {
        {"Á", "A"}, {"Â", "A"}, {"Ã", "A"}, {"À", "A"}, {"É", "E"}, {"Ê", "E"}, {"Í", "I"}, {"Ó", "O"},
        {"Ô", "O"}, {"Õ", "O"}, {"Ú", "U"}, {"Ç", "C"}};
    for (const auto& [de, para] : trocas) {
        std::size_t p;
        while ((p = s.find(de)) != std::string::npos) s.replace(p, std::string(de).size(), para);
    }
    return s;
}

// ASCII-only: UTF-8 continuation bytes lie outside 'A'..'Z' and stay as they are. For that reason
// e-mail local parts go through semAcento first.
std::string minusculas(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Formats a postal code: cep(38400, 5) gives "38400-005"; prefix 1001 gives "01001-…".
std::string cep(int prefixo, int sufixo) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d-%03d", prefixo, sufixo);
    return b;
}

Cliente criaCliente(std::uint64_t n, std::uint64_t semente, const Municipio& local) {
    // Each customer has its own stream, mixing the seed with n times an odd constant. A customer's
    // data therefore does not depend on how many customers exist.
    Aleatorio r(semente ^ (n * 0xD1B54A32D192ED03ull));
    Cliente c;
    char cod[16];
    std::snprintf(cod, sizeof cod, "%06llu", static_cast<unsigned long long>(n));
    c.codigo = cod;
    // Customer 1 is always a person and customer 2 always a company, because nota's fixed test
    // records point at them; the rest are persons 45% of the time.
    bool pessoa = n == 1 ? true : n == 2 ? false : r.chance(45);
    // Three quarters of customers live in the company's town; the rest draw from the whole list,
    // which may also return the local town.
    const Municipio& m = r.chance(75) ? local : r.um(municipios);
    if (pessoa) {
        const std::string prenome = r.um(prenomes);
        c.nome = prenome + " " + r.um(sobrenomes) + " " + r.um(sobrenomes);
        // Nine random digits plus the two check digits make an 11-digit CPF.
        c.cpf = cpfComDigitos(r.digitos(9));
        c.email = minusculas(semAcento(prenome)) + "." + std::to_string(n) + "@exemplo.com.br";
    } else {
        c.nome = std::string(r.um(sobrenomes)) + " " + r.um(ramos) + " " + r.um(sufixos);
        // Eight random digits, branch 0001 and two check digits make a 14-digit CNPJ.
        c.cgc = cnpjComDigitos(r.digitos(8) + "0001");
        c.insEst = r.digitos(13);
        c.insMun = r.digitos(7);
        // As typed in the business application, upper case at times.
        c.email = (r.chance(30) ? "FINANCEIRO" : "financeiro") + std::string("@cliente") + std::to_string(n) +
                  ".exemplo.com.br";
        // Only companies draw ISS retention. Persons fall back to "N" further down, and customer 2
        // is forced to "S".
        c.retIss = r.chance(20) ? "S" : "N";
    }
    if (n == 1) {
        c.endereco = "RUA SANTOS DUMONT";
    } else if (n == 2) {
        c.endereco = "AVENIDA RONDON PACHECO";
        c.retIss = "S";
    } else {
        c.endereco = std::string(r.um(tiposLogradouro)) + " " + r.um(logradouros);
    }
    c.nro = std::to_string(1 + r.ate(3000));
    c.complemento = r.chance(25) ? "SALA " + std::to_string(1 + r.ate(40)) : "";
    c.tpBai = "BAIRRO";
    c.bairro = r.um(bairros);
    c.cidade = m.nome;
    c.uf = m.uf;
    // The prefix offset is drawn in 0..cepAte-cepDe, so both range ends can occur. For Uberlândia
    // that is 38400..38414; the suffix is 0..999.
    c.cep = cep(m.cepDe + static_cast<int>(r.ate(static_cast<std::uint64_t>(m.cepAte - m.cepDe + 1))),
                static_cast<int>(r.ate(1000)));
    char fone[24];
    std::snprintf(fone, sizeof fone, "(34) 3%03d-%04d", static_cast<int>(r.ate(1000)), static_cast<int>(r.ate(10000)));
    c.fone = fone;
    if (c.retIss.empty()) c.retIss = "N";
    // Drawn last, so adding a field before this line would change codObs for every customer.
    c.codObs = r.chance(20) ? static_cast<long long>(1 + r.ate(2)) : 0;
    return c;
}

// ------------------------------------------------------------ invoices

struct Item {
    std::string codigo, complemento, tributacao, operacao;
    // total is qtde × valor rounded to cents. desconto is 5% of total on about 10% of items, and
    // descPro is 2% on about 5%; descPro enters no invoice total.
    double qtde = 0, valor = 0, total = 0, desconto = 0, descPro = 0;
    // INSS is set only on obra items, IRRF and CSLL only on items priced 1000 or more; all three
    // add to the withheld amount in nota.
    double aliqInss = 0, vlInss = 0, aliqIrrf = 0, vlIrrf = 0, aliqCsll = 0, vlCsll = 0;
    std::string pos;
};

struct Nota {
    // 1-based record number: it seeds nota's stream, indexes lotes (noReg - 1) and doubles as RPS
    // and NFS-e number.
    long long noReg = 0;
    // 1-based index into Gerador::cadastro.
    std::uint64_t cliente = 0;
    Data data;
    std::string hora, cpg, obs, trib, oper;
    int parcelas = 1, prazo = 0;
    std::vector<Item> itens;
    // vrDesc and retOutras are never set by nota and stay 0; they exist only to fill their header
    // columns.
    double vrServico = 0, vrTotal = 0, vrLiquido = 0, basecal = 0, vrDesc = 0, vrDescI = 0, vrDedu = 0,
           retOutras = 0, pis = 0, cofins = 0, aliqIss = 0, vrIss = 0;
    bool deducao = false;
    // NFS-e state
    long long lote = 0, nfse = 0;
    bool cancelada = false;
};

struct Gerador {
    // The caller's options, except that cnpj holds the validated or seed-derived 14-digit CNPJ.
    Opcoes op;
    std::uint64_t clientes = 0;
    // Invoices 1..enviadas count as sent and carry a batch and NFS-e number; later ones are
    // pending.
    std::uint64_t enviadas = 0;
    // diaInicial is counted in days since 1970-01-01, and diasPeriodo is the span of days the
    // invoice dates cover.
    long long diaInicial = 0;
    long long diasPeriodo = 0;
    // Batch number per invoice, 0 for pending ones; gera fills it in record order.
    std::vector<std::uint32_t> lotes;  // per invoice (index noReg - 1)
    const Municipio* local = nullptr;
    std::vector<Cliente> cadastro;

    // Rebuilds invoice noReg as a pure function of the seed, noReg and the Gerador fields, so
    // every table can call it again. Draws happen in a fixed order: inserting or moving a draw
    // changes every later value of every invoice.
    Nota nota(long long noReg) const {
        Aleatorio r(op.semente ^ (static_cast<std::uint64_t>(noReg) * 0x9E3779B97F4A7C15ull) ^ 0x5bd1e995u);
        Nota n;
        n.noReg = noReg;
        const long long nn = static_cast<long long>(op.notas);
        // Dates grow linearly with the record number, using integer division. With 1000 invoices
        // over 1073 days, invoice 2 is dated day 1 after the start and invoice 1000 day 1071.
        n.data = dataDeDias(diaInicial + (noReg - 1) * diasPeriodo / std::max(nn, 1LL));
        char hora[8];
        // Time of day from 08:00 to 17:59.
        std::snprintf(hora, sizeof hora, "%02d:%02d", 8 + static_cast<int>(r.ate(10)), static_cast<int>(r.ate(60)));
        n.hora = hora;
        n.cliente = 1 + r.ate(clientes);
        // payment terms: 40% cash, 25% 30 days, 15% 3x, 15% 2x, 5% 7x
        auto p = r.ate(100);
        // Maps p in 0..99 to a condition: below 40 cash, 40..64 thirty days, 65..79 three
        // instalments, 80..94 two, and 95..99 seven. For example, p = 70 gives index 2.
        std::size_t ci = p < 40 ? 0 : p < 65 ? 1 : p < 80 ? 2 : p < 95 ? 3 : 4;
        int nitens = 1 + static_cast<int>(r.ate(5));
        std::size_t itemBase = r.ate(itensServico.size());
        bool zeroSegundo = false, soZero = false;
        n.trib = r.chance(90) ? "T" : "";
        n.oper = r.chance(90) ? "A" : "";
        // The fixed test records override choices only after their draws were taken. The stream
        // stays at the same position as for any other invoice.
        if (noReg == regTresItens) {
            n.cliente = 1, ci = 4, nitens = 3, itemBase = 0;
        } else if (noReg == regItemZerado) {
            nitens = 3, zeroSegundo = true, itemBase = 2;
        } else if (noReg == regSoItemZerado) {
            nitens = 1, soZero = true, itemBase = 6;
        } else if (noReg == regTomadorCnpj) {
            // Customer 2, the company customer with ISS retention forced on, gets three
            // instalments and two items starting at the construction service.
            n.cliente = std::min<std::uint64_t>(2, clientes), ci = 2, nitens = 2, itemBase = 4;
        }
        // The national service-code table leaves 07.02 to the installation
        // (several national codes fit it): the national company sells the
        // next service instead.
        if (op.modelo == "NACIONAL" && std::string_view(itensServico[itemBase].lst) == "0702")
            itemBase = (itemBase + 1) % itensServico.size();
        n.cpg = condicoes[ci].codigo;
        n.parcelas = condicoes[ci].parcelas;
        n.prazo = condicoes[ci].prazo;
        for (int k = 0; k < nitens; ++k) {
            // A national DPS carries one service code: every item of the
            // invoice is of the same service.
            const std::size_t passo = op.modelo == "NACIONAL" ? 0 : 3;
            const auto& is = itensServico[(itemBase + static_cast<std::size_t>(k) * passo) % itensServico.size()];
            Item it;
            char pos[8];
            std::snprintf(pos, sizeof pos, "%03d", k + 1);
            it.pos = pos;
            it.codigo = is.codigo;
            it.tributacao = r.chance(95) ? "S" : "";
            it.operacao = "A";
            // Hourly items take 1..40 hours, others 1..3 units.
            it.qtde = std::string(is.unidade) == "HR" ? static_cast<double>(1 + r.ate(40)) : static_cast<double>(1 + r.ate(3));
            // Unit price from 90% to 110% of list price in 1% steps: ate(21) yields 0..20. SRV001
            // (180.00), for example, ranges over 162.00..198.00.
            it.valor = centavos(is.preco * (0.9 + static_cast<double>(r.ate(21)) / 100.0));
            // Forced-zero items still consumed their price draw above, keeping later draws
            // aligned.
            if ((zeroSegundo && k == 1) || soZero) it.valor = 0;
            it.total = centavos(it.qtde * it.valor);
            if (r.chance(10)) it.desconto = centavos(it.total * 0.05);
            if (r.chance(5)) it.descPro = centavos(it.total * 0.02);
            it.complemento = r.chance(30) ? "REF. CONTRATO " + std::to_string(100 + r.ate(900)) + "/2026|ATENDIMENTO NO LOCAL" : "";
            if (is.obra) {
                n.deducao = true;
                it.aliqInss = 11.0;
                it.vlInss = centavos(it.total * 0.11);
            }
            // Only list prices of 1000 or more (SRV005, SRV009, SRV010) qualify. Half of those
            // items carry IRRF at 1.5% and CSLL at 1%.
            if (is.preco >= 1000 && r.chance(50)) {
                it.aliqIrrf = 1.5;
                it.vlIrrf = centavos(it.total * 0.015);
                it.aliqCsll = 1.0;
                it.vlCsll = centavos(it.total * 0.01);
            }
            n.vrServico += it.total;
            n.vrDescI += it.desconto;
            // The invoice ISS rate is the highest rate among its items.
            n.aliqIss = std::max(n.aliqIss, is.aliqIss);
            n.itens.push_back(std::move(it));
        }
        n.vrServico = centavos(n.vrServico);
        n.vrDescI = centavos(n.vrDescI);
        n.vrTotal = n.vrServico;
        if (n.deducao) n.vrDedu = centavos(n.vrServico * 0.4);
        // Example: obra services of 15000.00 give a deduction of 6000.00 and, with no discount, a
        // base of 9000.00. At 3% that is ISS 270.00.
        n.basecal = centavos(n.vrServico - n.vrDedu - n.vrDescI);
        n.vrIss = centavos(n.basecal * n.aliqIss / 100.0);
        const Cliente& c = cadastro[n.cliente - 1];
        // PIS at 0.65% and COFINS at 3% are withheld only for company customers with a total above
        // 215.05. A total of 1000.00 withholds 6.50 and 30.00.
        if (!c.cgc.empty() && c.cpf.empty() && n.vrTotal > 215.05) {
            n.pis = centavos(n.vrTotal * 0.0065);
            n.cofins = centavos(n.vrTotal * 0.03);
        }
        // ISS counts as withheld only when the customer's RET_ISS is S.
        double retido = n.pis + n.cofins + (c.retIss == "S" ? n.vrIss : 0.0);
        for (const auto& it : n.itens) retido += it.vlInss + it.vlIrrf + it.vlCsll;
        // Example: total 1000.00, no discount, PIS 6.50, COFINS 30.00 and retained ISS 20.00 give
        // a net value of 943.50.
        n.vrLiquido = centavos(n.vrTotal - n.vrDescI - retido);
        if (noReg == regTomadorCnpj)
            n.obs = "SERVIÇO PRESTADO CONFORME CONTRATO 45/2026|RETENÇÃO DE ISS NA FONTE";
        else if (r.chance(20))
            n.obs = "PAGAMENTO VIA BOLETO BANCÁRIO|DÚVIDAS: FINANCEIRO@EXEMPLO.COM.BR";
        // NFS-e state
        if (static_cast<std::uint64_t>(noReg) <= enviadas) {
            n.lote = lotes[static_cast<std::size_t>(noReg - 1)];
            n.nfse = noReg;
            n.cancelada = noReg > 4 && noReg % 197 == 0;
        }
        return n;
    }

    std::vector<double> valoresParcelas(const Nota& n) const {
        std::vector<double> v;
        // All instalments but the last are truncated to cents, and the last takes the remainder so
        // the parts sum to vrLiquido. For 100.00 in three parts that gives 33.33, 33.33 and 33.34.
        double parte = std::floor(n.vrLiquido / n.parcelas * 100.0) / 100.0;
        double soma = 0;
        for (int k = 0; k < n.parcelas; ++k) {
            double x = k + 1 == n.parcelas ? centavos(n.vrLiquido - soma) : parte;
            soma += x;
            v.push_back(x);
        }
        return v;
    }
};

// "2026", then the batch in six digits, then noReg × 7919 modulo 10^8 in eight. Batch 3 with
// record 5 gives "202600000300039595".
std::string protocolo(const Nota& n) {
    char b[32];
    std::snprintf(b, sizeof b, "2026%06lld%08lld", n.lote, n.noReg * 7919 % 100000000);
    return b;
}

// Nine characters from a 32-symbol alphabet, seeded only by noReg. The value is the same for every
// seed.
std::string chave(const Nota& n) {
    static const char* alfa = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    Aleatorio r(static_cast<std::uint64_t>(n.noReg) * 31337u);
    std::string s;
    for (int i = 0; i < 9; ++i) s += alfa[r.ate(32)];
    return s;
}

// The 50-digit access key of an invoice the national model issued:
// municipality, generating environment 2, CNPJ (kind 2), NFS-e number (13),
// year and month, a numeric code (9) and the modulo-11 digit (weights 2 to 9
// from the right; a remainder of 0 or 1 gives 0).
std::string chaveNacional(const std::string& municipio, const std::string& cnpj, const Nota& n) {
    // With a 7-digit municipality and 14-digit CNPJ, the base is 7 + 1 + 1 + 14 + 13 + 2 + 2 + 9 =
    // 49 digits, and the check digit makes 50.
    char b[64];
    std::snprintf(b, sizeof b, "%s22%s%013lld%02d%02d%09lld", municipio.c_str(), cnpj.c_str(), n.nfse,
                  n.data.ano % 100, n.data.mes % 100, n.noReg * 7919 % 1000000000);
    const std::string s = b;
    int soma = 0, peso = 2;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        soma += (*it - '0') * peso;
        // Weights cycle 2, 3, …, 9, 2, … starting from the rightmost digit.
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int r = soma % 11;
    // A sum of 100 leaves remainder 1 and gives digit 0; a sum of 103 leaves 4 and gives 7.
    return s + std::to_string(r < 2 ? 0 : 11 - r);
}

// ------------------------------------------------------------ tables

template <class Ctx>
struct Coluna {
    // Field layout of one column; the vector order of Coluna entries is the field order of the
    // table.
    FieldSpec campo;
    // Computes the column's value for the current row from the context that proximo just advanced.
    std::function<Valor(const Ctx&)> valor;
};

Valor num(double d) { return Valor(d); }
Valor inteiro(long long i) { return Valor(static_cast<std::int64_t>(i)); }

// A new table nobody else uses yet: no flush after every write (the
// files are complete when the generator ends).
void semSync(xbase::Table& t) {
    xbase::WaitPolicy w;
    w.sync = false;
    t.setWaitPolicy(w);
}

// Creates a Visual FoxPro table and streams rows into it. ctx starts value-initialised, so
// counters begin at 0; each call to proximo advances it and returns false after the last row. Each
// row is then rebuilt, one value per column in column order.
template <class Ctx>
xbase::Table criaTabela(const fs::path& arquivo, const std::vector<Coluna<Ctx>>& colunas,
                        const std::function<bool(Ctx&)>& proximo) {
    std::vector<FieldSpec> campos;
    for (const auto& c : colunas) campos.push_back(c.campo);
    auto t = xbase::Table::create(arquivo, campos, xbase::Version::VisualFoxPro, 0x03);
    semSync(t);
    Ctx ctx{};
    t.appendRows([&](xbase::Row& linha) {
        if (!proximo(ctx)) return false;
        linha.clear();
        linha.reserve(colunas.size());
        for (const auto& c : colunas) linha.push_back(c.valor(ctx));
        return true;
    });
    return t;
}

// Header columns shared by SINFES, SINFSERV and SIPDETA.
struct CtxNota {
    long long i = 0;
    Nota n;
};

// The header columns, with the RPS and NFS-e columns appended after the others when nfse is set.
// The lambdas hold g by reference, so g must outlive every use of the returned vector.
std::vector<Coluna<CtxNota>> colunasCabecalho(const Gerador& g, bool nfse) {
    std::vector<Coluna<CtxNota>> c = {
        {{"NO_REG", 'N', 10, 0}, [](const CtxNota& x) { return inteiro(x.n.noReg); }},
        {{"CODCLI_NF", 'C', 6, 0}, [&g](const CtxNota& x) { return Valor(g.cadastro[x.n.cliente - 1].codigo); }},
        {{"NATOPER_NF", 'C', 3, 0}, [](const CtxNota&) { return Valor("001"); }},
        {{"COD_CPG", 'C', 3, 0}, [](const CtxNota& x) { return Valor(x.n.cpg); }},
        {{"DATA_NF", 'D', 8, 0}, [](const CtxNota& x) { return Valor(x.n.data); }},
        {{"HORA", 'C', 5, 0}, [](const CtxNota& x) { return Valor(x.n.hora); }},
        {{"NF_CAN", 'C', 1, 0}, [](const CtxNota& x) { return Valor(x.n.cancelada ? "S" : ""); }},
        {{"OBS", 'C', 80, 0}, [](const CtxNota& x) { return Valor(x.n.obs); }},
        {{"VR_SERVICO", 'N', 14, 2}, [](const CtxNota& x) { return num(x.n.vrServico); }},
        {{"VRTOTAL_NF", 'N', 14, 2}, [](const CtxNota& x) { return num(x.n.vrTotal); }},
        {{"VR_LIQUIDO", 'N', 14, 2}, [](const CtxNota& x) { return num(x.n.vrLiquido); }},
        {{"BASECAL_NF", 'N', 14, 2}, [](const CtxNota& x) { return num(x.n.basecal); }},
        {{"VR_DESC", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.vrDesc); }},
        {{"VR_DESC_I", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.vrDescI); }},
        {{"VRDEDU_NF", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.vrDedu); }},
        {{"RET_OUTRAS", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.retOutras); }},
        {{"PIS_RET", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.pis); }},
        {{"COFINS_RET", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.cofins); }},
        {{"ALIQ_ISS", 'N', 6, 2}, [](const CtxNota& x) { return num(x.n.aliqIss); }},
        {{"VRISS_NF", 'N', 12, 2}, [](const CtxNota& x) { return num(x.n.vrIss); }},
        {{"TRIB_NFS", 'C', 1, 0}, [](const CtxNota& x) { return Valor(x.n.trib); }},
        {{"OPER_NFS", 'C', 1, 0}, [](const CtxNota& x) { return Valor(x.n.oper); }},
        {{"TIPORPS", 'C', 1, 0}, [](const CtxNota&) { return Valor("1"); }},
        {{"TIPO_REC", 'C', 1, 0}, [](const CtxNota&) { return Valor("A"); }},
        {{"CEI_OBRA", 'C', 15, 0},
         [](const CtxNota& x) { return Valor(x.n.deducao ? "5100" + std::to_string(100000 + x.n.noReg % 900000) + "70" : ""); }},
        {{"ART_OBRA", 'C', 15, 0},
         [](const CtxNota& x) { return Valor(x.n.deducao ? "1420260" + std::to_string(10000 + x.n.noReg % 90000) : ""); }},
        {{"COD_MUN", 'C', 7, 0}, [&g](const CtxNota&) { return Valor(g.op.municipio); }},
        {{"COD_DEM", 'N', 3, 0}, [](const CtxNota&) { return inteiro(1); }},
        {{"MOT_CAN", 'C', 30, 0}, [](const CtxNota& x) { return Valor(x.n.cancelada ? "ERRO NA EMISSÃO" : ""); }},
        {{"DAD_COMPL", 'C', 40, 0}, [](const CtxNota&) { return Valor(""); }},
    };
    if (nfse) {
        std::vector<Coluna<CtxNota>> e = {
            {{"NO_RPS", 'N', 10, 0}, [](const CtxNota& x) { return inteiro(x.n.noReg); }},
            // The national DPS takes numeric series only.
            {{"SERIE_RPS", 'C', 5, 0}, [&g](const CtxNota&) { return Valor(g.op.modelo == "NACIONAL" ? "1" : "A"); }},
            {{"DT_RPS", 'D', 8, 0}, [](const CtxNota& x) { return Valor(x.n.data); }},
            {{"LOTE", 'N', 10, 0}, [](const CtxNota& x) { return inteiro(x.n.lote); }},
            // The national model keeps its access key over PROTOCOLO (30) and
            // CHAVE_NFES (20), and only for an issued NFS-e.
            {{"PROTOCOLO", 'C', 30, 0},
             [&g](const CtxNota& x) {
                 // The national model splits its 50-digit key: the first 30 digits go in
                 // PROTOCOLO, the last 20 in CHAVE_NFES, only for an issued invoice. Other models
                 // fill both whenever a batch is set.
                 if (g.op.modelo == "NACIONAL")
                     return Valor(x.n.nfse ? chaveNacional(g.op.municipio, g.op.cnpj, x.n).substr(0, 30) : "");
                 return Valor(x.n.lote ? protocolo(x.n) : "");
             }},
            {{"NO_NFES", 'N', 15, 0}, [](const CtxNota& x) { return inteiro(x.n.nfse); }},
            {{"CHAVE_NFES", 'C', 20, 0},
             [&g](const CtxNota& x) {
                 if (g.op.modelo == "NACIONAL")
                     return Valor(x.n.nfse ? chaveNacional(g.op.municipio, g.op.cnpj, x.n).substr(30) : "");
                 return Valor(x.n.lote ? chave(x.n) : "");
             }},
            {{"DATA_AUT", 'D', 8, 0}, [](const CtxNota& x) { return x.n.lote ? Valor(x.n.data) : Valor(); }},
            {{"HORA_AUT", 'C', 8, 0},
             [](const CtxNota& x) { return Valor(x.n.lote ? x.n.hora.substr(0, 3) + "5" + x.n.hora.substr(4) + ":12" : ""); }},
            {{"MENSAGEM", 'C', 60, 0},
             [](const CtxNota& x) {
                 // Blank for a pending invoice, and the cancelled text for a sent one that was
                 // cancelled.
                 return Valor(!x.n.lote ? "" : x.n.cancelada ? "AUT. E CANCELADA" : "AUTORIZADA");
             }},
            {{"STATUS", 'C', 1, 0}, [](const CtxNota&) { return Valor("H"); }},
        };
        // Appended after the shared columns, so the NFS-e fields are last in SINFES.
        for (auto& x : e) c.push_back(std::move(x));
    }
    return c;
}

struct CtxItem {
    long long i = 0;
    std::size_t k = 0;
    Nota n;
    // Valid only after the first advance: porItem always loads an invoice first, and every invoice
    // has at least one item.
    const Item& item() const { return n.itens[k]; }
};

std::vector<Coluna<CtxItem>> colunasItens() {
    return {
        {{"NO_REG", 'N', 10, 0}, [](const CtxItem& x) { return inteiro(x.n.noReg); }},
        {{"POS_DOC", 'C', 3, 0}, [](const CtxItem& x) { return Valor(x.item().pos); }},
        {{"CODIGO_NFP", 'C', 10, 0}, [](const CtxItem& x) { return Valor(x.item().codigo); }},
        {{"COMPL", 'C', 120, 0}, [](const CtxItem& x) { return Valor(x.item().complemento); }},
        {{"TRIBUTACAO", 'C', 1, 0}, [](const CtxItem& x) { return Valor(x.item().tributacao); }},
        {{"OPERACAO", 'C', 2, 0}, [](const CtxItem& x) { return Valor(x.item().operacao); }},
        {{"QTDE", 'N', 12, 3}, [](const CtxItem& x) { return num(x.item().qtde); }},
        {{"VALOR", 'N', 14, 4}, [](const CtxItem& x) { return num(x.item().valor); }},
        {{"VR_TOTAL", 'N', 14, 2}, [](const CtxItem& x) { return num(x.item().total); }},
        {{"VRDESCONTO", 'N', 12, 2}, [](const CtxItem& x) { return num(x.item().desconto); }},
        {{"VRDES_PRO", 'N', 12, 2}, [](const CtxItem& x) { return num(x.item().descPro); }},
        {{"ALIQ_INSS", 'N', 6, 2}, [](const CtxItem& x) { return num(x.item().aliqInss); }},
        {{"VL_INSS", 'N', 12, 2}, [](const CtxItem& x) { return num(x.item().vlInss); }},
        {{"ALIQ_IRRF", 'N', 6, 2}, [](const CtxItem& x) { return num(x.item().aliqIrrf); }},
        {{"VL_IRRF", 'N', 12, 2}, [](const CtxItem& x) { return num(x.item().vlIrrf); }},
        {{"ALIQ_CSLL", 'N', 6, 2}, [](const CtxItem& x) { return num(x.item().aliqCsll); }},
        {{"VL_CSLL", 'N', 12, 2}, [](const CtxItem& x) { return num(x.item().vlCsll); }},
    };
}

// Walks the invoices 1..ultima, one row per invoice.
std::function<bool(CtxNota&)> porNota(const Gerador& g, long long ultima) {
    // Each call builds the next invoice from 1 upward and returns false after invoice ultima.
    // Ultima = 0 gives an empty table.
    return [&g, ultima](CtxNota& x) {
        if (x.i >= ultima) return false;
        ++x.i;
        x.n = g.nota(x.i);
        return true;
    };
}

// Walks the items of the invoices 1..ultima.
std::function<bool(CtxItem&)> porItem(const Gerador& g, long long ultima, std::uint64_t* conta) {
    return [&g, ultima, conta](CtxItem& x) {
        // The first call (i == 0) always loads invoice 1. Later calls step through the current
        // invoice's items, then load the next invoice at item 0.
        if (x.i > 0 && x.k + 1 < x.n.itens.size()) {
            ++x.k;
        } else {
            if (x.i >= ultima) return false;
            ++x.i;
            x.n = g.nota(x.i);
            x.k = 0;
        }
        // Counts every item row, so the counter ends at the number of live rows written to the
        // table.
        if (conta) ++*conta;
        return true;
    };
}

template <class T>
using Lista = std::vector<T>;

// A small table from a list of rows.
template <class Linha>
xbase::Table tabelaDeLista(const fs::path& arquivo, const std::vector<FieldSpec>& campos,
                           const Lista<Linha>& linhas, const std::function<xbase::Row(const Linha&)>& conv,
                           xbase::Version versao = xbase::Version::VisualFoxPro) {
    // Rows are written in list order, each replaced wholesale by conv's result; an empty list
    // gives a table with fields and no rows.
    auto t = xbase::Table::create(arquivo, campos, versao, 0x03);
    semSync(t);
    std::size_t i = 0;
    t.appendRows([&](xbase::Row& r) {
        if (i >= linhas.size()) return false;
        r = conv(linhas[i++]);
        return true;
    });
    return t;
}

void escreveConfig(const fs::path& dir, const Opcoes& op) {
    std::string m = op.modelo;
    std::string versao = "1.0";
    for (const auto& c : nfse::kModelosConfiguraveis)
        if (c.nome == m) versao = std::string(c.versaoWS);
    // CRLF line ends. VERSAO_WS comes from the matching configurable model, or stays "1.0" when
    // the model is not in that list.
    std::string txt = "[NFSE]\r\nFIRMA=" + dir.filename().string() + "\r\nNomeCertificado=" + op.certificado +
                      "\r\nMODELO=" + m + "\r\nVERSAO_WS=" + versao + "\r\nTRANS_SEQ=N\r\n";
    fs::path tmp = dir / "nfseConfig.ini.tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << txt;
        // Checked after the write, so a failed open or write throws before the rename and any
        // existing nfseConfig.ini is left as it was.
        if (!f) throw std::runtime_error("não foi possível gravar " + tmp.string());
    }
    // Written to a temporary name and renamed over the final one, so a reader sees either the old
    // file or the whole new one.
    fs::rename(tmp, dir / "nfseConfig.ini");
}

}  // namespace

// Each of the two passes weights the digits from size + 1 down to 2 and appends 0 when the
// remainder is below 2, else 11 minus it. Base "111444777" gives sums 162 and 204, so the result
// is "11144477735".
std::string cpfComDigitos(const std::string& base) {
    std::string s = base;
    for (int fase = 0; fase < 2; ++fase) {
        int soma = 0;
        int peso = static_cast<int>(s.size()) + 1;
        for (char c : s) soma += (c - '0') * peso--;
        int r = soma % 11;
        s += static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
    }
    return s;
}

// Expects a 12-digit base. The first pass uses the 12 weights of p1, the second the 13 weights of
// p2 over the base plus the first check digit, with the same remainder rule as CPF.
std::string cnpjComDigitos(const std::string& base) {
    static const int p1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static const int p2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    std::string s = base;
    for (int fase = 0; fase < 2; ++fase) {
        const int* p = fase == 0 ? p1 : p2;
        int soma = 0;
        for (std::size_t i = 0; i < s.size(); ++i) soma += (s[i] - '0') * p[i];
        int r = soma % 11;
        s += static_cast<char>('0' + (r < 2 ? 0 : 11 - r));
    }
    return s;
}

std::string cnpjDaSemente(std::uint64_t semente) {
    // an affine bijection of the residues mod 10^8 (the factor is prime to
    // 10), anchored so that the default seed keeps its historical CNPJ
    constexpr std::uint64_t kMod = 100000000, kFator = 7654321, kBase = 34567812;
    // Adding kMod before subtracting keeps the unsigned difference from wrapping. The default seed
    // gives d = 0 and so base 34567812 plus 0001.
    const std::uint64_t d = (semente % kMod + kMod - Opcoes{}.semente % kMod) % kMod;
    char b[16];
    // Because 7654321 is prime to 10, seeds that differ mod 10^8 get different bases. The default
    // seed plus 1 gives (34567812 + 7654321) mod 10^8 = 42222133.
    std::snprintf(b, sizeof b, "%08llu", static_cast<unsigned long long>((kBase + d * kFator % kMod) % kMod));
    return cnpjComDigitos(std::string(b) + "0001");
}

// Keeps the digits and allows only '.', '/', '-' and blanks between them. Any other character, a
// count other than 14, all-equal digits or wrong check digits throws; the result is the bare 14
// digits.
std::string cnpjValidado(const std::string& cnpj) {
    std::string d;
    for (char c : cnpj) {
        if (c >= '0' && c <= '9') {
            d += c;
        } else if (c != '.' && c != '/' && c != '-' && c != ' ') {
            throw std::invalid_argument("CNPJ inválido: \"" + cnpj + "\" (use 14 dígitos, com ou sem . / -)");
        }
    }
    if (d.size() != 14) {
        throw std::invalid_argument("CNPJ inválido: \"" + cnpj + "\" tem " + std::to_string(d.size()) +
                                    " dígitos; são 14");
    }
    // All-equal digits are refused separately because, for example, fourteen zeros would pass the
    // check-digit test.
    if (d.find_first_not_of(d[0]) == std::string::npos) {
        throw std::invalid_argument("CNPJ inválido: \"" + cnpj + "\" (todos os dígitos iguais)");
    }
    if (cnpjComDigitos(d.substr(0, 12)) != d) {
        throw std::invalid_argument("CNPJ inválido: \"" + cnpj + "\" (dígitos verificadores não conferem; seriam " +
                                    cnpjComDigitos(d.substr(0, 12)).substr(12) + ")");
    }
    return d;
}

Resumo gera(const fs::path& dirEmpresa, const Opcoes& opcoes) {
    if (opcoes.notas == 0) throw std::runtime_error("--notas deve ser pelo menos 1");
    std::string cnpjEmpresa;
    try {
        // Both CNPJ paths report bad input as std::invalid_argument; it is rethrown as
        // runtime_error like gera's other errors.
        cnpjEmpresa = opcoes.cnpj.empty() ? cnpjDaSemente(opcoes.semente) : cnpjValidado(opcoes.cnpj);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(e.what());
    }
    Gerador g;
    g.op = opcoes;
    g.op.cnpj = cnpjEmpresa;
    for (const auto& m : municipios)
        if (g.op.municipio == m.ibge) g.local = &m;
    if (!g.local) throw std::runtime_error("município " + g.op.municipio + " desconhecido");

    std::error_code ec;
    fs::create_directories(dirEmpresa, ec);
    if (ec) throw std::runtime_error("não foi possível criar " + dirEmpresa.string() + ": " + ec.message());
    // A trailing separator leaves an empty filename, so the parent is taken. For /x/empresas/acme/
    // the company dir is /x/empresas/acme and the shared dir /x/empresas.
    fs::path dir = fs::absolute(dirEmpresa).lexically_normal();
    if (!dir.has_filename()) dir = dir.parent_path();
    const fs::path compartilhado = dir.parent_path();
    // Any .dbf in any letter case makes gera stop before writing. A directory is filled once and
    // never mixed with older tables.
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        for (auto& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (ext == ".DBF")
            throw std::runtime_error("o diretório " + dir.string() +
                                     " já tem tabelas; escolha um diretório vazio");
    }

    const long long N = static_cast<long long>(g.op.notas);
    // The default number of pending invoices is a tenth of the total, clamped to 1..50: 100
    // invoices give 10, 5 give 1 and 2000 give 50. The cap below keeps enviadas from going
    // negative.
    std::uint64_t pend = g.op.pendentes ? g.op.pendentes
                                        : std::min<std::uint64_t>(std::max<std::uint64_t>(g.op.notas / 10, 1), 50);
    pend = std::min(pend, g.op.notas);
    g.enviadas = g.op.notas - pend;
    // At least 12 customers, and one per 50 invoices above that: 1000 invoices give 20.
    g.clientes = std::max<std::uint64_t>(g.op.notas / 50, 12);
    g.diaInicial = diasDesdeEpoca(2024, 1, 2);
    // From 2024-01-02 to 2026-12-10 the span is 1073 days.
    g.diasPeriodo = diasDesdeEpoca(2026, 12, 10) - g.diaInicial;

    // Batches in record order: the first ten invoices went one by one,
    // later ones in batches of 1 to 8.
    g.lotes.assign(static_cast<std::size_t>(N), 0);
    {
        // A stream of its own, so changing the batch sizes never shifts the invoice data drawn in
        // nota.
        Aleatorio r(g.op.semente ^ 0xABCDEFull);
        std::uint32_t lote = 0;
        std::uint64_t i = 0;
        while (i < g.enviadas) {
            ++lote;
            // The first ten sent invoices get batches 1..10. After that a batch holds 1..8
            // invoices, and the last one is cut at enviadas: with 12 sent and a draw of 5,
            // invoices 11 and 12 share batch 11.
            auto tam = i < 10 ? 1 : 1 + r.ate(8);
            for (std::uint64_t k = 0; k < tam && i < g.enviadas; ++k) g.lotes[i++] = lote;
        }
    }

    // Must come before any g.nota call, because nota reads the customer it drew from cadastro.
    for (std::uint64_t c = 1; c <= g.clientes; ++c) g.cadastro.push_back(criaCliente(c, g.op.semente, *g.local));

    Resumo res;
    res.notas = g.op.notas;
    res.clientes = g.clientes;
    res.pendentes = pend;
    // The highest batch number used, or 0 when every invoice is pending.
    res.ultimoLote = g.enviadas ? g.lotes[static_cast<std::size_t>(g.enviadas - 1)] : 0;

    // --- shared tables (kept when another company already wrote them)
    if (!xbase::findFile(compartilhado, "SICEP", ".dbf")) {
        struct Cep {
            std::string cocep;
            const Municipio* m;
        };
        Lista<Cep> ceps;
        for (const auto& m : municipios)
            for (int p = m.cepDe; p <= m.cepAte; ++p) {
                char b[8];
                std::snprintf(b, sizeof b, "%05d", p);
                ceps.push_back({b, &m});
            }
        auto t = tabelaDeLista<Cep>(
            compartilhado / "SICEP.DBF",
            {{"COCEP", 'C', 5, 0}, {"COMUNICIPI", 'C', 7, 0}, {"CODSIAFI", 'C', 4, 0}, {"CIDADE", 'C', 40, 0}, {"UF", 'C', 2, 0}},
            ceps, [](const Cep& c) {
                return xbase::Row{Valor(c.cocep), Valor(c.m->ibge), Valor(c.m->siafi), Valor(c.m->nome), Valor(c.m->uf)};
            });
        t.indexOn("COCEP", "COCEP");
    }
    if (!xbase::findFile(compartilhado, "TBCNAE", ".dbf")) {
        Lista<Cnae> l(cnaes.begin(), cnaes.end());
        auto t = tabelaDeLista<Cnae>(compartilhado / "TBCNAE.dbf", {{"COCNAE", 'C', 7, 0}, {"NOCNAE", 'C', 150, 0}}, l,
                                     [](const Cnae& c) { return xbase::Row{Valor(c.codigo), Valor(c.descricao)}; });
        t.indexOn("COCNAE", "COCNAE");
    }

    // --- company
    res.cnpj = cnpjEmpresa;
    {
        const Municipio& m = *g.local;
        struct D {};
        // A one-element list of an empty struct, so conv runs exactly once and DADOSSIS gets a
        // single row.
        Lista<D> um(1);
        tabelaDeLista<D>(
            dir / "DADOSSIS.dbf",
            {{"EMPRESA", 'C', 60, 0}, {"END", 'C', 50, 0},    {"NUMERO", 'C', 10, 0},    {"COMPL", 'C', 30, 0},
             {"BAIRRO", 'C', 30, 0},  {"CIDADE", 'C', 30, 0}, {"UF", 'C', 2, 0},         {"CEP", 'C', 9, 0},
             {"CGC", 'C', 18, 0},     {"INS_MUN", 'C', 15, 0}, {"INSEST", 'C', 15, 0},   {"TELEFONE", 'C', 15, 0},
             {"EMAIL", 'C', 60, 0},   {"COD_CNAE", 'C', 7, 0}, {"ALQ_PIS", 'N', 5, 2},   {"ALQ_COFINS", 'N', 5, 2},
             {"TP_EMPRESA", 'C', 1, 0}, {"CFG_NFESV", 'C', 1, 0}, {"TIPOFAT", 'C', 1, 0}},
            um, [&](const D&) {
                // The CGC value reads res.cnpj through the by-reference capture, so res.cnpj must
                // be set before this table is built.
                return xbase::Row{Valor("TECNOSERV SOLUÇÕES EM INFORMÁTICA LTDA"),
                                  Valor("AVENIDA JOÃO NAVES DE ÁVILA"),
                                  Valor("1331"),
                                  Valor("SALA 204"),
                                  Valor("SANTA MÔNICA"),
                                  Valor(m.nome),
                                  Valor(m.uf),
                                  Valor(cep(m.cepDe, 100)),
                                  Valor(res.cnpj),
                                  Valor("1234567"),
                                  Valor("0623456780012"),
                                  Valor("(34) 3230-4500"),
                                  Valor("nfse@tecnoserv.exemplo.com.br"),
                                  Valor("6201501"),
                                  Valor(0.65),
                                  Valor(3.0),
                                  Valor("2"),
                                  Valor("H"),
                                  Valor("1")};
            });
    }
    {
        auto t = tabelaDeLista<Cliente>(
            dir / "CLIENTES.DBF",
            {{"CODIGO_CLI", 'C', 6, 0}, {"NOME_CLI", 'C', 60, 0},  {"CPF_CLI", 'C', 14, 0},   {"CGC_CLI", 'C', 18, 0},
             {"INS_MUN", 'C', 15, 0},   {"INSEST_CLI", 'C', 15, 0}, {"END_CLI", 'C', 60, 0},  {"NRO_CLI", 'C', 10, 0},
             {"COMPL_CLI", 'C', 30, 0}, {"TP_BAI_CLI", 'C', 10, 0}, {"BAIRRO_CLI", 'C', 30, 0}, {"CIDADE_CLI", 'C', 30, 0},
             {"ESTADO_CLI", 'C', 2, 0}, {"CEP_CLI", 'C', 9, 0},    {"EMAIL", 'C', 60, 0},     {"FONE_CLI", 'C', 15, 0},
             {"RET_ISS", 'C', 1, 0},    {"COD_OBS", 'N', 3, 0}},
            g.cadastro, [](const Cliente& c) {
                return xbase::Row{Valor(c.codigo), Valor(c.nome),  Valor(c.cpf),    Valor(c.cgc),   Valor(c.insMun),
                                  Valor(c.insEst), Valor(c.endereco), Valor(c.nro), Valor(c.complemento), Valor(c.tpBai),
                                  Valor(c.bairro), Valor(c.cidade), Valor(c.uf),    Valor(c.cep),   Valor(c.email),
                                  Valor(c.fone),   Valor(c.retIss), inteiro(c.codObs)};
            });
        t.indexOn("CODIGO_CLI", "CODIGO_CLI");
        // The key is upper-cased, so lookups by name ignore case.
        t.indexOn("NOME_CLI", "UPPER(NOME_CLI)");
    }
    {
        Lista<ItemServico> l(itensServico.begin(), itensServico.end());
        auto t = tabelaDeLista<ItemServico>(
            dir / "ITEM.DBF",
            {{"CODITEM", 'C', 10, 0}, {"DESCRICAO", 'C', 80, 0}, {"UNIDADE", 'C', 3, 0}, {"TRIB_LST", 'C', 1, 0},
             {"CNAE_LST", 'C', 7, 0}, {"COD_LST", 'C', 5, 0}, {"PRECO", 'N', 12, 2}},
            l, [](const ItemServico& i) {
                // TRIB_LST is "1" for every item, and the four-digit service-list code sits in a
                // five-character field.
                return xbase::Row{Valor(i.codigo), Valor(i.descricao), Valor(i.unidade), Valor("1"),
                                  Valor(i.cnae),   Valor(i.lst),       Valor(i.preco)};
            });
        t.indexOn("CODITEM", "CODITEM");
    }
    {
        struct Tm {
            const char *c, *d, *s;
        };
        Lista<Tm> l = {{"001", "PRESTAÇÃO DE SERVIÇOS", "S"}, {"002", "SERVIÇO SEM FATURAMENTO", "N"}};
        auto t = tabelaDeLista<Tm>(dir / "TIPOMOV.DBF", {{"CODIGO_TM", 'C', 3, 0}, {"DESC_TM", 'C', 40, 0}, {"SOMA_FAT", 'C', 1, 0}},
                                   l, [](const Tm& x) { return xbase::Row{Valor(x.c), Valor(x.d), Valor(x.s)}; });
        t.indexOn("CODIGO_TM", "CODIGO_TM");
    }
    {
        Lista<CondicaoPagamento> l(condicoes.begin(), condicoes.end());
        auto t = tabelaDeLista<CondicaoPagamento>(
            dir / "SIESTCPG.DBF", {{"CODIGO_CPG", 'C', 3, 0}, {"NOME_CPG", 'C', 40, 0}, {"NPARC", 'N', 2, 0}}, l,
            [](const CondicaoPagamento& c) { return xbase::Row{Valor(c.codigo), Valor(c.nome), inteiro(c.parcelas)}; });
        t.indexOn("CODIGO_CPG", "CODIGO_CPG");
    }
    {
        struct Ob {
            const char *c, *d;
        };
        Lista<Ob> l = {{"001", "EMPRESA OPTANTE PELO SIMPLES NACIONAL"},
                       {"002", "NÃO HAVERÁ RETENÇÃO DE ISS CONFORME LEI MUNICIPAL"}};
        auto t = tabelaDeLista<Ob>(dir / "SIESTOBS.DBF", {{"CODIGO_OBS", 'C', 3, 0}, {"DESC_OBS", 'C', 120, 0}}, l,
                                   [](const Ob& x) { return xbase::Row{Valor(x.c), Valor(x.d)}; });
        t.indexOn("CODIGO_OBS", "CODIGO_OBS");
    }

    // --- invoices
    {
        auto t = criaTabela<CtxNota>(dir / "SINFES.dbf", colunasCabecalho(g, true), porNota(g, N));
        // A deleted copy of invoice 1, left pending in a batch far ahead:
        // deleted rows must stay invisible to locates, batches and the
        // batch number.
        Nota n = g.nota(1);
        // Only the named fields are given. The row gets batch 999999 and is removed on the next
        // line, before any tag exists.
        auto r = t.append({{"NO_REG", inteiro(1)}, {"CODCLI_NF", Valor(g.cadastro[n.cliente - 1].codigo)},
                           {"NATOPER_NF", Valor("001")}, {"COD_CPG", Valor(n.cpg)}, {"DATA_NF", Valor(n.data)},
                           {"NO_RPS", inteiro(1)}, {"SERIE_RPS", Valor(g.op.modelo == "NACIONAL" ? "1" : "A")}, {"LOTE", inteiro(999999)},
                           {"NO_NFES", inteiro(0)}, {"VR_SERVICO", num(1.0)}});
        t.remove(r);
        // Tags are built after the removal, so each index build runs over a table that already
        // holds a deleted row.
        t.indexOn("SICODNFS", "NO_REG");
        // STR(NO_RPS,10) right-justifies the number in ten characters, so RPS 42 in series A gives
        // the key "        42A".
        t.indexOn("RPS", "STR(NO_RPS,10)+SERIE_RPS");
        t.indexOn("LOTE", "LOTE");
        t.indexOn("NO_NFES", "NO_NFES");
        t.indexOn("PROTOCOLO", "PROTOCOLO");
        t.indexOn("MENSAGEM", "MENSAGEM");
        t.indexOn("CODCLI_NF", "CODCLI_NF");
        // DTOS gives YYYYMMDD text, so keys sort by date.
        t.indexOn("DATA_NF", "DTOS(DATA_NF)");
    }
    {
        // res.itens counts only the rows porItem produced, so the deleted extra item appended
        // below is not included.
        auto t = criaTabela<CtxItem>(dir / "SISNFES.DBF", colunasItens(), porItem(g, N, &res.itens));
        Nota n = g.nota(regTresItens);
        // A fourth item (POS_DOC 004) for the three-item test invoice, deleted at once. Readers
        // must still see only three items.
        auto r = t.append({{"NO_REG", inteiro(regTresItens)}, {"POS_DOC", Valor("004")},
                           {"CODIGO_NFP", Valor(n.itens[0].codigo)}, {"QTDE", num(1)}, {"VALOR", num(99.0)},
                           {"VR_TOTAL", num(99.0)}});
        t.remove(r);
        t.indexOn("SICDSNFS", "NO_REG");
    }
    {
        // The same invoices as SINFES, but without the RPS and NFS-e columns.
        auto t = criaTabela<CtxNota>(dir / "sinfserv.dbf", colunasCabecalho(g, false), porNota(g, N));
        t.indexOn("SICODNSV", "NO_REG");
        t.indexOn("CODCLI_NF", "CODCLI_NF");
    }
    {
        auto t = criaTabela<CtxItem>(dir / "SISERNSV.DBF", colunasItens(), porItem(g, N, nullptr));
        t.indexOn("NO_REG", "NO_REG");
    }
    {
        // The SIPDETA and SIPDENSV pair holds only the first min(N, 10) invoices and their items.
        const long long pre = std::min<long long>(N, 10);
        auto t = criaTabela<CtxNota>(dir / "SIPDETA.DBF", colunasCabecalho(g, false), porNota(g, pre));
        t.indexOn("NO_REG", "NO_REG");
        auto ti = criaTabela<CtxItem>(dir / "SIPDENSV.DBF", colunasItens(), porItem(g, pre, nullptr));
        ti.indexOn("NO_REG", "NO_REG");
    }

    // --- instalments and receivables
    struct CtxParcela {
        long long i = 0;
        std::size_t k = 0;
        Nota n;
        std::vector<double> valores;
        bool produto = false;  // a receivable of a product invoice with the same number
    };
    // Yields each invoice's instalments k = 0..parcelas-1 in turn. After every tenth invoice it
    // adds one product row, then loads the next invoice. Invoice 10 with two instalments gives
    // rows 10/1, 10/2 and the product row 10/1.
    auto porParcela = [&g, N](CtxParcela& x) {
        if (x.i > 0 && !x.produto && x.k + 1 < x.valores.size()) {
            ++x.k;
            return true;
        }
        // The product row keeps k at the last instalment. produto is cleared only when the next
        // invoice loads, so this branch runs once per tenth invoice.
        if (x.i > 0 && !x.produto && x.i % 10 == 0) {
            x.produto = true;
            return true;
        }
        if (x.i >= N) return false;
        ++x.i;
        x.n = g.nota(x.i);
        x.valores = g.valoresParcelas(x.n);
        x.k = 0;
        x.produto = false;
        return true;
    };
    {
        std::vector<Coluna<CtxParcela>> cols = {
            {{"NO_REG", 'N', 10, 0}, [](const CtxParcela& x) { return inteiro(x.n.noReg); }},
            {{"TIPO_REG", 'N', 2, 0}, [](const CtxParcela& x) { return inteiro(x.produto ? 1 : 16); }},
            {{"NUMFAT", 'C', 12, 0},
             [](const CtxParcela& x) {
                 char b[24];
                 // Record number in six digits and instalment number: "000042/2". A product row
                 // always shows /1.
                 std::snprintf(b, sizeof b, "%06lld/%zu", x.n.noReg, x.produto ? std::size_t{1} : x.k + 1);
                 return Valor(b);
             }},
            {{"VENCTO", 'D', 8, 0},
             [&g](const CtxParcela& x) {
                 // The due date is the invoice date plus prazo × (k + 1) days: cash is due on the
                 // invoice date, while condition 003 falls due at 30, 60 and 90 days.
                 long long dias = diasDesdeEpoca(x.n.data.ano, x.n.data.mes, x.n.data.dia) +
                                  static_cast<long long>(x.n.prazo) * static_cast<long long>(x.k + 1);
                 (void)g;
                 return Valor(dataDeDias(dias));
             }},
            {{"VALOR", 'N', 14, 2}, [](const CtxParcela& x) { return num(x.produto ? 37.9 : x.valores[x.k]); }},
            {{"VR_NOTAFIS", 'N', 14, 2}, [](const CtxParcela& x) { return num(x.produto ? 37.9 : x.n.vrTotal); }},
        };
        std::uint64_t servico = 0;
        // Counts service rows only, so res.parcelas excludes the product receivables.
        auto conta = [&](CtxParcela& x) {
            bool r = porParcela(x);
            if (r && !x.produto) ++servico;
            return r;
        };
        auto t = criaTabela<CtxParcela>(dir / "SIFATURA.DBF", cols, conta);
        t.indexOn("NO_REG", "NO_REG");
        t.indexOn("REGTIPO", "STR(NO_REG,10)+STR(TIPO_REG,2)");
        res.parcelas = servico;
    }
    {
        std::vector<Coluna<CtxParcela>> cols = {
            {{"NO_REG", 'N', 10, 0}, [](const CtxParcela& x) { return inteiro(x.n.noReg); }},
            {{"PARCELA", 'C', 3, 0}, [](const CtxParcela& x) { return Valor(std::to_string(x.k + 1)); }},
            {{"VALOR", 'N', 14, 2}, [](const CtxParcela& x) { return num(x.valores[x.k]); }},
            {{"OBS_COB", 'C', 80, 0},
             [](const CtxParcela& x) {
                 // Filled only for invoices with an NFS-e number, that is, the sent ones.
                 return Valor(x.n.nfse ? "Nota Fiscal de Serviço Eletrônica : " + std::to_string(x.n.nfse) : "");
             }},
        };
        // Skips product rows, so COBRANCA has exactly one row per service instalment.
        auto soServico = [&](CtxParcela& x) {
            for (;;) {
                if (!porParcela(x)) return false;
                if (!x.produto) return true;
            }
        };
        auto t = criaTabela<CtxParcela>(dir / "COBRANCA.DBF", cols, soServico);
        t.indexOn("NO_REG", "NO_REG");
    }
    {
        struct CtxDed {
            long long i = 0;
            Nota n;
        };
        std::vector<Coluna<CtxDed>> cols = {
            {{"NO_REG", 'N', 10, 0}, [](const CtxDed& x) { return inteiro(x.n.noReg); }},
            {{"DES_DEDU", 'C', 60, 0}, [](const CtxDed&) { return Valor("MATERIAIS APLICADOS NA OBRA"); }},
            {{"TIPO_DED", 'C', 1, 0}, [](const CtxDed&) { return Valor("1"); }},
            {{"CPF_CNPJ", 'C', 18, 0}, [](const CtxDed&) { return Valor(cnpjComDigitos("617354900001")); }},
            {{"PER_REDU", 'N', 6, 2}, [](const CtxDed&) { return num(40.0); }},
            {{"VR_DEDU", 'N', 12, 2}, [](const CtxDed& x) { return num(x.n.vrDedu); }},
            {{"VR_TOTAL", 'N', 14, 2}, [](const CtxDed& x) { return num(x.n.vrTotal); }},
        };
        // Scans all invoices and keeps only those with a deduction, so the table is empty when no
        // invoice has an obra item.
        auto t = criaTabela<CtxDed>(dir / "SISERDED.DBF", cols, [&g, N](CtxDed& x) {
            while (x.i < N) {
                ++x.i;
                x.n = g.nota(x.i);
                if (x.n.deducao) return true;
            }
            return false;
        });
        t.indexOn("NO_REG", "NO_REG");
    }

    // nfseConfig.ini is written only when a model is given.
    if (!g.op.modelo.empty()) escreveConfig(dir, g.op);
    return res;
}

}  // namespace rivazaza::empresa_demo
