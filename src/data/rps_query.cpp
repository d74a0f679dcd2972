/*
 * Builds the RPS query as SQL over the xbase tables and fills ctx.ibqNFS_e with one row per
 * invoice item group, followed by the company columns and the calculated fields. exeSQL chooses
 * the header/item pair from the action through partesDaAcao and checks every column it needs with
 * verificaTabelas. It then reads the invoice rows, straight from the tables for SINFES or through
 * the prepared statement for the other pairs, and reads the company row. It works out the next
 * batch number with maiorLote, and caches instalments and service-item counts per NO_REG while it
 * appends the rows. With `filtra` it then copies the first row into the context and applies the
 * strict-sequence checks that verificaNFSeAnterior also performs. Every data error ends in recusa,
 * which shows the message and aborts.
 */
#include "data/rps_query.h"

#include "app/diretorios.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "app/abort.h"
#include "app/diretorios.h"
#include "app/contexto.h"
#include "data/rps_direto.h"
#include "data/sql/xbase_sqlite.h"
#include "data/tdm.h"
#include "data/xbase/table_impl.h"
#include "data/xbase/xbase.h"
#include "nfse/modelos.h"
#include "util/texto.h"
#include "output/extenso.h"

namespace rivazaza::dados {

namespace {

using util::maiusculas;

// Trims only the space character, not tabs or line breaks; an all-space or empty text gives "".
std::string apara(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Which header/item pair the query reads.
enum class Fonte { Sinfes, Sinfserv, Sipdeta };

// The list order of these fields becomes the order of the SELECT list. GROUP BY refers to columns
// by their 1-based position in that list.
struct Coluna {
    std::string expr;   // SQL expression over the aliases of the inner part
    std::string alias;  // column name of ibqNFS_e
    bool soma = false;  // an aggregate (not grouped by)
};

// Columns of the inner part (TP). `constantes` is true for the business
// application's own pairs, whose NFS-e columns do not exist.
std::vector<Coluna> colunasInternas(Fonte f) {
    // Only the SINFES pair has the NFS-e columns. For SINFSERV and SIPDETA, `cte` puts a literal
    // in their place, such as '' or 0. montaSql later leaves those literals out of GROUP BY.
    const bool nfse = f == Fonte::Sinfes;
    auto cte = [&](const char* expr, const char* constante) { return std::string(nfse ? expr : constante); };
    // This order is the order of the invoice columns in ibqNFS_e (colunasRPS), so moving an entry
    // moves its output column. Two aliases share an expression (estado_cli/uf_cli,
    // fone_cli/foneTomador), and each one is a separate column.
    std::vector<Coluna> c = {
        {"CAST(nfs.NO_REG AS TEXT)", "no_reg"},
        {"nfs.TIPORPS", "tipo"},
        {"substr(nfs.DATA_NF,1,4)||'-'||substr(nfs.DATA_NF,6,2)||'-'||substr(nfs.DATA_NF,9,2)||'T'||"
         "(CASE WHEN length(trim(coalesce(nfs.HORA,''))) < 5 THEN trim(coalesce(nfs.HORA,''))||'0' "
         "ELSE trim(nfs.HORA) END)||':00'",
         "DATA"},
        {"CASE WHEN nfs.NF_CAN = 'S' THEN 'C' ELSE 'N' END", "nf_CAN"},
        {"' '", "serieRPSsubt"},
        {"' '", "numRPSsubt"},
        {"''", "numNFsubt"},
        {cte("nfs.SERIE_RPS", "''"), "SERIE_RPS"},
        {cte("nfs.NO_RPS", "0"), "NO_RPS"},
        {cte("CAST(nfs.NO_NFES AS TEXT)", "''"), "NO_NFES"},
        {cte("nfs.CHAVE_NFES", "''"), "chave_nfes"},
        {cte("nfs.PROTOCOLO", "''"), "protocolo"},
        {cte("nfs.LOTE", "0"), "loteConsulta"},
        {cte("nfs.COD_DEM", "0"), "COD_DEM"},
        {cte("nfs.COD_MUN", "''"), "codMprest"},
        {"nfs.MOT_CAN", "mot_can"},
        {"nfs.OBS", "obs"},
        {nfse ? "''" : "obs.DESC_OBS", "observ"},
        {"nfs.DAD_COMPL", "DAD_COMPL"},
        {"nfsi.POS_DOC", "pos_doc"},
        {"nfs.CEI_OBRA", "CEI_OBRA"},
        {"nfs.ART_OBRA", "ART_OBRA"},
        // values and taxes
        {"nfs.VR_SERVICO", "vr_servico"},
        {"nfs.VRTOTAL_NF", "vrtotal_nf"},
        {"nfs.BASECAL_NF", "BASECAL_NF"},
        {"nfs.ALIQ_ISS", "aliq_iss"},
        {"nfs.VRISS_NF", "vriss_nf"},
        {cte("nfs.VR_LIQUIDO", "0.0"), "vrLiqNota"},
        {cte("nfs.RET_OUTRAS", "0.0"), "ret_outras"},
        {cte("nfs.VRDEDU_NF", "0.0"), "vrdedu_nf"},
        {"nfs.VR_DESC", "desCond"},
        {cte("nfs.VR_DESC_I", "0.0"), "desIncond"},
        {"SUM(nfs.PIS_RET)", "vr_pis", true},
        {"SUM(nfs.COFINS_RET)", "vr_cofins", true},
        {"nfsi.VL_INSS", "vr_inss"},
        {"nfsi.VL_IRRF", "vr_irrf"},
        {"nfsi.VL_CSLL", "vr_csll"},
        {"nfsi.ALIQ_INSS", "alq_inss"},
        {"nfsi.ALIQ_IRRF", "alq_irrf"},
        {"nfsi.ALIQ_CSLL", "alq_csll"},
        {"CASE WHEN trim(coalesce(nfs.TRIB_NFS,'')) = '' THEN 'T' ELSE nfs.TRIB_NFS END", "tribnota"},
        {"CASE WHEN trim(coalesce(nfs.OPER_NFS,'')) = '' THEN 'A' ELSE nfs.OPER_NFS END", "opernota"},
        {"CASE WHEN trim(coalesce(cli.RET_ISS,'')) = 'S' THEN 'R' ELSE 'A' END", "tipo_rec"},
        {"SUM(coalesce(nfsi.VRDESCONTO,0) + coalesce(nfsi.VRDES_PRO,0))", "descontos", true},
        {"SUM(nfsi.VR_TOTAL)", "vrliqNFSe", true},
        {"SUM(nfsi.VRDESCONTO)", "descInc", true},
        {"SUM(nfsi.VRDES_PRO)", "descCond", true},
        // item
        {"i.CODITEM", "coditem"},
        {"i.DESCRICAO", "servico"},
        {"i.UNIDADE", "unidade"},
        {"nfsi.QTDE", "qtde"},
        {"nfsi.VALOR", "vrUnitario"},
        {"nfsi.VR_TOTAL", "VALOR"},
        {"CASE WHEN trim(coalesce(nfsi.TRIBUTACAO,'')) = '' THEN 'S' ELSE nfsi.TRIBUTACAO END", "prodtrib"},
        {"nfsi.OPERACAO", "operacao"},
        {"nfsi.COMPL", "itemCompl"},
        {cte("i.TRIB_LST", "'1'"), "natOperServ"},
        {cte("i.CNAE_LST", "'0000000'"), "codAtiv"},
        {cte("i.COD_LST", "'99999'"), "LST"},
        // service taker
        {"cli.NOME_CLI", "razaoSocTomador"},
        {"CASE WHEN trim(coalesce(cli.CPF_CLI,'')) <> '' THEN cli.CPF_CLI ELSE cli.CGC_CLI END", "cpfCnpjTom"},
        {"cli.INS_MUN", "insMunTom"},
        {"cli.INSEST_CLI", "insEstCli"},
        {"substr(cli.END_CLI, 1, instr(cli.END_CLI, ' '))", "TipoLogr"},
        {"substr(cli.END_CLI, instr(cli.END_CLI, ' ') + 1)", "endcli"},
        {"cli.NRO_CLI", "nro_cli"},
        {"cli.COMPL_CLI", "compl_cli"},
        {"cli.TP_BAI_CLI", "tp_bai_cli"},
        {"cli.BAIRRO_CLI", "bairro_cli"},
        {"cli.CIDADE_CLI", "cidade_cli"},
        {"cli.ESTADO_CLI", "estado_cli"},
        {"cli.ESTADO_CLI", "uf_cli"},
        {"substr(cli.CEP_CLI,1,5)||substr(cli.CEP_CLI,7,3)", "cep_cli"},
        {"codM.COMUNICIPI", "codMunic"},
        {"codM.CODSIAFI", "codsiaficli"},
        {"lower(coalesce(cli.EMAIL,''))", "email"},
        {"cli.FONE_CLI", "fone_cli"},
        {"cli.FONE_CLI", "foneTomador"},
        {"tm.CODIGO_TM", "codigo_tm"},
        {"tm.DESC_TM", "desc_tm"},
        {"tm.SOMA_FAT", "soma_fat"},
        {"cp.CODIGO_CPG", "codigo_cpg"},
        {"cp.NOME_CPG", "nome_cpg"},
    };
    return c;
}

// Company columns of the outer part, over DADOSSIS d, SICEP si, TBCNAE ca.
std::vector<Coluna> colunasEmpresa() {
    // A non-positive ALQ_PIS or ALQ_COFINS is replaced by a fixed default. For example, ALQ_PIS 0
    // gives alq_pis 0.65 and ALQ_COFINS -1 gives alq_cofins 3.
    return {
        {"d.EMPRESA", "empresa"},
        {"d.INS_MUN", "ins_mun"},
        {"d.TP_EMPRESA", "tp_empresa"},
        {"d.TELEFONE", "telefone"},
        {"d.INSEST", "InscEstEmp"},
        {"d.CGC", "CNPJ"},
        {"d.END", "endEmp"},
        {"d.NUMERO", "numEndCli"},
        {"d.NUMERO", "numero"},
        {"d.COMPL", "compl"},
        {"d.BAIRRO", "bairro"},
        {"d.CIDADE", "cidade"},
        {"d.CEP", "cep"},
        {"d.UF", "ufEmp"},
        {"d.EMAIL", "emailEmp"},
        {"si.COMUNICIPI", "codMuncEmp"},
        {"si.CODSIAFI", "codsiafiEmp"},
        {"ca.NOCNAE", "nocnae"},
        {"CASE WHEN d.ALQ_PIS > 0 THEN d.ALQ_PIS ELSE 0.65 END", "alq_pis"},
        {"CASE WHEN d.ALQ_COFINS > 0 THEN d.ALQ_COFINS ELSE 3 END", "alq_cofins"},
    };
}

// These names follow the company columns in colunasRPS, in this order. exeSQL appends the lot
// number, five DUPL texts, the amount in words, OBSADD and qtdeSer in exactly the same sequence,
// so the two must stay aligned.
const char* calculados[] = {"numeroLote", "DUPL1", "DUPL2", "DUPL3", "DUPL4", "DUPL5",
                            "VR_EXTENSO", "OBSADD", "qtdeSer"};

// Kinds of column the query relies on: numbers are summed or compared,
// dates are cut into text, texts are joined and compared.
enum class Tipo { Numero, Texto, Data, Qualquer };

// `tabela` may be "@cab" or "@itens", which verificaTabelas replaces with the header or item table
// of the chosen pair. `tipo` Qualquer only requires the field to exist.
struct Requisito {
    const char* tabela;  // "@cab", "@itens" for the chosen pair
    const char* campo;
    Tipo tipo;
};

// Checked for every action and pair. It covers the header/item columns, the joined tables, the
// company tables and SIFATURA for the instalments.
const std::vector<Requisito>& requisitos() {
    static const std::vector<Requisito> r = {
        {"@cab", "NO_REG", Tipo::Numero},      {"@cab", "CODCLI_NF", Tipo::Texto},
        {"@cab", "NATOPER_NF", Tipo::Texto},   {"@cab", "COD_CPG", Tipo::Texto},
        {"@cab", "DATA_NF", Tipo::Data},       {"@cab", "HORA", Tipo::Texto},
        {"@cab", "NF_CAN", Tipo::Texto},       {"@cab", "OBS", Tipo::Texto},
        {"@cab", "VR_SERVICO", Tipo::Numero},  {"@cab", "VRTOTAL_NF", Tipo::Numero},
        {"@cab", "BASECAL_NF", Tipo::Numero},  {"@cab", "VR_DESC", Tipo::Numero},
        {"@cab", "PIS_RET", Tipo::Numero},     {"@cab", "COFINS_RET", Tipo::Numero},
        {"@cab", "ALIQ_ISS", Tipo::Numero},    {"@cab", "VRISS_NF", Tipo::Numero},
        {"@cab", "TRIB_NFS", Tipo::Texto},     {"@cab", "OPER_NFS", Tipo::Texto},
        {"@cab", "TIPORPS", Tipo::Qualquer},   {"@cab", "CEI_OBRA", Tipo::Qualquer},
        {"@cab", "ART_OBRA", Tipo::Qualquer},  {"@cab", "MOT_CAN", Tipo::Qualquer},
        {"@cab", "DAD_COMPL", Tipo::Qualquer},
        {"@itens", "NO_REG", Tipo::Numero},    {"@itens", "POS_DOC", Tipo::Qualquer},
        {"@itens", "CODIGO_NFP", Tipo::Texto}, {"@itens", "COMPL", Tipo::Qualquer},
        {"@itens", "TRIBUTACAO", Tipo::Texto}, {"@itens", "OPERACAO", Tipo::Qualquer},
        {"@itens", "QTDE", Tipo::Numero},      {"@itens", "VALOR", Tipo::Numero},
        {"@itens", "VR_TOTAL", Tipo::Numero},  {"@itens", "VRDESCONTO", Tipo::Numero},
        {"@itens", "VRDES_PRO", Tipo::Numero}, {"@itens", "ALIQ_INSS", Tipo::Numero},
        {"@itens", "VL_INSS", Tipo::Numero},   {"@itens", "ALIQ_IRRF", Tipo::Numero},
        {"@itens", "VL_IRRF", Tipo::Numero},   {"@itens", "ALIQ_CSLL", Tipo::Numero},
        {"@itens", "VL_CSLL", Tipo::Numero},
        {"CLIENTES", "CODIGO_CLI", Tipo::Texto}, {"CLIENTES", "NOME_CLI", Tipo::Qualquer},
        {"CLIENTES", "CPF_CLI", Tipo::Texto},    {"CLIENTES", "CGC_CLI", Tipo::Texto},
        {"CLIENTES", "INS_MUN", Tipo::Qualquer}, {"CLIENTES", "INSEST_CLI", Tipo::Qualquer},
        {"CLIENTES", "END_CLI", Tipo::Texto},    {"CLIENTES", "NRO_CLI", Tipo::Qualquer},
        {"CLIENTES", "COMPL_CLI", Tipo::Qualquer}, {"CLIENTES", "TP_BAI_CLI", Tipo::Qualquer},
        {"CLIENTES", "BAIRRO_CLI", Tipo::Qualquer}, {"CLIENTES", "CIDADE_CLI", Tipo::Qualquer},
        {"CLIENTES", "ESTADO_CLI", Tipo::Qualquer}, {"CLIENTES", "CEP_CLI", Tipo::Texto},
        {"CLIENTES", "EMAIL", Tipo::Texto},      {"CLIENTES", "FONE_CLI", Tipo::Qualquer},
        {"CLIENTES", "RET_ISS", Tipo::Texto},
        {"SICEP", "COCEP", Tipo::Texto},         {"SICEP", "COMUNICIPI", Tipo::Qualquer},
        {"SICEP", "CODSIAFI", Tipo::Qualquer},
        {"SIESTCPG", "CODIGO_CPG", Tipo::Texto}, {"SIESTCPG", "NOME_CPG", Tipo::Qualquer},
        {"ITEM", "CODITEM", Tipo::Texto},        {"ITEM", "DESCRICAO", Tipo::Qualquer},
        {"ITEM", "UNIDADE", Tipo::Qualquer},
        {"TIPOMOV", "CODIGO_TM", Tipo::Texto},   {"TIPOMOV", "DESC_TM", Tipo::Qualquer},
        {"TIPOMOV", "SOMA_FAT", Tipo::Qualquer},
        {"DADOSSIS", "EMPRESA", Tipo::Qualquer}, {"DADOSSIS", "INS_MUN", Tipo::Qualquer},
        {"DADOSSIS", "TP_EMPRESA", Tipo::Qualquer}, {"DADOSSIS", "TELEFONE", Tipo::Qualquer},
        {"DADOSSIS", "INSEST", Tipo::Qualquer},  {"DADOSSIS", "CGC", Tipo::Qualquer},
        {"DADOSSIS", "END", Tipo::Qualquer},     {"DADOSSIS", "NUMERO", Tipo::Qualquer},
        {"DADOSSIS", "COMPL", Tipo::Qualquer},   {"DADOSSIS", "BAIRRO", Tipo::Qualquer},
        {"DADOSSIS", "CIDADE", Tipo::Qualquer},  {"DADOSSIS", "CEP", Tipo::Texto},
        {"DADOSSIS", "UF", Tipo::Qualquer},      {"DADOSSIS", "EMAIL", Tipo::Qualquer},
        {"DADOSSIS", "COD_CNAE", Tipo::Texto},   {"DADOSSIS", "ALQ_PIS", Tipo::Numero},
        {"DADOSSIS", "ALQ_COFINS", Tipo::Numero},
        {"TBCNAE", "COCNAE", Tipo::Texto},       {"TBCNAE", "NOCNAE", Tipo::Qualquer},
        {"SIFATURA", "NO_REG", Tipo::Numero},    {"SIFATURA", "TIPO_REG", Tipo::Qualquer},
        {"SIFATURA", "NUMFAT", Tipo::Qualquer},  {"SIFATURA", "VENCTO", Tipo::Data},
        {"SIFATURA", "VALOR", Tipo::Numero},
    };
    return r;
}

// NFS-e state columns of SINFES, and what the other pairs need instead.
const std::vector<Requisito>& requisitosSinfes() {
    // Added to the check only when the pair is SINFES, whose SELECT reads these columns instead of
    // the constants.
    static const std::vector<Requisito> r = {
        {"@cab", "SERIE_RPS", Tipo::Qualquer}, {"@cab", "NO_RPS", Tipo::Qualquer},
        {"@cab", "NO_NFES", Tipo::Numero},     {"@cab", "CHAVE_NFES", Tipo::Qualquer},
        {"@cab", "PROTOCOLO", Tipo::Texto},    {"@cab", "LOTE", Tipo::Numero},
        {"@cab", "COD_DEM", Tipo::Qualquer},   {"@cab", "COD_MUN", Tipo::Qualquer},
        {"@cab", "VR_LIQUIDO", Tipo::Numero},  {"@cab", "RET_OUTRAS", Tipo::Numero},
        {"@cab", "VRDEDU_NF", Tipo::Numero},   {"@cab", "VR_DESC_I", Tipo::Numero},
        {"ITEM", "TRIB_LST", Tipo::Qualquer},  {"ITEM", "CNAE_LST", Tipo::Qualquer},
        {"ITEM", "COD_LST", Tipo::Qualquer},
    };
    return r;
}
const std::vector<Requisito>& requisitosOutros() {
    // For SINFSERV and SIPDETA, these are the columns used by the SIESTOBS join that gives
    // `observ`.
    static const std::vector<Requisito> r = {
        {"CLIENTES", "COD_OBS", Tipo::Qualquer},
        {"SIESTOBS", "CODIGO_OBS", Tipo::Qualquer},
        {"SIESTOBS", "DESC_OBS", Tipo::Qualquer},
    };
    return r;
}
const std::vector<Requisito>& requisitosContagem() {
    // Checked unless the action is "12", the only case in which exeSQL does not count service
    // items.
    static const std::vector<Requisito> r = {
        {"SINFSERV", "NO_REG", Tipo::Numero},
        {"SISERNSV", "NO_REG", Tipo::Numero},
    };
    return r;
}

// Qualquer gives "", but verificaTabelas never builds a message for it because those requirements
// skip the kind check.
const char* nomeTipo(Tipo t) {
    switch (t) {
        case Tipo::Numero: return "numérico";
        case Tipo::Data: return "data";
        case Tipo::Texto: return "texto (caractere)";
        default: return "";
    }
}

// Declared type of a virtual-table column -> kind.
std::optional<Tipo> tipoDeclarado(const std::string& decl) {
    // Any declared type other than the five listed gives nullopt. That never equals a required
    // kind, so such a column fails the check whenever a kind is required.
    std::string d = maiusculas(decl);
    if (d == "INTEGER" || d == "REAL" || d == "NUMERIC") return Tipo::Numero;
    if (d == "DATE") return Tipo::Data;
    if (d == "TEXT") return Tipo::Texto;
    return std::nullopt;
}

// Field names compare without regard to (ASCII) case.
bool mesmoNome(const std::string& a, const char* b) {
    // Compares character by character until either name ends. The names are equal only if both end
    // at the same point: "no_reg" matches "NO_REG", but "NO_RE" does not.
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && !b[i];
}

// Every column the query reads present in its table and of the kind it is
// used as. Throws ErroDados naming the table or column.
void verificaTabelas(TDM& dm, const std::string& cab, const std::string& itens,
                     const std::vector<const std::vector<Requisito>*>& listas) {
    // Each requirement is looked up by a linear scan of the table's fields, taking the first name
    // that matches regardless of case. The first absent field or wrong kind throws, so only one
    // problem is reported per run.
    for (const auto* lista : listas) {
        for (const auto& r : *lista) {
            std::string tabela = r.tabela;
            if (tabela == "@cab") tabela = cab;
            if (tabela == "@itens") tabela = itens;
            const xbase::Field* campo = nullptr;
            for (const auto& f : dm.tabelaLeitura(tabela).fields())
                if (mesmoNome(f.name, r.campo)) {
                    campo = &f;
                    break;
                }
            if (!campo)
                throw ErroDados("A tabela " + tabela + " não tem o campo " + r.campo +
                                ", usado na consulta das notas de serviço. Atualize a estrutura da "
                                "tabela pelo sistema de gestão ou entre em contato com o suporte.");
            const std::string declarado = sql::declaredType(*campo);
            if (r.tipo == Tipo::Qualquer) continue;
            auto t = tipoDeclarado(declarado);
            if (t != r.tipo)
                throw ErroDados("O campo " + std::string(r.campo) + " da tabela " + tabela +
                                " deveria ser do tipo " + nomeTipo(r.tipo) + " e está como " +
                                declarado + ". Atualize a estrutura da tabela pelo sistema de "
                                "gestão ou entre em contato com o suporte.");
        }
    }
}

// Builds the statement as text. The aliases of the chosen pair are fixed as nfs, nfsi, cli, codM,
// cp, i and tm, and obs is added for the other pairs. The filter is pasted in, and its ?1 is bound
// by the caller.
std::string montaSql(Fonte fonte, const std::string& cab, const std::string& itens,
                     const std::string& filtro, bool filtraUnitario, bool ordemRegistro) {
    auto internas = colunasInternas(fonte);
    std::string sel, grupo;
    for (std::size_t k = 0; k < internas.size(); ++k) {
        const auto& c = internas[k];
        if (!sel.empty()) sel += ",\n    ";
        sel += c.expr + " AS " + c.alias;
        // Constants do not split groups. A group term is the position of its
        // column in the list (the same grouping as the expression written
        // again, and far cheaper to prepare).
        const bool constante =
            c.expr.find_first_not_of("0123456789.") == std::string::npos || c.expr.front() == '\'';
        if (!c.soma && !constante) {
            if (!grupo.empty()) grupo += ", ";
            grupo += std::to_string(k + 1);
        }
    }
    std::string s;
    s += "SELECT " + sel + "\nFROM " + cab + " nfs\n";
    s += "JOIN " + itens + " nfsi ON nfsi.NO_REG = nfs.NO_REG\n";
    s += "LEFT JOIN CLIENTES cli ON cli.CODIGO_CLI = nfs.CODCLI_NF\n";
    s += "LEFT JOIN SICEP codM ON codM.COCEP = substr(cli.CEP_CLI, 1, 5)\n";
    s += "JOIN SIESTCPG cp ON cp.CODIGO_CPG = nfs.COD_CPG\n";
    s += "JOIN ITEM i ON i.CODITEM = nfsi.CODIGO_NFP\n";
    s += "JOIN TIPOMOV tm ON tm.CODIGO_TM = nfs.NATOPER_NF\n";
    // `observ` reads obs.DESC_OBS for these pairs. Both codes are cast to integers, so a code
    // stored as '007' matches one stored as '7'.
    if (fonte != Fonte::Sinfes)
        s += "LEFT JOIN SIESTOBS obs ON CAST(obs.CODIGO_OBS AS INTEGER) = CAST(cli.COD_OBS AS INTEGER)\n";
    s += "WHERE " + filtro + "\n";
    s += "GROUP BY " + grupo + "\n";
    // Drops the groups whose unit value is zero or negative. This is applied after grouping.
    if (filtraUnitario) s += "HAVING nfsi.VALOR > 0\n";
    // The batch is ordered by record number as an integer, so 9 comes before 10, and then by the
    // item position within each invoice.
    if (ordemRegistro)
        s += "ORDER BY CAST(CAST(nfs.NO_REG AS TEXT) AS INTEGER), nfsi.POS_DOC";
    else
        s += "ORDER BY nfsi.POS_DOC";
    return s;
}

// The company's columns: DADOSSIS with the municipality of its postal code
// and the description of its activity code. The same for every invoice row,
// so they are read once per run and joined to each row of the invoice part.
std::string montaSqlEmpresa() {
    // The LEFT JOINs keep the DADOSSIS row even when its postal code or activity code has no
    // match; the columns taken from SICEP or TBCNAE are then null.
    std::string s;
    for (const auto& c : colunasEmpresa()) s += (s.empty() ? "SELECT " : ",\n  ") + c.expr + " AS " + c.alias;
    s += "\nFROM DADOSSIS d\n";
    s += "LEFT JOIN SICEP si ON si.COCEP = substr(d.CEP, 1, 5)\n";
    s += "LEFT JOIN TBCNAE ca ON ca.COCNAE = d.COD_CNAE";
    return s;
}

// ?1 is the invoice's NO_REG. Only SIFATURA rows whose TIPO_REG casts to the integer 16 are taken,
// in the file's record order (recno).
const char* const kSqlParcelas =
    "SELECT SER.NO_REG, f.NUMFAT AS numero_doc, f.VENCTO AS dt_venc, f.VALOR AS valor "
    "FROM SINFES SER JOIN SIFATURA f ON f.NO_REG = SER.NO_REG "
    "AND CAST(f.TIPO_REG AS INTEGER) = 16 WHERE SER.NO_REG = ?1 ORDER BY f.recno";
// GROUP BY s.NO_REG makes the query return no row at all when the invoice has no matching item,
// rather than a count of 0.
const char* const kSqlItensServico =
    "SELECT COUNT(*) AS qtdeServico FROM SINFSERV s JOIN SISERNSV i ON i.NO_REG = s.NO_REG "
    "WHERE s.NO_REG = ?1 GROUP BY s.NO_REG";

// "#,##0.00" with the Brazilian separators: 1.234,56.
std::string formataMoeda(double v) {
    // Rounding to six decimals first removes binary noise before the value is rounded to cents.
    // For example, 1234.5 gives 123450 cents, the integer part "1234" becomes "1.234", and the
    // result is "1.234,50". Minus zero cents prints as "0,00".
    double r = std::round(v * 1e6) / 1e6;
    long long centavos = std::llround(r * 100.0);
    bool neg = centavos < 0;
    if (neg) centavos = -centavos;
    std::string inteiro = std::to_string(centavos / 100);
    std::string comPontos;
    int n = 0;
    for (auto it = inteiro.rbegin(); it != inteiro.rend(); ++it) {
        // A dot goes before every third digit counted from the right, but never at the front:
        // "1234567" becomes "1.234.567".
        if (n && n % 3 == 0) comPontos.insert(comPontos.begin(), '.');
        comPontos.insert(comPontos.begin(), *it);
        ++n;
    }
    char dec[8];
    // After the sign is removed, the cents are 0 to 99, so the comma, two digits and the
    // terminator always fit in `dec`.
    std::snprintf(dec, sizeof dec, ",%02lld", centavos % 100);
    return (neg ? "-" : "") + comPontos + dec;
}

std::string dataTexto(const Valor& v) {
    // A real date prints as dd/mm/yyyy. A 10-character text with '-' at index 4 is taken as
    // yyyy-mm-dd and reordered to dd/mm/yyyy. Any other text is returned unchanged.
    Data d = v.asDate();
    if (d.vazia()) {
        // A date the engine gave as text.
        std::string s = v.asString();
        if (s.size() == 10 && s[4] == '-') return s.substr(8, 2) + "/" + s.substr(5, 2) + "/" + s.substr(0, 4);
        return s;
    }
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.dia, d.mes, d.ano);
    return b;
}

// Cuts to at most n bytes. If byte n is a UTF-8 continuation byte, it steps back to the start of
// that character, so the result can be shorter than n. For example, a two-byte 'ç' straddling byte
// 40 leaves 39 bytes.
std::string corta(std::string s, std::size_t n) {
    if (s.size() <= n) return s;
    // keep whole UTF-8 characters
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

// Each search resumes after the text just inserted, so a replacement that contains `de` is not
// replaced again. exeSQL uses it only to turn "|" into "\r\n".
std::string substitui(std::string s, const std::string& de, const std::string& para) {
    std::size_t p = 0;
    while ((p = s.find(de, p)) != std::string::npos) {
        s.replace(p, de.size(), para);
        p += para.size();
    }
    return s;
}

// The notice of a refusal: wait window closed, window shown, notices text
// replaced with the error notice, then the silent abort.
[[noreturn]] void recusa(app::Contexto& ctx, const std::string& mensagem, int espacos = 38) {
    // Closes the wait notice, shows the window and puts the message in place of the notices. It
    // then calls app::aborta and never returns to the caller, which is why the function is
    // [[noreturn]].
    ctx.aguarde("");
    ctx.mostraJanela();
    ctx.avisos.substituiErro(mensagem, espacos);
    ctx.refresh();
    app::aborta();
}

// An integer typed as text: the record number or the batch number.
std::optional<long long> inteiro(const std::string& texto) {
    // Accepts spaces around an optional sign followed only by digits, so " 42 " gives 42, while
    // "+", "4a" and "" give nullopt. More than 18 characters is refused, which keeps std::stoll
    // within the range of long long.
    std::string s = apara(texto);
    if (s.empty()) return std::nullopt;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (std::size_t k = i; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
    if (s.size() > 18) return std::nullopt;
    return std::stoll(s);
}

// A text that is not an integer ends the run through recusa. `oque` names the value in the
// message.
long long registroNumerico(app::Contexto& ctx, const std::string& texto, const char* oque) {
    auto n = inteiro(texto);
    if (!n)
        recusa(ctx, std::string("O ") + oque + " \"" + apara(texto) +
                        "\" não é um número. Informe o número do lançamento da nota de serviço "
                        "(NO_REG) na chamada do programa.");
    return *n;
}

// Highest LOTE of SINFES (0 when there are no rows): the last live entry of
// a tag on LOTE when the table has one (keys are kept ascending in the
// file, whatever the tag's direction), so that a large table is not
// scanned; otherwise through SQL.
double maiorLote(TDM& dm) {
    // Only a tag whose key is exactly LOTE, with no FOR filter and neither unique nor candidate,
    // can be used. Such a tag lists every record. It must also have a numeric key and report
    // exact().
    const auto& tab = dm.tabelaLeitura("SINFES");
    const auto& im = tab.internals();
    const xbase::TagState* tag = nullptr;
    for (const auto& t : im.tags)
        if (maiusculas(apara(t.info.key)) == "LOTE" && t.info.forExpr.empty() && !t.info.unique &&
            !t.info.candidate && t.info.keyType == 'N' && t.exact()) {
            tag = &t;
            break;
        }
    if (tag) {
        const std::uint32_t total = tab.recordCount();
        // Each pass asks collect for up to `quantos` entries: the callback returns 0 for the first
        // `quantos` keys and 1 afterwards. The first live record number within the snapshot's
        // count gives the answer. If a pass finds none, the window grows eightfold (16, 128, 1024,
        // …).
        for (std::size_t quantos = 16;; quantos *= 8) {
            std::size_t n = 0;
            auto recs = im.collect(*tag, std::nullopt, true,
                                   [&](const std::string&) { return n++ < quantos ? 0 : 1; });
            for (auto r : recs)
                if (r >= 1 && r <= total && !tab.deleted(r)) return tab.value(r, "LOTE").asFloat();
            // Fewer entries than asked means the whole tag was read, and all its records were
            // deleted or out of range.
            if (recs.size() < quantos) return 0.0;  // every row is deleted
        }
    }
    // Used when no usable LOTE tag exists. An empty result gives 0.
    auto r = dm.consulta("SELECT MAX(LOTE) AS m FROM SINFES");
    return r.vazio() ? 0.0 : r.valor(0, "m").asFloat();
}

}  // namespace

namespace {
// Defaults to the SINFES/SISNFES pair. `filtro` is the WHERE text that montaSql pastes in.
struct Partes {
    Fonte fonte = Fonte::Sinfes;
    std::string cab = "SINFES", itens = "SISNFES", filtro;
};
// Action "10" reads SINFSERV/SISERNSV, "18" reads SIPDETA/SIPDENSV, and every other action reads
// SINFES/SISNFES. Every action except "5" filters by record number. Action "5" filters by pending
// state when `filtra` is set, and by batch number (?1) otherwise.
Partes partesDaAcao(const std::string& acao, bool filtra) {
    Partes p;
    if (acao == "10") {
        p.fonte = Fonte::Sinfserv;
        p.cab = "SINFSERV";
        p.itens = "SISERNSV";
    } else if (acao == "18") {
        p.fonte = Fonte::Sipdeta;
        p.cab = "SIPDETA";
        p.itens = "SIPDENSV";
    }
    if (acao != "5")
        p.filtro = "nfs.NO_REG = ?1";
    else if (filtra)
        // Pending: no NFS-e and no protocol. The equality on PROTOCOLO lets
        // a tag on it answer; a blank protocol reads as ''.
        p.filtro = "nfs.PROTOCOLO = '' AND (nfs.NO_NFES <= 0 OR nfs.NO_NFES IS NULL)";
    else
        p.filtro = "nfs.LOTE = ?1";
    return p;
}
}  // namespace

// The HAVING clause is added unless `mantemUnitarioZero` is set, and the NO_REG-first order is
// used only for action "5".
std::string sqlRPS(const std::string& acao, bool filtra, bool mantemUnitarioZero) {
    auto p = partesDaAcao(acao, filtra);
    return montaSql(p.fonte, p.cab, p.itens, p.filtro, !mantemUnitarioZero, acao == "5");
}

std::string sqlEmpresaRPS() { return montaSqlEmpresa(); }
std::string sqlParcelasRPS() { return kSqlParcelas; }
std::string sqlItensServicoRPS() { return kSqlItensServico; }

// Built once. The order is the invoice columns, then the company columns, then `calculados`.
// exeSQL splits the list by these counts to map source columns.
const std::vector<std::string>& colunasRPS() {
    static const std::vector<std::string> c = [] {
        std::vector<std::string> r;
        for (const auto& col : colunasInternas(Fonte::Sinfes)) r.push_back(col.alias);
        for (const auto& col : colunasEmpresa()) r.push_back(col.alias);
        for (const char* n : calculados) r.emplace_back(n);
        return r;
    }();
    return c;
}

void exeSQL(app::Contexto& ctx, bool filtra, const std::string& rpsUdigital) {
    // Every later step reads through the data module, so a context without one is a programming
    // error rather than a data refusal.
    if (!ctx.dm) throw std::logic_error("exeSQL: the data module is not set");
    TDM& dm = *ctx.dm;
    const nfse::Modelo& modelo = nfse::modeloDe(ctx);
    std::string acao = apara(ctx.acao);
    // Models that treat action 7 as printing run it as action 6 from here on.
    if (modelo.acao7ComoImpressao() && acao == "7") acao = "6";

    // ibqNFS_e is reset with its full column list before anything can fail, so a refusal never
    // leaves rows from an earlier run in it.
    ctx.ibqNFS_e = Dataset(colunasRPS());

    const auto partes = partesDaAcao(acao, filtra);
    const Fonte fonte = partes.fonte;
    const std::string& cab = partes.cab;
    const std::string& itens = partes.itens;

    // The record number is checked before anything runs (for action 5 it
    // is the most rows a batch takes, when given).
    std::optional<long long> registro;
    // The record number is read for every action except "5". For "5" it is read only when one was
    // given, and is then stored in qtdeRegistros at the end.
    if (acao != "5" || !apara(ctx.numRegistro).empty())
        registro = registroNumerico(ctx, ctx.numRegistro, "número de registro");

    // The values bound to the filter.
    std::vector<Valor> parametros;
    // A record-number filter binds NO_REG and a batch filter binds the batch number from
    // ctx.loteAtual. The pending filter binds nothing.
    if (acao != "5") {
        parametros.emplace_back(static_cast<std::int64_t>(*registro));
    } else if (!filtra) {
        auto lote = inteiro(ctx.loteAtual);
        if (!lote)
            recusa(ctx, "O número do lote \"" + apara(ctx.loteAtual) +
                            "\" não é um número. Envie ou consulte o lote novamente.");
        parametros.emplace_back(static_cast<std::int64_t>(*lote));
    }
    const bool filtraUnitario = modelo.filtraRpsUnico(rpsUdigital);

    Dataset linhas, empresa;
    ConsultaRPSDireta direta(dm);
    double numeroLote = 1;
    double maiorLoteGravado = 0;  // the highest LOTE of SINFES
    try {
        // Together these lists cover every column the run reads: the common list, the pair's own
        // list, and the counting tables unless the action is "12".
        std::vector<const std::vector<Requisito>*> listas = {&requisitos()};
        listas.push_back(fonte == Fonte::Sinfes ? &requisitosSinfes() : &requisitosOutros());
        if (acao != "12") listas.push_back(&requisitosContagem());
        // A missing table or column, or one of another kind, is named
        // before anything is read.
        verificaTabelas(dm, cab, itens, listas);
        if (fonte == Fonte::Sinfes) {
            // The invoices of SINFES are read straight from the tables
            // (the same rows as the statement, without preparing it).
            const FiltroRPS filtro = acao != "5" ? FiltroRPS::Registro : filtra ? FiltroRPS::Pendentes : FiltroRPS::Lote;
            // The reserve is the full ibqNFS_e width, so a row moved out of `linhas` later takes
            // the company and calculated columns without reallocating.
            linhas = direta.linhas(filtro, parametros.empty() ? Valor() : parametros.front(), filtraUnitario,
                                   acao == "5", colunasRPS().size());
        } else {
            // sqlRPS takes "keep zero unit values", so it receives the negation of filtraUnitario.
            // The HAVING clause is present exactly when filtraUnitario is true.
            linhas = dm.executa(dm.prepara(sqlRPS(acao, filtra, !filtraUnitario)), parametros);
        }
        empresa = direta.empresa();
        maiorLoteGravado = maiorLote(dm);
        // The next batch is one more than the larger of the highest stored LOTE and the last batch
        // the application used. For example, stored 41 and used 43 give 44.
        numeroLote = std::max(maiorLoteGravado, static_cast<double>(app::ultimoLoteUsado(ctx))) + 1;
    } catch (const ErroDados& e) {
        recusa(ctx, e.what());
    } catch (const xbase::Error& e) {
        recusa(ctx, e.what());
    }

    // ibqNFS_e: the query's columns, then the calculated fields.
    Dataset& q = ctx.ibqNFS_e;
    const auto& nomes = colunasRPS();
    std::vector<std::size_t> origem;  // of each invoice column in `linhas`
    std::size_t i = 0;
    // `nomes` holds the invoice columns, then the company columns, then the calculated fields. The
    // first loop stops where the company columns begin, and the second stops where the calculated
    // fields begin.
    for (; i + std::size(calculados) + empresa.colunas().size() < nomes.size(); ++i)
        origem.push_back(*linhas.indice(nomes[i]));
    std::vector<std::size_t> origemEmpresa;  // of each company column in `empresa`
    for (; i + std::size(calculados) < nomes.size(); ++i) origemEmpresa.push_back(*empresa.indice(nomes[i]));
    // True when `linhas` holds exactly the invoice columns, already in ibqNFS_e order, which
    // allows whole rows to be moved instead of copied.
    bool emOrdem = linhas.colunas().size() == origem.size();
    for (std::size_t k = 0; emOrdem && k < origem.size(); ++k) emOrdem = origem[k] == k;
    // no_reg keys both caches and the instalment lookups; obs is the source of OBSADD.
    const std::size_t colunaNoReg = *linhas.indice("no_reg");
    const std::size_t colunaObs = *linhas.indice("obs");

    struct Parcelas {
        std::string dupl[5];
        std::string extenso;
    };
    // The caches are keyed by the NO_REG text. An invoice spread over several item rows is then
    // read for instalments and counted only once.
    std::map<std::string, Parcelas> parcelasPorRegistro;
    std::map<std::string, long long> itensPorRegistro;
    output::TValorPorExtenso extensoComp;  // the main form's instance
    std::string rotuloExtenso;
    // The same component builds the amount in words for every invoice in turn.
    extensoComp.setLabelAssociado(&rotuloExtenso);

    try {
        // With more than one row, every row's NO_REG is passed, repeats included, so that the
        // instalments and counts are read together. Service items are requested unless the action
        // is "12".
        if (linhas.tamanho() > 1) {
            std::vector<std::int64_t> registros;
            for (std::size_t l = 0; l < linhas.tamanho(); ++l)
                registros.push_back(std::stoll(linhas.linha(l)[colunaNoReg].asString()));
            direta.preparaNotas(registros, acao != "12");
        }
        for (std::size_t l = 0; l < linhas.tamanho(); ++l) {
            const auto& origemLinha = linhas.linha(l);
            const std::string noReg = origemLinha[colunaNoReg].asString();

            auto it = parcelasPorRegistro.find(noReg);
            if (it == parcelasPorRegistro.end()) {
                Parcelas p;
                auto fat = direta.parcelas(std::stoll(noReg));
                double soma = 0;
                // The amount in words covers the sum of all instalments, even though only the
                // first five are written out.
                for (std::size_t k = 0; k < fat.tamanho(); ++k) soma += fat.valor(k, "valor").asFloat();
                try {
                    extensoComp.setValor(soma);
                    extensoComp.montaExtenso();
                } catch (const std::invalid_argument&) {
                    // A negative sum: the component keeps its previous text.
                }
                p.extenso = corta(extensoComp.Texto(), 250);
                // At most five instalments are shown. With fewer, the remaining DUPL fields stay
                // "". For example, 1500 due on a date gives " R$ 1.500,00 -  dd/mm/yyyy", which is
                // 26 bytes and well under the 40-byte cut.
                for (std::size_t k = 0; k < fat.tamanho() && k < 5; ++k)
                    p.dupl[k] = corta(" R$ " + formataMoeda(fat.valor(k, "valor").asFloat()) + " -  " +
                                          dataTexto(fat.valor(k, "dt_venc")),
                                      40);
                it = parcelasPorRegistro.emplace(noReg, std::move(p)).first;
            }
            std::optional<long long> qtdeSer;
            // For action "12" no count is read, and qtdeSer is written as a null value.
            if (acao != "12") {
                auto c = itensPorRegistro.find(noReg);
                if (c == itensPorRegistro.end()) {
                    c = itensPorRegistro.emplace(noReg, direta.itensServico(std::stoll(noReg))).first;
                }
                qtdeSer = c->second;
            }
            // OBSADD is the invoice's obs with each "|" turned into a line break, cut to 500
            // bytes. For example, "a|b" becomes "a\r\nb".
            const std::string obsAdd = corta(substitui(origemLinha[colunaObs].asString(), "|", "\r\n"), 500);
            // One row per company row (DADOSSIS holds one). The invoice's
            // own row is taken as it is when its columns are already in
            // place (the last company row takes it).
            for (std::size_t e = 0; e < empresa.tamanho(); ++e) {
                std::vector<Valor> linha;
                // Only the last company row may take the source row by move. Earlier company rows
                // still copy from origemLinha, which would be empty if it had already been moved.
                if (emOrdem && e + 1 == empresa.tamanho()) {
                    linha = std::move(linhas.linhas()[l]);
                    linha.reserve(nomes.size());
                } else {
                    linha.reserve(nomes.size());
                    for (auto k : origem) linha.push_back(origemLinha[k]);
                }
                // The order of the appended values must match colunasRPS: company columns,
                // numeroLote, DUPL1 to DUPL5, VR_EXTENSO, OBSADD and qtdeSer.
                for (auto k : origemEmpresa) linha.push_back(empresa.linha(e)[k]);
                linha.emplace_back(numeroLote);
                for (const auto& d : it->second.dupl) linha.emplace_back(d);
                linha.emplace_back(it->second.extenso);
                linha.emplace_back(obsAdd);
                if (qtdeSer)
                    linha.emplace_back(static_cast<std::int64_t>(*qtdeSer));
                else
                    linha.emplace_back();
                q.adicionaLinha(std::move(linha));
            }
        }
    } catch (const ErroDados& e) {
        // Rows already added are discarded before the refusal, so ibqNFS_e is never left half
        // filled.
        q.clear();
        recusa(ctx, e.what());
    } catch (const xbase::Error& e) {
        q.clear();
        recusa(ctx, e.what());
    }
    q.first();
    // Without `filtra`, the run ends with ibqNFS_e filled. The checks and context fields below
    // apply only when `filtra` is set.
    if (!filtra) return;

    // After opening.
    if (q.vazio())
        recusa(ctx,
               "Nenhum registro encontrado na base de dados \r Favor verifica a Nota de Serviço e os "
               "Serviço da mesma");

    // For action "5", a first row that already has a protocol shows a notice for five seconds,
    // marks the form closed and ends the program.
    if (acao == "5" && !apara(q.valor(0, "protocolo").asString()).empty()) {
        ctx.aguarde("");
        ctx.mostraJanela();
        ctx.avisos.substituiAviso("Nenhum Registro encontrado. ", 38);
        ctx.refresh();
        ctx.espera(std::chrono::milliseconds(5000));
        ctx.formFechado = true;
        ctx.encerraPrograma();
    }

    const std::string protocolo = apara(q.valor(0, "protocolo").asString());
    // An authorised invoice takes its NFS-e number and its batch from the row. Otherwise the new
    // batch number is used, unless strict sequence applies to actions "7", "9" and "5".
    if (!protocolo.empty()) {
        ctx.statusEletronica = "NFSe AUTORIZADA. ";
        ctx.numeroNFSe = q.valor(0, "NO_NFES").asString();
        ctx.loteAtual = q.valor(0, "loteConsulta").asString();
    } else if (apara(ctx.config.transSequencial) != "S" ||
               (acao != "7" && acao != "9" && acao != "5")) {
        ctx.loteAtual = Valor(numeroLote).asString();
    } else {
        // Strict sequence: the previous batch must have its NFS-e. The
        // first batch of a company has none before it (LOTE 0 is "not sent").
        const double anterior = maiorLoteGravado;
        bool achou = false;
        double nfse = 0;
        // A highest LOTE of 0 or less means no batch has been sent before, so no previous batch
        // needs to be checked.
        if (anterior <= 0) {
            ctx.loteAtual = Valor(numeroLote).asString();
        } else {
            try {
                auto& s = dm.IBDSinfes();
                // The record carrying the highest LOTE is looked up. If it has no NFS-e, the run
                // is refused naming that batch, for example 41. If it is not found, the run goes
                // on with the new batch.
                achou = s.locate("LOTE", {Valor(anterior)});
                if (achou) nfse = s.fieldByName("NO_NFES").asFloat();
            } catch (const ErroDados& e) {
                recusa(ctx, e.what());
            }
        }
        if (achou && nfse <= 0)
            recusa(ctx, "Não foi possível enviar este lote. Estamos aguardando o lote " + Valor(anterior).asString());
        ctx.loteAtual = Valor(numeroLote).asString();
    }

    const Valor& primeiro = q.valor(0, "codMuncEmp");
    ctx.codMunicipio = primeiro.asString();
    ctx.codSiafiEmp = q.valor(0, "codsiafiEmp").asString();
    ctx.empresaRPS = q.valor(0, "empresa").asString();
    ctx.emailTomador = q.valor(0, "email").asString();
    ctx.chaveNFSe = q.valor(0, "chave_nfes").asString();
    ctx.numeroRPS = q.valor(0, "NO_RPS").asString();
    ctx.protocoloRPS = q.valor(0, "protocolo").asString();
    // qtdeRegistros is the given record number when there was one; for a batch without it, it is
    // the number of rows produced.
    if (registro)
        ctx.qtdeRegistros = *registro;
    else
        ctx.qtdeRegistros = static_cast<long long>(q.tamanho());

    // For action "10", the rows come from SINFSERV. The SINFES record with the same NO_REG
    // supplies the quoted record, NFS-e and RPS numbers; if no such record exists, these are left
    // unchanged.
    if (acao == "10") {
        try {
            auto& s = dm.IBDSinfes();
            s.first();
            if (s.locate("NO_REG", {q.valor(0, "no_reg")})) {
                ctx.relVlanc = "'" + s.fieldByName("NO_REG").asString() + "'";
                ctx.relVnfse = "'" + s.fieldByName("NO_NFES").asString() + "'";
                ctx.relVrps = "'" + s.fieldByName("NO_RPS").asString() + "'";
            }
        } catch (const ErroDados& e) {
            recusa(ctx, e.what());
        }
    }
}

// The check applies only under strict sequence. The record comes from ctx.numRegistro, and the
// `registro` argument is not read. A record that is not found gives false. For the first record in
// IBDSinfes's order the result is true. Otherwise the result is true only if the record just
// before it has a positive NO_NFES, and in every other case the run is refused naming that record.
bool verificaNFSeAnterior(app::Contexto& ctx, const std::string& /*registro*/) {
    if (apara(ctx.config.transSequencial) != "S") return true;
    const long long reg = registroNumerico(ctx, ctx.numRegistro, "número de registro");
    std::string anterior;
    double nfse = 0;
    try {
        auto& s = ctx.dm->IBDSinfes();
        s.first();
        if (!s.locate("NO_REG", {Valor(static_cast<std::int64_t>(reg))})) return false;
        s.prior();
        // The first invoice of the table has none before it.
        if (s.bof()) return true;
        nfse = s.fieldByName("NO_NFES").asFloat();
        anterior = s.fieldByName("NO_REG").asString();
    } catch (const ErroDados& e) {
        recusa(ctx, e.what());
    }
    if (nfse > 0) return true;
    recusa(ctx, "Não foi possível enviar esta NFSe. Estamos aguardando o registro " + anterior);
}

}  // namespace rivazaza::dados
