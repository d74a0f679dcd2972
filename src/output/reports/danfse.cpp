#include "output/reports/danfse.h"

#include <qrencode.h>

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <map>

#include "output/documentos.h"
#include "output/reports/folha.h"

namespace rivazaza::relatorios {

namespace {

// ------------------------------------------------------------- the XML read

// An element: its local name, its text, its Id and its children.
struct No {
    QString nome, texto, id;
    std::vector<No> filhos;
};

constexpr int kProfundidadeMaxima = 64;

No leElemento(QXmlStreamReader& r, int profundidade) {
    No n;
    n.nome = r.name().toString();
    n.id = r.attributes().value(QStringLiteral("Id")).toString();
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (profundidade >= kProfundidadeMaxima) {
                r.raiseError(QString::fromUtf8("elementos aninhados demais"));
                break;
            }
            n.filhos.push_back(leElemento(r, profundidade + 1));
        } else if (t == QXmlStreamReader::Characters) {
            n.texto += r.text();
        } else if (t == QXmlStreamReader::EndElement) {
            break;
        }
    }
    n.texto = n.texto.trimmed();
    return n;
}

bool leDocumento(const QByteArray& xml, No& raiz, QString* erro) {
    QXmlStreamReader r(xml);
    bool achou = false;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::DTD) {
            r.raiseError(QString::fromUtf8("declaração de tipo de documento (DTD) não é aceita"));
        } else if (t == QXmlStreamReader::StartElement) {
            if (achou) break;  // the reader itself refuses a second root
            raiz = leElemento(r, 0);
            achou = true;
        }
    }
    if (r.hasError() || !achou) {
        if (erro)
            *erro = r.hasError() ? QString::fromUtf8("XML da NFS-e danificado (linha %1, coluna %2: %3).")
                                       .arg(r.lineNumber())
                                       .arg(r.columnNumber())
                                       .arg(r.errorString())
                                 : QString::fromUtf8("XML da NFS-e vazio.");
        return false;
    }
    return true;
}

const No* filho(const No* n, QStringView nome) {
    if (!n) return nullptr;
    for (const auto& f : n->filhos)
        if (f.nome == nome) return &f;
    return nullptr;
}

// "a/b/c" below n.
const No* em(const No* n, QStringView caminho) {
    for (auto parte : caminho.split(u'/')) {
        n = filho(n, parte);
        if (!n) return nullptr;
    }
    return n;
}

QString t(const No* n, QStringView caminho) {
    const No* e = em(n, caminho);
    return e ? e->texto : QString();
}

// The first element, depth first, named `nome`.
const No* procura(const No& n, QStringView nome) {
    if (n.nome == nome) return &n;
    for (const auto& f : n.filhos)
        if (const No* a = procura(f, nome)) return a;
    return nullptr;
}

// ------------------------------------------------------------- formatting

const QString kVazio = QStringLiteral("-");

QString ou(const QString& v) { return v.isEmpty() ? kVazio : v; }

bool numero(const QString& v, double& d) {
    bool ok = false;
    d = v.trimmed().toDouble(&ok);
    return ok;
}

QString dinheiro(const QString& v) {
    double d;
    if (!numero(v, d)) return kVazio;
    return "R$ " + q(output::moeda(d));
}
QString dinheiro(double d) { return "R$ " + q(output::moeda(d)); }

QString percentual(const QString& v) {
    double d;
    if (!numero(v, d)) return kVazio;
    return q(output::moeda(d)) + "%";
}

double valor(const No* n, QStringView caminho) {
    double d;
    return numero(t(n, caminho), d) ? d : 0.0;
}

// "2026-12-13" or "2026-12-13T10:20:30-03:00" as dd/mm/yyyy [hh:mm:ss].
QString dataBr(const QString& v, bool comHora) {
    if (v.size() < 10 || v[4] != u'-' || v[7] != u'-') return ou(v);
    QString r = v.mid(8, 2) + "/" + v.mid(5, 2) + "/" + v.left(4);
    if (comHora && v.size() >= 19 && v[10] == u'T') r += " " + v.mid(11, 8);
    return r;
}

QString documento(const QString& v) { return v.isEmpty() ? kVazio : q(output::cpfCnpj(v.toStdString())); }

QString cep(const QString& v) { return v.size() == 8 ? v.left(5) + "-" + v.mid(5) : ou(v); }

QString juntos(const QStringList& partes, const QString& sep) {
    QStringList v;
    for (const auto& p : partes)
        if (!p.trimmed().isEmpty()) v << p.trimmed();
    return v.join(sep);
}

// The text of a layout code; an unknown code shows as it is.
QString tabela(const std::map<QString, QString>& textos, const QString& codigo) {
    if (codigo.isEmpty()) return kVazio;
    auto it = textos.find(codigo);
    return it == textos.end() ? codigo : it->second;
}

// ------------------------------------------------------------- people

struct Pessoa {
    QString documento, inscricao, fone, nome, email, endereco, municipio, cep;
};

BlocoDanfse blocoPessoa(const QString& titulo, const Pessoa& p, const QString& ausente) {
    BlocoDanfse b;
    b.titulo = titulo;
    b.ausente = ausente;
    b.linhas.push_back({{{"CNPJ / CPF / NIF", ou(p.documento), 1, true},
                         {QString::fromUtf8("Inscrição Municipal"), ou(p.inscricao)},
                         {"Telefone", ou(p.fone)}}});
    b.linhas.push_back({{{"Nome / Nome Empresarial", ou(p.nome), 2, true}, {"E-mail", ou(p.email)}}});
    b.linhas.push_back({{{QString::fromUtf8("Endereço"), ou(p.endereco), 1.4},
                         {QString::fromUtf8("Município"), ou(p.municipio), 1},
                         {"CEP", ou(p.cep), 0.6}}});
    return b;
}

// ------------------------------------------------------------- national

const std::map<QString, QString> kOpSimpNac = {
    {"1", QString::fromUtf8("Não Optante")},
    {"2", QString::fromUtf8("Optante - Microempreendedor Individual (MEI)")},
    {"3", QString::fromUtf8("Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)")}};
const std::map<QString, QString> kRegApTribSN = {
    {"1", QString::fromUtf8("Tributos federais e municipal pelo SN")},
    {"2", QString::fromUtf8("Tributos federais pelo SN e ISSQN pela NFS-e")},
    {"3", QString::fromUtf8("Tributos federais e municipal pela NFS-e")}};
const std::map<QString, QString> kRegEspTrib = {
    {"0", "Nenhum"},
    {"1", "Ato Cooperado (Cooperativa)"},
    {"2", "Estimativa"},
    {"3", "Microempresa Municipal"},
    {"4", QString::fromUtf8("Notário ou Registrador")},
    {"5", QString::fromUtf8("Profissional Autônomo")},
    {"6", "Sociedade de Profissionais"}};
const std::map<QString, QString> kTribIssqn = {{"1", QString::fromUtf8("Operação Tributável")},
                                               {"2", "Imunidade"},
                                               {"3", QString::fromUtf8("Exportação de Serviço")},
                                               {"4", QString::fromUtf8("Não Incidência")}};
const std::map<QString, QString> kRetIssqn = {{"1", QString::fromUtf8("Não Retido")},
                                              {"2", "Retido pelo Tomador"},
                                              {"3", QString::fromUtf8("Retido pelo Intermediário")}};
const std::map<QString, QString> kImunidade = {
    {"0", QString::fromUtf8("Imunidade (tipo não informado)")},
    {"1", QString::fromUtf8("Patrimônio, renda ou serviços, uns dos outros (CF/88, art. 150, VI, a)")},
    {"2", QString::fromUtf8("Templos de qualquer culto (CF/88, art. 150, VI, b)")},
    {"3", QString::fromUtf8("Partidos, entidades sindicais, educação e assistência social (CF/88, art. 150, VI, c)")},
    {"4", QString::fromUtf8("Livros, jornais, periódicos e o papel para sua impressão (CF/88, art. 150, VI, d)")},
    {"5", QString::fromUtf8("Fonogramas e videofonogramas musicais (CF/88, art. 150, VI, e)")}};
const std::map<QString, QString> kSuspensao = {
    {"1", QString::fromUtf8("Suspensa por decisão judicial")},
    {"2", QString::fromUtf8("Suspensa por processo administrativo")}};
const std::map<QString, QString> kSituacao = {{"100", "NFS-e gerada"},
                                              {"101", QString::fromUtf8("NFS-e de substituição gerada")},
                                              {"102", QString::fromUtf8("NFS-e de decisão judicial")},
                                              {"103", "NFS-e avulsa"}};

// The emitter (emit) or, in an NFS-e that lacks it, the DPS's provider.
Pessoa pessoaNacional(const No* p, const No* endereco, const No& inf, bool emitente) {
    Pessoa r;
    if (!p) return r;
    r.documento = !t(p, u"CNPJ").isEmpty() ? documento(t(p, u"CNPJ"))
                  : !t(p, u"CPF").isEmpty() ? documento(t(p, u"CPF"))
                                            : ou(t(p, u"NIF"));
    r.inscricao = t(p, u"IM");
    r.fone = t(p, u"fone");
    r.nome = t(p, u"xNome");
    r.email = t(p, u"email");
    if (!endereco) return r;
    r.endereco = juntos({t(endereco, u"xLgr"), t(endereco, u"nro"), t(endereco, u"xCpl"), t(endereco, u"xBairro")},
                        ", ");
    QString cMun = t(endereco, u"cMun");
    if (cMun.isEmpty()) cMun = t(endereco, u"endNac/cMun");
    QString uf = t(endereco, u"UF");
    QString nomeMun;
    if (!cMun.isEmpty() && cMun == t(&inf, u"DPS/infDPS/cLocEmi") && emitente) nomeMun = t(&inf, u"xLocEmi");
    else if (!cMun.isEmpty() && cMun == t(&inf, u"DPS/infDPS/serv/locPrest/cLocPrestacao"))
        nomeMun = t(&inf, u"xLocPrestacao");
    else if (!cMun.isEmpty() && cMun == t(&inf, u"cLocIncid")) nomeMun = t(&inf, u"xLocIncid");
    r.municipio = juntos({nomeMun.isEmpty() ? cMun : nomeMun, uf}, " - ");
    if (const No* ext = filho(endereco, u"endExt"))
        r.municipio = juntos({t(ext, u"xCidade"), t(ext, u"xEstProvReg"), t(ext, u"cPais")}, " - ");
    r.cep = t(endereco, u"CEP");
    if (r.cep.isEmpty()) r.cep = t(endereco, u"endNac/CEP");
    if (r.cep.isEmpty()) r.cep = t(endereco, u"endExt/cEndPost");
    r.cep = cep(r.cep);
    return r;
}

QString codigoNacional(const QString& c) {
    return c.size() == 6 ? c.left(2) + "." + c.mid(2, 2) + "." + c.mid(4, 2) : ou(c);
}

void leNacional(const No& inf, Danfse& d) {
    const No* dps = em(&inf, u"DPS/infDPS");
    const No* v = em(dps, u"valores");
    const No* trib = em(v, u"trib/tribMun");
    const No* fed = em(v, u"trib/tribFed");
    const No* vn = filho(&inf, u"valores");
    d.nacional = true;
    d.titulo = "DANFSe v1.0";
    d.subtitulo = QString::fromUtf8("Documento Auxiliar da NFS-e");
    d.numero = t(&inf, u"nNFSe");
    d.chave = inf.id.startsWith("NFS") ? inf.id.mid(3) : inf.id;
    d.municipio = QString::fromUtf8("Município emissor: ") + ou(t(&inf, u"xLocEmi"));
    if (t(dps, u"tpAmb") == "2")
        d.aviso = QString::fromUtf8("NFS-e SEM VALIDADE JURÍDICA (emitida em ambiente de homologação)");
    if (!d.chave.isEmpty()) {
        d.enderecoQr = "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=" + d.chave;
        d.textoQr = QString::fromUtf8(
            "A autenticidade desta NFS-e pode ser verificada pela leitura deste código QR ou pela consulta da "
            "chave de acesso no portal nacional da NFS-e");
    }
    d.identificacao.push_back({{{"Chave de Acesso da NFS-e", ou(d.chave), 2.4, true}}});
    d.identificacao.push_back({{{QString::fromUtf8("Número da NFS-e"), ou(d.numero), 1, true},
                                {QString::fromUtf8("Competência da NFS-e"), dataBr(t(dps, u"dCompet"), false)},
                                {QString::fromUtf8("Data e Hora da emissão da NFS-e"), dataBr(t(&inf, u"dhProc"), true)}}});
    d.identificacao.push_back({{{QString::fromUtf8("Número da DPS"), ou(t(dps, u"nDPS"))},
                                {QString::fromUtf8("Série da DPS"), ou(t(dps, u"serie"))},
                                {QString::fromUtf8("Data e Hora da emissão da DPS"), dataBr(t(dps, u"dhEmi"), true)}}});

    // Emitter and its tax regime.
    const No* emitente = filho(&inf, u"emit");
    const No* prest = filho(dps, u"prest");
    Pessoa pe = emitente ? pessoaNacional(emitente, filho(emitente, u"enderNac"), inf, true)
                     : pessoaNacional(prest, filho(prest, u"end"), inf, true);
    if (emitente && pe.fone.isEmpty()) pe.fone = t(prest, u"fone");
    if (emitente && pe.email.isEmpty()) pe.email = t(prest, u"email");
    BlocoDanfse be = blocoPessoa(QString::fromUtf8("EMITENTE DA NFS-e  -  Prestador do Serviço"), pe, {});
    be.linhas.push_back({{{"Simples Nacional na Data de Competência",
                           tabela(kOpSimpNac, t(prest, u"regTrib/opSimpNac"))},
                          {QString::fromUtf8("Regime de Apuração Tributária pelo SN"),
                           tabela(kRegApTribSN, t(prest, u"regTrib/regApTribSN"))}}});
    d.blocos.push_back(be);

    const No* toma = filho(dps, u"toma");
    if (toma)
        d.blocos.push_back(blocoPessoa(QString::fromUtf8("TOMADOR DO SERVIÇO"),
                                       pessoaNacional(toma, filho(toma, u"end"), inf, false), {}));
    else
        d.blocos.push_back({QString::fromUtf8("TOMADOR DO SERVIÇO"), {}, QString::fromUtf8("NÃO IDENTIFICADO NA NFS-e")});
    const No* interm = filho(dps, u"interm");
    if (interm)
        d.blocos.push_back(blocoPessoa(QString::fromUtf8("INTERMEDIÁRIO DO SERVIÇO"),
                                       pessoaNacional(interm, filho(interm, u"end"), inf, false), {}));
    else
        d.blocos.push_back(
            {QString::fromUtf8("INTERMEDIÁRIO DO SERVIÇO"), {}, QString::fromUtf8("NÃO IDENTIFICADO NA NFS-e")});

    // The service.
    const No* serv = filho(dps, u"serv");
    BlocoDanfse bs{QString::fromUtf8("SERVIÇO PRESTADO"), {}, {}};
    const QString cTribMun = t(serv, u"cServ/cTribMun");
    QString local = t(&inf, u"xLocPrestacao");
    if (local.isEmpty()) local = t(serv, u"locPrest/cLocPrestacao");
    bs.linhas.push_back({{{QString::fromUtf8("Código de Tributação Nacional"),
                           codigoNacional(t(serv, u"cServ/cTribNac")) + " - " + ou(t(&inf, u"xTribNac")), 2.2},
                          {QString::fromUtf8("Código de Tributação Municipal"),
                           cTribMun.isEmpty() ? kVazio : juntos({cTribMun, t(&inf, u"xTribMun")}, " - "), 1},
                          {QString::fromUtf8("Local da Prestação"), ou(local), 1},
                          {QString::fromUtf8("País da Prestação"), ou(t(serv, u"locPrest/cPaisPrestacao")), 0.6}},
                         false, 3});
    bs.linhas.push_back({{{QString::fromUtf8("Descrição do Serviço"), ou(t(serv, u"cServ/xDescServ"))}}, true});
    d.blocos.push_back(bs);

    // Municipal taxes.
    const QString tpRet = t(trib, u"tpRetISSQN");
    const bool issRetido = tpRet == "2" || tpRet == "3";
    QString dedRed = t(vn, u"vCalcDR");
    if (dedRed.isEmpty()) dedRed = t(v, u"vDedRed/vDR");
    QString aliq = t(vn, u"pAliqAplic");
    if (aliq.isEmpty()) aliq = t(trib, u"pAliq");
    BlocoDanfse bm{QString::fromUtf8("TRIBUTAÇÃO MUNICIPAL"), {}, {}};
    bm.linhas.push_back({{{QString::fromUtf8("Tributação do ISSQN"), tabela(kTribIssqn, t(trib, u"tribISSQN"))},
                          {QString::fromUtf8("País Resultado da Prestação do Serviço"), ou(t(trib, u"cPaisResult"))},
                          {QString::fromUtf8("Município de Incidência do ISSQN"), ou(t(&inf, u"xLocIncid"))},
                          {QString::fromUtf8("Regime Especial de Tributação"),
                           tabela(kRegEspTrib, t(prest, u"regTrib/regEspTrib"))}}});
    bm.linhas.push_back({{{"Tipo de Imunidade", tabela(kImunidade, t(trib, u"tpImunidade"))},
                          {QString::fromUtf8("Suspensão da Exigibilidade do ISSQN"),
                           filho(trib, u"exigSusp") ? tabela(kSuspensao, t(trib, u"exigSusp/tpSusp"))
                                                    : QString::fromUtf8("Não")},
                          {QString::fromUtf8("Número Processo Suspensão"), ou(t(trib, u"exigSusp/nProcesso"))},
                          {QString::fromUtf8("Benefício Municipal"), ou(t(trib, u"BM/nBM"))}}});
    bm.linhas.push_back({{{QString::fromUtf8("Valor do Serviço"), dinheiro(t(v, u"vServPrest/vServ"))},
                          {"Desconto Incondicionado", dinheiro(t(v, u"vDescCondIncond/vDescIncond"))},
                          {QString::fromUtf8("Total Deduções/Reduções"), dinheiro(dedRed)},
                          {QString::fromUtf8("Cálculo do BM"), dinheiro(t(vn, u"vCalcBM"))}}});
    bm.linhas.push_back({{{"BC ISSQN", dinheiro(t(vn, u"vBC"))},
                          {QString::fromUtf8("Alíquota Aplicada"), percentual(aliq)},
                          {QString::fromUtf8("Retenção do ISSQN"), tabela(kRetIssqn, tpRet), 1, issRetido},
                          {"ISSQN Apurado", dinheiro(t(vn, u"vISSQN"))}}});
    d.blocos.push_back(bm);

    // Federal taxes.
    const No* pc = filho(fed, u"piscofins");
    const bool pcRetido = t(pc, u"tpRetPisCofins") == "1";
    const double retFed = valor(fed, u"vRetIRRF") + valor(fed, u"vRetCP") + valor(fed, u"vRetCSLL") +
                          (pcRetido ? valor(pc, u"vPis") + valor(pc, u"vCofins") : 0.0);
    BlocoDanfse bf{QString::fromUtf8("TRIBUTAÇÃO FEDERAL"), {}, {}};
    bf.linhas.push_back({{{"IRRF", dinheiro(t(fed, u"vRetIRRF")), 0.6},
                          {QString::fromUtf8("Contribuição Previdenciária - Retida"), dinheiro(t(fed, u"vRetCP")), 1.3},
                          {"CSLL - Retida", dinheiro(t(fed, u"vRetCSLL")), 0.8},
                          {QString::fromUtf8("PIS - ") + (pcRetido ? "Retido" : QString::fromUtf8("Débito Apuração Própria")),
                           dinheiro(t(pc, u"vPis"))},
                          {QString::fromUtf8("COFINS - ") + (pcRetido ? "Retido" : QString::fromUtf8("Débito Apuração Própria")),
                           dinheiro(t(pc, u"vCofins"))}}});
    d.blocos.push_back(bf);

    // Totals.
    QString liquido = t(vn, u"vLiq");
    BlocoDanfse bt{QString::fromUtf8("VALOR TOTAL DA NFS-e"), {}, {}};
    bt.linhas.push_back({{{QString::fromUtf8("Valor do Serviço"), dinheiro(t(v, u"vServPrest/vServ"))},
                          {"Desconto Condicionado", dinheiro(t(v, u"vDescCondIncond/vDescCond"))},
                          {"Desconto Incondicionado", dinheiro(t(v, u"vDescCondIncond/vDescIncond"))},
                          {"ISSQN Retido", issRetido ? dinheiro(t(vn, u"vISSQN")) : kVazio},
                          {QString::fromUtf8("Total das Retenções Federais"), retFed > 0 ? dinheiro(retFed) : kVazio, 1.3},
                          {QString::fromUtf8("Valor Líquido da NFS-e"), dinheiro(liquido), 1.1, true}}});
    d.blocos.push_back(bt);

    // Approximate taxes.
    const No* tot = em(v, u"trib/totTrib");
    QString tf = kVazio, te = kVazio, tm = kVazio;
    if (const No* m = filho(tot, u"vTotTrib")) {
        tf = dinheiro(t(m, u"vTotTribFed"));
        te = dinheiro(t(m, u"vTotTribEst"));
        tm = dinheiro(t(m, u"vTotTribMun"));
    } else if (const No* p = filho(tot, u"pTotTrib")) {
        tf = percentual(t(p, u"pTotTribFed"));
        te = percentual(t(p, u"pTotTribEst"));
        tm = percentual(t(p, u"pTotTribMun"));
    } else if (!t(tot, u"pTotTribSN").isEmpty()) {
        tf = QString::fromUtf8("Simples Nacional: ") + percentual(t(tot, u"pTotTribSN"));
    }
    d.blocos.push_back({QString::fromUtf8("TOTAIS APROXIMADOS DOS TRIBUTOS"),
                        {{{{"Federais", tf}, {"Estaduais", te}, {"Municipais", tm}}}},
                        {}});

    // Complementary information.
    QStringList info;
    if (!t(serv, u"infoCompl/xInfComp").isEmpty()) info << t(serv, u"infoCompl/xInfComp");
    if (!t(serv, u"infoCompl/xPed").isEmpty()) info << "Pedido: " + t(serv, u"infoCompl/xPed");
    if (!t(serv, u"cServ/cNBS").isEmpty()) info << "NBS: " + juntos({t(serv, u"cServ/cNBS"), t(&inf, u"xNBS")}, " - ");
    if (!t(&inf, u"xOutInf").isEmpty()) info << t(&inf, u"xOutInf");
    const QString sub = t(dps, u"subst/chSubstda");
    if (!sub.isEmpty()) info << QString::fromUtf8("NFS-e substituída: ") + sub;
    d.blocos.push_back({QString::fromUtf8("INFORMAÇÕES COMPLEMENTARES"),
                        {{{{"", info.isEmpty() ? kVazio : info.join("\n")}}, true}},
                        {}});
    d.situacao = tabela(kSituacao, t(&inf, u"cStat"));
}

// ------------------------------------------------------------- municipal (ABRASF)

const std::map<QString, QString> kSimNao = {{"1", "Sim"}, {"2", QString::fromUtf8("Não")}};
const std::map<QString, QString> kRegEspAbrasf = {{"1", "Microempresa Municipal"},
                                                  {"2", "Estimativa"},
                                                  {"3", "Sociedade de Profissionais"},
                                                  {"4", "Cooperativa"},
                                                  {"5", "Microempreendedor Individual (MEI)"},
                                                  {"6", "Microempresa ou Empresa de Pequeno Porte (ME/EPP)"}};

Pessoa pessoaAbrasf(const No* p, QStringView identificacao) {
    Pessoa r;
    if (!p) return r;
    const No* id = filho(p, identificacao);
    QString doc = t(id, u"CpfCnpj/Cnpj");
    if (doc.isEmpty()) doc = t(id, u"CpfCnpj/Cpf");
    if (doc.isEmpty()) doc = t(id, u"Cnpj");
    if (doc.isEmpty()) doc = t(p, u"CpfCnpj/Cnpj");
    if (doc.isEmpty()) doc = t(p, u"CpfCnpj/Cpf");
    r.documento = documento(doc);
    r.inscricao = t(id, u"InscricaoMunicipal");
    if (r.inscricao.isEmpty()) r.inscricao = t(p, u"InscricaoMunicipal");
    r.nome = t(p, u"RazaoSocial");
    const No* e = filho(p, u"Endereco");
    r.endereco = juntos({t(e, u"Endereco"), t(e, u"Numero"), t(e, u"Complemento"), t(e, u"Bairro")}, ", ");
    r.municipio = juntos({t(e, u"CodigoMunicipio"), t(e, u"Uf")}, " - ");
    r.cep = cep(t(e, u"Cep"));
    r.fone = t(p, u"Contato/Telefone");
    r.email = t(p, u"Contato/Email");
    return r;
}

// Aliquota is a fraction in layout 1 (0.05) and a percentage in most
// layout-2 services (5.00).
QString aliquotaAbrasf(const QString& v) {
    double d;
    if (!numero(v, d)) return kVazio;
    if (d > 0 && d < 1) d *= 100;
    return q(output::moeda(d)) + "%";
}

void leAbrasf(const No& comp, const No& inf, Danfse& d) {
    const No* decl = em(&inf, u"DeclaracaoPrestacaoServico/InfDeclaracaoPrestacaoServico");
    const bool v2 = decl != nullptr;
    const No* base = v2 ? decl : &inf;
    const No* serv = filho(base, u"Servico");
    const No* val = filho(serv, u"Valores");
    const No* vn = v2 ? filho(&inf, u"ValoresNfse") : val;
    d.nacional = false;
    d.titulo = QString::fromUtf8("NFS-e MUNICIPAL");
    d.subtitulo = QString::fromUtf8("Documento da NFS-e emitida no município (não é o DANFSe do padrão nacional)");
    d.numero = t(&inf, u"Numero");
    d.municipio = QString::fromUtf8("Município gerador: ") +
                  ou(juntos({t(&inf, u"OrgaoGerador/CodigoMunicipio"), t(&inf, u"OrgaoGerador/Uf")}, " - "));
    d.cancelada = filho(&comp, u"NfseCancelamento") != nullptr;
    const No* rps = v2 ? em(decl, u"Rps") : &inf;
    d.identificacao.push_back({{{QString::fromUtf8("Número da NFS-e"), ou(d.numero), 1, true},
                                {QString::fromUtf8("Código de Verificação"), ou(t(&inf, u"CodigoVerificacao")), 1.4, true},
                                {QString::fromUtf8("Data e Hora da emissão da NFS-e"), dataBr(t(&inf, u"DataEmissao"), true), 1.3},
                                {QString::fromUtf8("Competência"), dataBr(t(base, u"Competencia"), false)}}});
    d.identificacao.push_back(
        {{{QString::fromUtf8("Número do RPS"), ou(t(rps, u"IdentificacaoRps/Numero"))},
          {QString::fromUtf8("Série do RPS"), ou(t(rps, u"IdentificacaoRps/Serie"))},
          {QString::fromUtf8("Data de emissão do RPS"), dataBr(v2 ? t(rps, u"DataEmissao") : t(&inf, u"DataEmissaoRps"), false)}}});
    d.situacao = "Normal";

    BlocoDanfse be = blocoPessoa(QString::fromUtf8("PRESTADOR DO SERVIÇO"),
                                 pessoaAbrasf(filho(&inf, u"PrestadorServico"), u"IdentificacaoPrestador"), {});
    be.linhas.push_back({{{"Optante pelo Simples Nacional", tabela(kSimNao, t(base, u"OptanteSimplesNacional"))},
                          {QString::fromUtf8("Regime Especial de Tributação"),
                           tabela(kRegEspAbrasf, t(base, u"RegimeEspecialTributacao"))},
                          {QString::fromUtf8("Natureza da Operação"),
                           v2 ? kVazio : ou(q(output::naturezaOperacao(t(&inf, u"NaturezaOperacao").toStdString())))}}});
    d.blocos.push_back(be);

    const No* toma = v2 ? (filho(decl, u"Tomador") ? filho(decl, u"Tomador") : filho(decl, u"TomadorServico"))
                        : filho(&inf, u"TomadorServico");
    if (toma)
        d.blocos.push_back(blocoPessoa(QString::fromUtf8("TOMADOR DO SERVIÇO"), pessoaAbrasf(toma, u"IdentificacaoTomador"), {}));
    else
        d.blocos.push_back({QString::fromUtf8("TOMADOR DO SERVIÇO"), {}, QString::fromUtf8("NÃO IDENTIFICADO NA NFS-e")});
    const No* interm = v2 ? (filho(decl, u"Intermediario") ? filho(decl, u"Intermediario")
                                                             : filho(decl, u"IntermediarioServico"))
                          : filho(&inf, u"IntermediarioServico");
    if (interm)
        d.blocos.push_back({QString::fromUtf8("INTERMEDIÁRIO DO SERVIÇO"),
                            {{{{"CNPJ / CPF", pessoaAbrasf(interm, u"IdentificacaoIntermediario").documento, 1, true},
                               {QString::fromUtf8("Inscrição Municipal"),
                                ou(pessoaAbrasf(interm, u"IdentificacaoIntermediario").inscricao)},
                               {"Nome / Nome Empresarial", ou(t(interm, u"RazaoSocial")), 2}}}},
                            {}});
    else
        d.blocos.push_back(
            {QString::fromUtf8("INTERMEDIÁRIO DO SERVIÇO"), {}, QString::fromUtf8("NÃO IDENTIFICADO NA NFS-e")});

    const QString item = t(serv, u"ItemListaServico");
    QString codigoItem = item;
    codigoItem.remove('.');
    const QString descItem = q(output::descricaoLST(codigoItem.toStdString())).remove(QRegularExpression("^[-–] "));
    BlocoDanfse bs{QString::fromUtf8("SERVIÇO PRESTADO"), {}, {}};
    bs.linhas.push_back({{{QString::fromUtf8("Item da Lista de Serviços (LC 116/2003)"),
                           descItem.isEmpty() ? ou(item) : item + " - " + descItem, 2.4},
                          {QString::fromUtf8("Código CNAE"), ou(t(serv, u"CodigoCnae"))},
                          {QString::fromUtf8("Código de Tributação Municipal"), ou(t(serv, u"CodigoTributacaoMunicipio")), 1.3},
                          {QString::fromUtf8("Município da Prestação"), ou(t(serv, u"CodigoMunicipio"))}},
                         false, 3});
    // The municipal text layouts break the description's lines with "|".
    QString discriminacao = t(serv, u"Discriminacao");
    discriminacao.replace('|', '\n');
    bs.linhas.push_back({{{QString::fromUtf8("Discriminação do Serviço"), ou(discriminacao)}}, true});
    d.blocos.push_back(bs);

    QString issRetido = v2 ? t(serv, u"IssRetido") : t(val, u"IssRetido");
    const bool retido = issRetido == "1";
    QString vIssRet = t(val, u"ValorIssRetido");
    if (vIssRet.isEmpty() && retido) vIssRet = t(vn, u"ValorIss");
    BlocoDanfse bm{QString::fromUtf8("TRIBUTAÇÃO MUNICIPAL (ISS)"), {}, {}};
    bm.linhas.push_back({{{QString::fromUtf8("Valor dos Serviços"), dinheiro(t(val, u"ValorServicos"))},
                          {QString::fromUtf8("Deduções"), dinheiro(t(val, u"ValorDeducoes"))},
                          {"Desconto Incondicionado", dinheiro(t(val, u"DescontoIncondicionado"))},
                          {QString::fromUtf8("Base de Cálculo"), dinheiro(t(vn, u"BaseCalculo"))}}});
    bm.linhas.push_back({{{QString::fromUtf8("Alíquota"), aliquotaAbrasf(t(vn, u"Aliquota").isEmpty() ? t(val, u"Aliquota") : t(vn, u"Aliquota"))},
                          {"Valor do ISS", dinheiro(t(vn, u"ValorIss"))},
                          {"ISS Retido", tabela(kSimNao, issRetido), 1, retido},
                          {"Valor do ISS Retido", retido ? dinheiro(vIssRet) : kVazio}}});
    d.blocos.push_back(bm);

    const double retFed = valor(val, u"ValorPis") + valor(val, u"ValorCofins") + valor(val, u"ValorInss") +
                          valor(val, u"ValorIr") + valor(val, u"ValorCsll") + valor(val, u"OutrasRetencoes");
    d.blocos.push_back({QString::fromUtf8("RETENÇÕES FEDERAIS"),
                        {{{{"PIS", dinheiro(t(val, u"ValorPis"))},
                           {"COFINS", dinheiro(t(val, u"ValorCofins"))},
                           {"INSS", dinheiro(t(val, u"ValorInss"))},
                           {"IR", dinheiro(t(val, u"ValorIr"))},
                           {"CSLL", dinheiro(t(val, u"ValorCsll"))},
                           {QString::fromUtf8("Outras Retenções"), dinheiro(t(val, u"OutrasRetencoes"))}}}},
                        {}});
    d.blocos.push_back({QString::fromUtf8("VALOR TOTAL DA NFS-e"),
                        {{{{QString::fromUtf8("Valor dos Serviços"), dinheiro(t(val, u"ValorServicos"))},
                           {"Desconto Condicionado", dinheiro(t(val, u"DescontoCondicionado"))},
                           {"Desconto Incondicionado", dinheiro(t(val, u"DescontoIncondicionado"))},
                           {"ISS Retido", retido ? dinheiro(vIssRet) : kVazio},
                           {QString::fromUtf8("Total das Retenções Federais"), retFed > 0 ? dinheiro(retFed) : kVazio, 1.3},
                           {QString::fromUtf8("Valor Líquido da NFS-e"), dinheiro(t(vn, u"ValorLiquidoNfse")), 1.1, true}}}},
                        {}});
    const QString outras = t(&inf, u"OutrasInformacoes");
    d.blocos.push_back({QString::fromUtf8("OUTRAS INFORMAÇÕES"), {{{{"", ou(outras)}}, true}}, {}});
}

// ------------------------------------------------------------- painting

constexpr double kLinha = 7.6;    // a row of fields, mm
constexpr double kLinhaValor = 3.4;  // each further line of value
constexpr double kTitulo = 4.6;   // a block's title bar

void pintaCampos(Folha& f, double x, double y, double w, double h, const LinhaDanfse& l) {
    double soma = 0;
    for (const auto& c : l.campos) soma += c.peso;
    double xc = x;
    for (const auto& c : l.campos) {
        const double cw = w * c.peso / soma;
        f.caixa(xc, y, cw, h);
        const bool comRotulo = !c.rotulo.isEmpty();
        if (comRotulo) f.texto(xc, y + 0.2, cw, 3, c.rotulo, Qt::AlignLeft | Qt::AlignTop, 5.5, true);
        const double yv = comRotulo ? y + 2.9 : y + 0.8;
        f.texto(xc, yv, cw, h - (yv - y) - 0.2, c.valor, Qt::AlignLeft | Qt::AlignTop, l.texto ? 7.5 : 7.8, c.destaque);
        xc += cw;
    }
}

void pintaQr(Folha& f, double x, double y, double lado, const QString& texto) {
    const QByteArray dados = texto.toUtf8();
    QRcode* c = QRcode_encodeString(dados.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!c) return;
    const int n = c->width;
    const double m = lado / (n + 2);  // a quiet module around it
    QPainter& p = f.painter();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (c->data[i * n + j] & 1) p.drawRect(f.r(x + (j + 1) * m, y + (i + 1) * m, m * 1.02, m * 1.02));
    p.restore();
    QRcode_free(c);
}

}  // namespace

bool leDanfse(const QByteArray& xml, Danfse& d, QString* erro) {
    No raiz;
    if (!leDocumento(xml, raiz, erro)) return false;
    d = Danfse{};
    if (const No* inf = procura(raiz, u"infNFSe")) {
        if (!em(inf, u"DPS/infDPS") || t(inf, u"nNFSe").isEmpty()) {
            if (erro) *erro = QString::fromUtf8("XML da NFS-e incompleto: faltam o número (nNFSe) ou a DPS (infDPS).");
            return false;
        }
        leNacional(*inf, d);
        return true;
    }
    const No* comp = procura(raiz, u"CompNfse");
    const No* inf = comp ? em(comp, u"Nfse/InfNfse") : nullptr;
    if (inf) {
        if (t(inf, u"Numero").isEmpty()) {
            if (erro) *erro = QString::fromUtf8("XML da NFS-e incompleto: falta o número (InfNfse/Numero).");
            return false;
        }
        leAbrasf(*comp, *inf, d);
        return true;
    }
    if (erro) {
        if (procura(raiz, u"ConsultaNFSe") || procura(raiz, u"Nota"))
            *erro = QString::fromUtf8(
                "O XML é de uma NFS-e do modelo UDIGITAL (DSF), cujo retorno não traz o tomador, o serviço e os "
                "tributos da nota: o documento da NFS-e deste modelo é o do portal do município.");
        else
            *erro = QString::fromUtf8("O XML não contém uma NFS-e (elemento %1 encontrado).").arg(raiz.nome);
    }
    return false;
}

int pintaDanfse(QPagedPaintDevice& dev, const Danfse& d, const Opcoes& op) {
    Folha f(dev);
    if (!f.ativa()) return 0;
    f.novaPagina();
    const double x = kMargem, w = kLargura, fim = kAltura - kMargem - 4;
    double y = kMargem;

    // Title.
    f.caixa(x, y, w, 14);
    f.texto(x + 1, y + 0.5, 110, 8, d.titulo, Qt::AlignLeft | Qt::AlignVCenter, 14, true);
    f.texto(x + 1, y + 8, 120, 5.5, d.subtitulo, Qt::AlignLeft | Qt::AlignVCenter, 7.5);
    f.texto(x + 120, y + 1, w - 121, 12, d.municipio, Qt::AlignRight | Qt::AlignVCenter, 9, true);
    y += 14;
    if (d.cancelada) {
        f.caixa(x, y, w, 9, QColor(250, 215, 215), 0.5);
        f.texto(x, y, w, 9, "NFS-e CANCELADA", Qt::AlignCenter, 16, true);
        y += 9;
    }
    if (!d.aviso.isEmpty()) {
        f.caixa(x, y, w, 5.5, cinza);
        f.texto(x, y, w, 5.5, d.aviso, Qt::AlignCenter, 8, true);
        y += 5.5;
    }

    // Identification, the QR code at its right.
    const double lq = d.enderecoQr.isEmpty() ? 0 : 36;
    const double hId = std::max(static_cast<double>(d.identificacao.size()) * kLinha, lq > 0 ? 31.0 : 0.0);
    const double hl = d.identificacao.empty() ? kLinha : hId / static_cast<double>(d.identificacao.size());
    for (std::size_t i = 0; i < d.identificacao.size(); ++i) {
        LinhaDanfse l = d.identificacao[i];
        if (i == 0) l.campos.push_back({QString::fromUtf8("Situação"), d.cancelada ? "CANCELADA" : ou(d.situacao), 0.8,
                                        d.cancelada});
        pintaCampos(f, x, y + static_cast<double>(i) * hl, w - lq, hl, l);
    }
    if (lq > 0) {
        f.caixa(x + w - lq, y, lq, hId);
        pintaQr(f, x + w - lq + 7, y + 0.5, 22, d.enderecoQr);
        f.texto(x + w - lq, y + 22.5, lq, hId - 22.5, d.textoQr, Qt::AlignCenter, 4.6);
    }
    y += hId + 1;

    // Blocks: rows of fields at their height, rows of text share what is left.
    double fixo = 0, pedido = 0;
    std::vector<double> necessario;
    for (const auto& b : d.blocos) {
        fixo += kTitulo + 0.6;
        for (const auto& l : b.linhas) {
            if (!l.texto) {
                fixo += kLinha + (l.linhasValor - 1) * kLinhaValor;
                continue;
            }
            const double h = f.altura(w, l.campos.front().valor, 7.5) + (l.campos.front().rotulo.isEmpty() ? 1.5 : 4);
            necessario.push_back(std::max(h, 8.0));
            pedido += necessario.back();
        }
    }
    const double livre = std::max(0.0, fim - y - fixo);
    const double escala = pedido > livre && pedido > 0 ? livre / pedido : 1.0;
    std::size_t k = 0;
    for (const auto& b : d.blocos) {
        secao(f, y, b.linhas.empty() && !b.ausente.isEmpty() ? b.titulo + "  -  " + b.ausente : b.titulo, kTitulo);
        y += kTitulo;
        for (const auto& l : b.linhas) {
            const double h = l.texto ? std::max(8.0, necessario[k++] * escala)
                                     : kLinha + (l.linhasValor - 1) * kLinhaValor;
            pintaCampos(f, x, y, w, h, l);
            y += h;
        }
        y += 0.6;
    }

    f.texto(x, kAltura - kMargem - 4, w, 4,
            QString::fromUtf8("Documento gerado por RivaZAZa a partir do XML da NFS-e em ") +
                op.hoje.toString("dd/MM/yyyy") + ".",
            Qt::AlignRight | Qt::AlignVCenter, 5.5);
    if (d.cancelada) {
        QPainter& p = f.painter();
        p.save();
        QFont fonte("DejaVu Sans");
        fonte.setPointSizeF(60);
        fonte.setBold(true);
        p.setFont(fonte);
        p.setPen(QColor(200, 60, 60, 70));
        const QRectF pagina = f.r(0, 0, 210, kAltura);
        p.translate(pagina.center());
        p.rotate(-55);
        p.drawText(QRectF(-pagina.height() / 2, -pagina.width() / 4, pagina.height(), pagina.width() / 2),
                   Qt::AlignCenter, "CANCELADA");
        p.restore();
    }
    return f.paginas();
}

}  // namespace rivazaza::relatorios
