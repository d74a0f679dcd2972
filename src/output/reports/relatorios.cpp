#include "output/reports/relatorios.h"

#include "output/reports/folha.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextLayout>
#include <QTextOption>

#include <memory>

namespace rivazaza::relatorios {

namespace {

// ---------------------------------------------------------------- WebISS RPS

void rpsWebIss(Folha& f, const output::Rps& d, const Opcoes& op) {
    const double x = kMargem, w = kLargura;
    double y = kMargem;
    f.caixa(x, y, w, 15);
    f.texto(x, y + 1, w, 7, "Prefeitura Municipal de " + q(d.cidade), Qt::AlignCenter, 12, true);
    f.texto(x, y + 8, w, 6, "Secretaria da Fazenda", Qt::AlignCenter, 10);
    y += 15;
    f.caixa(x, y, w, 10, cinza);
    f.texto(x, y, w, 10, QString::fromUtf8("Recibo Provisório de Serviço - eRPS®"), Qt::AlignCenter, 16, true);
    y += 11;
    f.texto(x, y, 80, 6, "RPS : " + q(d.numeroRps) + " / Série " + q(d.serie) + " / 1- RPS   ",
            Qt::AlignLeft | Qt::AlignVCenter, 10, true);
    if (!d.numeroNfse.empty())
        f.texto(x + 80, y, w - 80, 6,
                "NFSe: " + q(d.numeroNfse) + QString::fromUtf8("    Cód. Verificação : ") + q(d.chave),
                Qt::AlignRight | Qt::AlignVCenter, 10, true);
    y += 6;
    f.texto(x, y, w, 5, QString::fromUtf8("Data de Emissão : ") + q(d.dataEmissao), Qt::AlignLeft | Qt::AlignVCenter, 9);
    y += 6;

    secao(f, y, "Prestador");
    y += 5;
    f.caixa(x, y, w, 15);
    f.texto(x, y, w, 5, QString::fromUtf8("Razão Social : ") + q(d.empresa));
    f.texto(x, y + 5, w, 5, "CNPJ :" + q(d.cnpjPrestador));
    f.texto(x, y + 10, w, 5, QString::fromUtf8("Inscrição Municipal : ") + q(d.insMun));
    y += 16;
    secao(f, y, "Tomador");
    y += 5;
    f.caixa(x, y, w, 15);
    f.texto(x, y, w, 5, QString::fromUtf8("Razão Social : ") + q(d.tomador));
    f.texto(x, y + 5, w, 5, "CNPJ/CPF :" + q(d.cpfCnpjTomador));
    f.texto(x, y + 10, w, 5, QString::fromUtf8("Inscrição Municipal : ") + q(d.insMunTomador));
    y += 16;

    secao(f, y, QString::fromUtf8("Dados do Serviço"));
    y += 5;
    const double hLst = std::min(16.0, std::max(5.0, f.altura(w, q(d.lst) + " - " + q(d.descLst), 8)));
    f.caixa(x, y, w, 15 + 5 + hLst);
    f.texto(x, y, w, 5, QString::fromUtf8("Natureza de Operação : ") + q(d.natOper));
    f.texto(x, y + 5, w / 2, 5, "Tipo Regime Especial : ");
    f.texto(x + w / 2, y + 5, w / 2, 5, QString::fromUtf8("Código da Obra :"));
    f.texto(x, y + 10, w, 5, "ART : " + q(d.art));
    f.texto(x, y + 15, w, 5, QString::fromUtf8("Serviço LC-116"), Qt::AlignLeft | Qt::AlignVCenter, 8, true);
    f.texto(x, y + 20, w, hLst, q(d.lst) + " - " + q(d.descLst), Qt::AlignLeft | Qt::AlignTop, 8);
    y += 20 + hLst + 1;

    secao(f, y, QString::fromUtf8("Descrição dos serviços"));
    y += 5;
    f.caixa(x, y, w, 38);
    f.texto(x, y + 1, w, 37, q(d.descricaoServico), Qt::AlignLeft | Qt::AlignTop, 8.5);
    y += 39;

    secao(f, y, QString::fromUtf8("Retenções Federais"));
    y += 5;
    const QString ret[][2] = {{"PIS", q(d.pis)}, {"COFINS", q(d.cofins)}, {"INSS", q(d.inss)},
                              {"IR", q(d.ir)},   {"CSLL", q(d.csll)},     {"Outras", q(d.outras)}};
    for (int i = 0; i < 6; ++i) f.campo(x + i * w / 6, y, w / 6, 10, ret[i][0], ret[i][1], 8.5, false, Qt::AlignRight);
    y += 11;

    secao(f, y, "Valores");
    y += 5;
    const QString l1[][2] = {{QString::fromUtf8("Valor dos Serviços"), q(d.vrServico)},
                             {QString::fromUtf8("Deduções"), q(d.deducoes)},
                             {"Incondcionado", q(d.descIncond)},
                             {QString::fromUtf8(" Base de Cálculo"), q(d.baseCalculo)},
                             {QString::fromUtf8("Alíquota"), q(d.aliquota)}};
    const QString l2[][2] = {{" ISS", q(d.iss)},
                             {" ISS Retido", q(d.issRetido)},
                             {"Condicionado", q(d.descCond)},
                             {QString::fromUtf8(" Valor Líquido"), q(d.vrLiquido)},
                             {" Valor Total", q(d.vrTotal)}};
    for (int i = 0; i < 5; ++i) f.campo(x + i * w / 5, y, w / 5, 10, l1[i][0], l1[i][1], 8.5, false, Qt::AlignRight);
    y += 10;
    for (int i = 0; i < 5; ++i)
        f.campo(x + i * w / 5, y, w / 5, 10, l2[i][0], l2[i][1], 9, i == 4, Qt::AlignRight);
    y += 12;

    const double yStub = kAltura - kMargem - 34;
    const double hAviso = std::max(18.0, std::min(yStub - 3 - y, 30.0));
    f.caixa(x, y, w, hAviso, cinza);
    f.texto(x + 1, y + 1, w - 2, hAviso - 2,
            QString::fromUtf8(
                "Este Recibo Provisório de Serviço - RPS NÃO TEM VALIDADE COMO NOTA FISCAL. O RPS deverá ser "
                "convertido em Nota Fiscal de Serviço Eletrônica (NFS-e) até o 10º (décimo) dia subsequente ao da "
                "sua emissão, não podendo ultrapassar o 5º (quinto) dia do mês seguinte; caso contrário, o tomador "
                "deverá comunicar o fato à Prefeitura pelo portal WebISS do município ou pelo telefone da "
                "Secretaria da Fazenda.\n"
                "Informe ao prestador um endereço de e-mail para receber automaticamente a NFS-e."),
            Qt::AlignLeft | Qt::AlignTop, 8);

    // Receipt stub.
    f.linha(x, yStub - 1.5, x + w, yStub - 1.5, true);
    f.caixa(x, yStub, w, 34);
    f.texto(x, yStub, 140, 8,
            "Recebemos de " + q(d.empresa) + QString::fromUtf8(", os serviços constantes no RPS`s indicados acima."),
            Qt::AlignLeft | Qt::AlignVCenter, 8);
    f.texto(x, yStub + 8, 140, 5, "Emissão " + op.hoje.toString("dd/MM/yyyy") + " Tomador :  " + q(d.tomador),
            Qt::AlignLeft | Qt::AlignVCenter, 8);
    f.texto(x, yStub + 13, 140, 5, "CPF/CNPJ:" + q(d.cnpjPrestador), Qt::AlignLeft | Qt::AlignVCenter, 8);
    f.campo(x + 1, yStub + 20, 40, 12, "DATA ", "     /          /");
    f.campo(x + 43, yStub + 20, 96, 12, QString::fromUtf8("Identificação e assinatura do Recebedor"), "");
    f.caixa(x + 141, yStub, w - 141, 34);
    f.campo(x + 141, yStub, w - 141, 11, QString::fromUtf8("Nº RPS"), q(d.numeroRps), 10, true, Qt::AlignCenter);
    f.campo(x + 141, yStub + 11, w - 141, 11, QString::fromUtf8("Nº NFSe "), q(d.numeroNfse), 10, true,
            Qt::AlignCenter);
    f.texto(x + 141, yStub + 22, w - 141, 12, q(d.chave), Qt::AlignCenter, 9, true);

    f.vertical(kMargem + kLargura + 0.5, kMargem, 8, kAltura - 2 * kMargem,
               QString::fromUtf8("RivaZAZa NFS-e - emissão de notas fiscais de serviço eletrônicas"), 6, false,
               QColor(110, 110, 110));
}

// ------------------------------------------------------- UDigital RPS layout

// The texts that the statement's page 3 changes on the same layout.
struct TextosUDigital {
    QString stub;                 // receipt stub text
    QString assinatura = QString::fromUtf8("Identificação e assinatura do recebedor");
    QString caixaStub = QString::fromUtf8("Detalhamento de Serviços");
    QString rpsStub;              // "RPS : n"
    QString titulo = QString::fromUtf8("RECIBO PROVISÓRIO DE SERVIÇOS  -  RPS");
    double tituloPt = 11;
    QString rotuloRps = QString::fromUtf8("Recibo Provisório de Serviço");
    QString aviso = QString::fromUtf8(
        "Este recibo Provisório de Serviço - RPS não é valido como documento fiscal. O prestador do serviço, no "
        "prazo de até 5 (Cinco) dias da emissão deste RPS, deverá substituí-lo por uma Nota Fiscal de Serviço "
        "Eletrônica.");
    bool referencia = true;       // "VALOR TOTAL DO RPS" and "REF: NFSe" on the last page
};

struct LinhaItem {
    QString desc, qtde, unit, desc_, total;
    double h = 5;
};

constexpr double kTopoItens = kMargem + 24 + 3 + 22 + 27 + 33 + 11 + 6;
constexpr double kRodape = 30;  // footer height

// Pages an UDigital document takes, given the item heights.
std::vector<std::vector<int>> paginasItens(const std::vector<LinhaItem>& itens) {
    std::vector<std::vector<int>> pags(1);
    const double limite = kAltura - kMargem - kRodape - 6;  // keep a filler row
    double y = kTopoItens;
    for (int i = 0; i < static_cast<int>(itens.size()); ++i) {
        if (y + itens[i].h > limite && !pags.back().empty()) {
            pags.emplace_back();
            y = kTopoItens;
        }
        pags.back().push_back(i);
        y += itens[i].h;
    }
    return pags;
}

void paginaUDigital(Folha& f, const output::Rps& d, const TextosUDigital& t, const Opcoes& op,
                    const std::vector<LinhaItem>& itens, const std::vector<int>& daPagina, int pagina, int total,
                    bool ultima) {
    const double x = kMargem, w = kLargura;
    double y = kMargem;
    // Receipt stub.
    f.caixa(x, y, w, 24);
    f.texto(x, y, 145, 11, t.stub, Qt::AlignLeft | Qt::AlignVCenter, 7.5);
    f.campo(x + 1, y + 11.5, 45, 11.5, "Data de Recebimento", "     /        /          ");
    f.campo(x + 47, y + 11.5, 97, 11.5, t.assinatura, "");
    f.caixa(x + 146, y, w - 146, 24);
    f.texto(x + 146, y + 0.5, w - 146, 8, t.caixaStub, Qt::AlignCenter, 7.5, true);
    f.texto(x + 146, y + 8.5, w - 146, 7, q(d.noReg), Qt::AlignCenter, 11, true);
    f.texto(x + 146, y + 15.5, w - 146, 8, t.rpsStub, Qt::AlignCenter, 9, true);
    y += 25.5;
    f.linha(x, y, x + w, y, true);
    y += 1.5;
    // Title block.
    f.caixa(x, y, w, 22);
    f.texto(x, y + 1, 130, 6, "Prefeitura Municipal de " + q(d.cidade), Qt::AlignCenter, 11, true);
    f.texto(x, y + 7, 130, 5, QString::fromUtf8("Secretaria Municipal de Finanças"), Qt::AlignCenter, 9);
    f.texto(x, y + 12, 130, 9, t.titulo, Qt::AlignCenter, t.tituloPt, true);
    const double xr = x + 130, wr = (w - 130) / 2;
    f.campo(xr, y, wr, 11, QString::fromUtf8("Data Emissão"), op.hoje.toString("dd/MM/yyyy"), 8.5, true,
            Qt::AlignCenter);
    f.campo(xr + wr, y, wr, 11, "Página ", QString::number(pagina) + " / " + QString::number(total), 8.5, true,
            Qt::AlignCenter);
    f.campo(xr, y + 11, wr, 11, QString::fromUtf8("Detalhamento de Serviço"), q(d.noReg), 8.5, true, Qt::AlignCenter);
    f.campo(xr + wr, y + 11, wr, 11, t.rotuloRps, t.referencia ? q(d.numeroRps) : q(d.noReg), 8.5, true,
            Qt::AlignCenter);
    y += 23;
    // Provider.
    f.caixa(x, y, w, 26);
    f.caixa(x, y, 7, 26, cinza);
    f.vertical(x, y, 7, 26, "  PRESTADOR      DE        SERVIÇOS", 6.5);
    const double xc = x + 8, wc = w - 8;
    f.texto(xc, y, wc, 5, QString::fromUtf8("Razão Social : ") + q(d.empresa), Qt::AlignLeft | Qt::AlignVCenter, 8.5, true);
    f.texto(xc, y + 5, wc / 2, 5, "CNPJ : " + q(d.cnpjPrestador));
    f.texto(xc + wc / 2, y + 5, wc / 2, 5, QString::fromUtf8("Inscrição Mobiliária : ") + q(d.insMunFormatada));
    f.texto(xc, y + 10, wc, 5, QString::fromUtf8("Endereço : ") + q(d.enderecoEmpresa));
    f.texto(xc, y + 15, wc * 0.7, 5, "Municipio : " + q(d.cidade));
    f.texto(xc + wc * 0.7, y + 15, wc * 0.3, 5, "UF : " + q(d.ufEmpresa));
    y += 27;
    // Taker.
    f.caixa(x, y, w, 32);
    f.caixa(x, y, 7, 32, cinza);
    f.vertical(x, y, 7, 32, "    TOMADOR           DE       SERVIÇOS", 6.5);
    f.texto(xc, y, wc * 0.65, 5, QString::fromUtf8("Razão Social : ") + q(d.tomador), Qt::AlignLeft | Qt::AlignVCenter,
            8.5, true);
    f.texto(xc + wc * 0.65, y, wc * 0.35, 5, "Telefone : " + q(d.foneTomador));
    f.texto(xc, y + 5, wc, 5, "CNPJ \\ CPF : " + q(d.cpfCnpjTomador));
    f.texto(xc, y + 10, wc, 9, QString::fromUtf8("Endereço : ") + q(d.enderecoTomador), Qt::AlignLeft | Qt::AlignTop);
    f.texto(xc, y + 19, wc * 0.7, 5, "Municipio : " + q(d.cidadeTomador));
    f.texto(xc + wc * 0.7, y + 19, wc * 0.3, 5, "UF : " + q(d.ufTomador));
    f.texto(xc, y + 24, wc, 5, "Email : " + q(d.emailTomador));
    y += 33;
    // Payment.
    f.caixa(x, y, w, 10);
    f.texto(x, y, w, 5, QString::fromUtf8("Condição de Pagamento : ") + q(d.condicaoPagamento));
    f.texto(x, y + 5, 22, 5, "Duplicatas :");
    for (std::size_t i = 0; i < 5; ++i)
        f.texto(x + 22 + i * (w - 22) / 5, y + 5, (w - 22) / 5, 5, i < d.duplicatas.size() ? q(d.duplicatas[i]) : "",
                Qt::AlignLeft | Qt::AlignVCenter, 6.5);
    y += 11;
    // Item grid.
    const double c[] = {x, x + 110, x + 125, x + 147, x + 168, x + w};
    f.caixa(x, y, w, 6, cinza);
    const QString cab[] = {QString::fromUtf8("   Descrição do  Serviço"), "Qtde", QString::fromUtf8("Vr.Unitário"),
                           "Desconto", "Vr Total"};
    for (int i = 0; i < 5; ++i)
        f.texto(c[i], y, c[i + 1] - c[i], 6, cab[i], (i ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, 8, true);
    y += 6;
    for (int i : daPagina) {
        const auto& it = itens[static_cast<std::size_t>(i)];
        for (int k = 0; k < 5; ++k) f.caixa(c[k], y, c[k + 1] - c[k], it.h);
        f.texto(c[0], y, c[1] - c[0], it.h, it.desc, Qt::AlignLeft | Qt::AlignTop, 8);
        f.texto(c[1], y, c[2] - c[1], it.h, it.qtde, Qt::AlignRight | Qt::AlignTop, 8);
        f.texto(c[2], y, c[3] - c[2], it.h, it.unit, Qt::AlignRight | Qt::AlignTop, 8);
        f.texto(c[3], y, c[4] - c[3], it.h, it.desc_, Qt::AlignRight | Qt::AlignTop, 8);
        f.texto(c[4], y, c[5] - c[4], it.h, it.total, Qt::AlignRight | Qt::AlignTop, 8);
        y += it.h;
    }
    if (ultima)  // the filler row
        for (int k = 0; k < 5; ++k) f.caixa(c[k], y, c[k + 1] - c[k], 5);
    // Footer.
    double yf = kAltura - kMargem - kRodape;
    const QString rod[][2] = {{QString::fromUtf8("Vr Total Deducões"), q(d.deducoes)},
                              {QString::fromUtf8("Base de Cálculo"), q(d.baseCalculo)},
                              {QString::fromUtf8("Alíquota"), q(d.aliquota)},
                              {"Valor do ISS", q(d.vrIss)}};
    for (int i = 0; i < 4; ++i) f.campo(x + i * w / 4, yf, w / 4, 9, rod[i][0], rod[i][1], 8.5, false, Qt::AlignRight);
    yf += 9;
    f.caixa(x, yf, w, 13);
    f.texto(x, yf, w, 4, QString::fromUtf8("INFORMAÇÕES IMPORTANTES"), Qt::AlignLeft | Qt::AlignVCenter, 7.5, true);
    f.texto(x, yf + 4, w, 9, t.aviso, Qt::AlignLeft | Qt::AlignTop, 7.5);
    yf += 13;
    if (ultima && t.referencia) {
        f.texto(x, yf, w * 0.42, 8, "VALOR TOTAL DO RPS = R$ " + q(d.valorTotalRps), Qt::AlignLeft | Qt::AlignVCenter,
                10, true);
        f.texto(x + w * 0.42, yf, w * 0.58, 8,
                QString::fromUtf8("Recibo Provisório de Serviço REF: NFSe ") + q(d.refNfse),
                Qt::AlignRight | Qt::AlignVCenter, 8.5, true);
    }
    if (d.cancelado) f.cancelado();
}

std::vector<LinhaItem> linhasItens(Folha& f, const output::Rps& d) {
    std::vector<LinhaItem> v;
    for (const auto& it : d.itens) {
        LinhaItem l{q(it.descricao), q(it.qtde), q(it.vrUnitario), q(it.desconto), q(it.total), 5};
        // A description taller than a page is cut at a page's height.
        l.h = std::min(std::max(5.0, f.altura(110, l.desc, 8)), 110.0);
        v.push_back(l);
    }
    return v;
}

int pintaUDigital(Folha& f, const std::vector<std::pair<const output::Rps*, TextosUDigital>>& docs,
                  const Opcoes& op) {
    // Two passes: the page count goes on every page.
    std::vector<std::vector<LinhaItem>> itens;
    std::vector<std::vector<std::vector<int>>> pags;
    int total = 0;
    for (const auto& [d, t] : docs) {
        itens.push_back(linhasItens(f, *d));
        pags.push_back(paginasItens(itens.back()));
        total += static_cast<int>(pags.back().size());
    }
    int pagina = 0;
    for (std::size_t k = 0; k < docs.size(); ++k) {
        for (std::size_t p = 0; p < pags[k].size(); ++p) {
            f.novaPagina();
            ++pagina;
            paginaUDigital(f, *docs[k].first, docs[k].second, op, itens[k], pags[k][p], pagina, total,
                           p + 1 == pags[k].size());
        }
    }
    return f.paginas();
}

TextosUDigital textosRps(const output::Rps& d, const Opcoes& op) {
    TextosUDigital t;
    t.stub = "RECEBEMOS DE  " + q(d.empresa) +
             QString::fromUtf8(" OS SERVIÇOS CONSTANTES NO RPS INDICADO ABAIXO. EMISSÃO ") +
             op.hoje.toString("dd/MM/yyyy") + QString::fromUtf8(", DESTINÁTARIO ") + q(d.tomador);
    t.rpsStub = "RPS : " + q(d.numeroRps);
    return t;
}

// ---------------------------------------------------------- statement pages

// The statement as an RPS-style document for page 3.
output::Rps comoRps(const output::EmpresaDemonstrativo& e, const output::Demonstrativo& d) {
    output::Rps r;
    r.noReg = d.noReg;
    r.cancelado = d.cancelado;
    r.cidade = e.cidade;
    r.numeroRps = d.noRps;
    r.empresa = e.empresa;
    r.cnpjPrestador = e.cnpjCpf;
    r.insMunFormatada = output::inscricaoMobiliaria(e.insMun);
    r.enderecoEmpresa = e.endereco;
    r.ufEmpresa = e.uf;
    r.tomador = d.tomador;
    r.cpfCnpjTomador = d.cpfCnpjTomador;
    r.foneTomador = d.foneTomador;
    r.enderecoTomador = d.enderecoTomador + " : " + d.bairroTomador + "   CEP : " + d.cepTomador;
    r.cidadeTomador = d.cidadeTomador;
    r.ufTomador = d.ufTomador;
    r.emailTomador = d.emailTomador;
    r.condicaoPagamento = d.condicaoPagamento;
    for (std::size_t i = 0; i < d.duplicatas.size() && i < 5; ++i) r.duplicatas.push_back(d.duplicatas[i]);
    for (const auto& it : d.itens)
        r.itens.push_back({it.codigo + " - " + it.descricao + " -" + it.complemento, it.qtde, it.vrUnit, it.desconto,
                           it.total});
    r.deducoes = "R$ " + d.deducoes;
    r.baseCalculo = "R$ " + d.baseCalculo;
    r.aliquota = d.aliquota;
    r.vrIss = "R$ " + d.vrIss;
    r.valorTotalRps = d.vrTotal;
    r.refNfse = d.noNfes.empty() ? " ainda não autorizada" : "Nº " + d.noNfes + "  em " + d.data;
    return r;
}

// Pages 1, 2 and 4: the statement form.
void paginaFormulario(Folha& f, const output::EmpresaDemonstrativo& e, const output::Demonstrativo& d, int pagina,
                      const Opcoes& op, const std::vector<QImage>& logos, std::size_t primeiro, std::size_t ultimo,
                      bool ultimaPagina) {
    const bool molde = pagina != 1;  // page 1 prints fields only, on pre-printed forms
    const double x = kMargem, w = kLargura;
    double y = kMargem;
    auto caixa = [&](double cx, double cy, double cw, double ch, const QColor& fundo = Qt::transparent) {
        if (molde) f.caixa(cx, cy, cw, ch, fundo);
    };
    auto rotulo = [&](double cx, double cy, double cw, double ch, const QString& t, double pt = 6, bool b = false) {
        if (molde) f.texto(cx, cy, cw, ch, t, Qt::AlignLeft | Qt::AlignTop, pt, b);
    };
    // Header: logo, provider, document number.
    caixa(x, y, w, 28);
    double xt = x + 1;
    if (molde && !logos.empty() && !logos[0].isNull()) {
        f.imagem(x + 1, y + 1, 36, 26, logos[0]);
        xt = x + 39;
    }
    f.texto(xt, y + 1, 120 - (xt - x), 6, q(e.empresa), Qt::AlignLeft | Qt::AlignVCenter, 11, true);
    f.texto(xt, y + 7, 120 - (xt - x), 4.5, q(e.endereco) + " - " + q(e.bairro));
    f.texto(xt, y + 11.5, 120 - (xt - x), 4.5, q(e.cep) + " - " + q(e.cidade) + "/" + q(e.uf) + "  Fone: " + q(e.fone));
    f.texto(xt, y + 16, 120 - (xt - x), 4.5, "CNPJ/CPF: " + q(e.cnpjCpf) + "  I.E.: " + q(e.insEst));
    f.texto(xt, y + 20.5, 120 - (xt - x), 4.5, QString::fromUtf8("Inscrição Municipal: ") + q(e.insMun));
    caixa(x + 120, y, w - 120, 28);
    const QString titulo = pagina == 4 ? QString::fromUtf8("DETALHAMENTO DE SERVIÇO")
                                       : QString::fromUtf8("DEMONSTRATIVO FATURA PRESTAÇÃO DE SERVIÇO");
    if (molde) f.texto(x + 120, y + 1, w - 120, 10, titulo, Qt::AlignCenter, 9, true);
    f.texto(x + 120, y + 11, w - 120, 7, QString::fromUtf8("Nº ") + q(d.noReg), Qt::AlignCenter, 13, true);
    QString sub = QString::fromUtf8("Emissão: ") + q(d.data);
    if (pagina == 4 && !d.noNfes.empty()) sub += "   NFSe: " + q(d.noNfes);
    f.texto(x + 120, y + 19, w - 120, 8, sub, Qt::AlignCenter, 8.5);
    y += 29;
    // Taker.
    caixa(x, y, w, 4.5, cinza);
    rotulo(x, y, w, 4.5, QString::fromUtf8("DESTINATÁRIO / REMETENTE"), 7.5, true);
    y += 4.5;
    caixa(x, y, w, 21);
    rotulo(x, y, 120, 3, QString::fromUtf8("NOME / RAZÃO SOCIAL"));
    f.texto(x, y + 2.5, 120, 4.5, q(d.codigoTomador) + " - " + q(d.tomador), Qt::AlignLeft | Qt::AlignVCenter, 8.5, true);
    rotulo(x + 120, y, 70, 3, "CNPJ / CPF");
    f.texto(x + 120, y + 2.5, 70, 4.5, q(d.cpfCnpjTomador));
    rotulo(x, y + 7, 100, 3, QString::fromUtf8("ENDEREÇO"));
    f.texto(x, y + 9.5, 100, 4.5, q(d.enderecoTomador));
    rotulo(x + 100, y + 7, 55, 3, "BAIRRO");
    f.texto(x + 100, y + 9.5, 55, 4.5, q(d.bairroTomador));
    rotulo(x + 155, y + 7, 35, 3, "CEP");
    f.texto(x + 155, y + 9.5, 35, 4.5, q(d.cepTomador));
    rotulo(x, y + 14, 80, 3, QString::fromUtf8("MUNICÍPIO"));
    f.texto(x, y + 16.5, 80, 4.5, q(d.cidadeTomador) + " / " + q(d.ufTomador));
    rotulo(x + 80, y + 14, 40, 3, "FONE");
    f.texto(x + 80, y + 16.5, 40, 4.5, q(d.foneTomador));
    rotulo(x + 120, y + 14, 70, 3, QString::fromUtf8("INSCRIÇÃO ESTADUAL"));
    f.texto(x + 120, y + 16.5, 70, 4.5, q(d.insEstTomador));
    y += 22;
    // Instalments and amount in words.
    caixa(x, y, w, 4.5, cinza);
    rotulo(x, y, 70, 4.5, "DESDOBRAMENTO DAS DUPLICATAS", 7.5, true);
    rotulo(x + 70, y, w - 70, 4.5, "VALOR POR EXTENSO", 7.5, true);
    y += 4.5;
    caixa(x, y, 70, 18);
    // Six instalments a column; a second column from the seventh on.
    for (std::size_t i = 0; i < d.parcelas.size() && i < 12; ++i) {
        const bool duas = d.parcelas.size() > 6;
        f.texto(x + (i / 6) * 35, y + (i % 6) * 3, duas ? 35 : 70, 3, q(d.parcelas[i]),
                Qt::AlignLeft | Qt::AlignVCenter, duas ? 5.3 : 6.5);
    }
    caixa(x + 70, y, w - 70, 18);
    auto linhas = output::linhasExtenso(d.extenso, 54, 3);
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        f.texto(x + 70, y + 1 + i * 5.5, w - 70, 5.5, q(linhas[i]), Qt::AlignLeft | Qt::AlignVCenter, 7.8);
    }
    y += 19;
    // Items.
    const double c[] = {x, x + 20, x + 110, x + 127, x + 148, x + 168, x + w};
    caixa(x, y, w, 5, cinza);
    const QString cab[] = {QString::fromUtf8("CÓDIGO"), QString::fromUtf8("DESCRIÇÃO DOS SERVIÇOS"), "QTDE",
                           "VR. UNIT.", "DESCONTO", "TOTAL"};
    if (molde)
        for (int i = 0; i < 6; ++i)
            f.texto(c[i], y, c[i + 1] - c[i], 5, cab[i], (i > 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    7, true);
    y += 5;
    const double yFimItens = kAltura - kMargem - 46;
    caixa(x, y, w, yFimItens - y);
    for (std::size_t k = primeiro; k < ultimo; ++k) {
        const auto& it = d.itens[k];
        QString desc = q(it.descricao);
        if (!it.complemento.empty()) desc += " - " + q(it.complemento);
        double h = std::min(std::max(4.5, f.altura(c[2] - c[1], desc, 7.5)), yFimItens - y);
        f.texto(c[0], y, c[1] - c[0], h, q(it.codigo), Qt::AlignLeft | Qt::AlignTop, 7.5);
        f.texto(c[1], y, c[2] - c[1], h, desc, Qt::AlignLeft | Qt::AlignTop, 7.5);
        f.texto(c[2], y, c[3] - c[2], h, q(it.qtde), Qt::AlignRight | Qt::AlignTop, 7.5);
        f.texto(c[3], y, c[4] - c[3], h, q(it.vrUnit), Qt::AlignRight | Qt::AlignTop, 7.5);
        f.texto(c[4], y, c[5] - c[4], h, q(it.desconto), Qt::AlignRight | Qt::AlignTop, 7.5);
        f.texto(c[5], y, c[6] - c[5], h, q(it.total), Qt::AlignRight | Qt::AlignTop, 7.5);
        y += h;
    }
    // Totals, observations.
    y = yFimItens;
    if (ultimaPagina) {
        const QString tot[][2] = {{QString::fromUtf8("VALOR DOS SERVIÇOS"), q(d.vrServico)},
                                  {"DESCONTOS", q(d.descontos)},
                                  {QString::fromUtf8("DEDUÇÕES"), q(d.deducoes)},
                                  {QString::fromUtf8("BASE DE CÁLCULO"), q(d.baseCalculo)},
                                  {QString::fromUtf8("ALÍQUOTA / ISS"), q(d.aliquota) + " / " + q(d.vrIss)},
                                  {"VALOR TOTAL", q(d.vrTotal)}};
        for (int i = 0; i < 6; ++i) {
            if (molde) f.campo(x + i * w / 6, y, w / 6, 9, tot[i][0], tot[i][1], 8, i == 5, Qt::AlignRight);
            else f.texto(x + i * w / 6, y + 3, w / 6, 6, tot[i][1], Qt::AlignRight | Qt::AlignVCenter, 8, i == 5);
        }
    }
    y += 10;
    f.texto(x, y, 70, 5, "Qtde Pneus :  [ " + q(d.qtdePneus) + "]", Qt::AlignLeft | Qt::AlignVCenter, 8, true);
    f.texto(x + 70, y, w - 70, 5, q(d.operacao) + "  -  " + q(d.condicaoPagamento), Qt::AlignRight | Qt::AlignVCenter, 7.5);
    y += 5;
    caixa(x, y, w, 16);
    rotulo(x, y, w, 3, QString::fromUtf8("OBSERVAÇÕES"));
    f.texto(x, y + 3, w, 13, q(d.obs), Qt::AlignLeft | Qt::AlignTop, 7.5);
    y += 17;
    if (molde) {
        f.texto(x, y, w / 2, 5, pagina == 4 ? "" : QString::fromUtf8("DOCUMENTO NÃO FISCAL"),
                Qt::AlignLeft | Qt::AlignVCenter, 9, true);
        f.texto(x + w / 2, y, w / 2, 5, op.versao, Qt::AlignRight | Qt::AlignVCenter, 6);
    }
    if (d.cancelado) f.cancelado();
}

int pintaFormulario(Folha& f, const output::EmpresaDemonstrativo& e, const std::vector<output::Demonstrativo>& docs,
                    int pagina, const Opcoes& op) {
    std::vector<QImage> logos;
    for (const char* nome : {"logoDet01.jpg", "logoDet02.jpg", "logoDet03.jpg"}) {
        QString arq = op.dirLogos + "/" + nome;
        logos.push_back(!op.dirLogos.isEmpty() && QFileInfo::exists(arq) ? QImage(arq) : QImage());
    }
    constexpr std::size_t kItensPorPagina = 22;
    for (const auto& d : docs) {
        std::size_t n = d.itens.size();
        std::size_t i = 0;
        do {
            std::size_t fim = std::min(n, i + kItensPorPagina);
            f.novaPagina();
            paginaFormulario(f, e, d, pagina, op, logos, i, fim, fim == n);
            i = fim;
        } while (i < n);
    }
    return f.paginas();
}

}  // namespace

void preparaA4(QPagedPaintDevice& dev) {
    dev.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                  QPageLayout::Millimeter));
}

int pintaRps(QPagedPaintDevice& dev, const std::vector<output::Rps>& docs, output::LayoutRps layout,
             const Opcoes& op) {
    if (layout == output::LayoutRps::Nenhum || docs.empty()) return 0;
    Folha f(dev);
    if (!f.ativa()) return 0;
    if (layout == output::LayoutRps::WebISS) {
        for (const auto& d : docs) {
            f.novaPagina();
            rpsWebIss(f, d, op);
            if (d.cancelado) f.cancelado();
        }
        return f.paginas();
    }
    std::vector<std::pair<const output::Rps*, TextosUDigital>> v;
    for (const auto& d : docs) v.emplace_back(&d, textosRps(d, op));
    return pintaUDigital(f, v, op);
}

int pintaDemonstrativos(QPagedPaintDevice& dev, const output::EmpresaDemonstrativo& empresa,
                        const std::vector<output::Demonstrativo>& docs, int pagina, const Opcoes& op) {
    if (docs.empty() || pagina < 1 || pagina > 4) return 0;
    Folha f(dev);
    if (!f.ativa()) return 0;
    if (pagina != 3) return pintaFormulario(f, empresa, docs, pagina, op);
    // Page 3: RPS-style, or the quote when the statement of issued invoices
    // of a model without its own page asks for it.
    std::vector<output::Rps> rps;
    rps.reserve(docs.size());
    for (const auto& d : docs) rps.push_back(comoRps(empresa, d));
    std::vector<std::pair<const output::Rps*, TextosUDigital>> v;
    for (const auto& r : rps) {
        TextosUDigital t = textosRps(r, op);
        if (op.orcamento) {
            t.stub = " RECEBEMOS DE " + q(empresa.empresa) +
                     QString::fromUtf8(" OS SERVIÇOS CONSTANTES NO ORÇAMENTO PRESTAÇÃO DE SERVIÇO INDICADO ABAIXO.") +
                     QString::fromUtf8(" EMISSÃO") + op.hoje.toString("dd/MM/yyyy") +
                     QString::fromUtf8(", DESTINÁTARIO ") + q(r.tomador);
            t.assinatura = QString::fromUtf8("Identificação e Assinatura do autorizador");
            t.caixaStub = QString::fromUtf8(" Orçamento de Prestação Serviços");
            t.rpsStub.clear();
            t.titulo = QString::fromUtf8("ORÇAMENTO DE PRESTAÇÃO DE SERVIÇO");
            t.tituloPt = 15;
            t.rotuloRps = QString::fromUtf8(" Orçamento Prest.Serviços");
            t.aviso = QString::fromUtf8(" Este Orçamento Prestação de Serviço não é válido como documento fiscal.");
            t.referencia = false;
        }
        v.emplace_back(&r, t);
    }
    return pintaUDigital(f, v, op);
}

int pintaAvisos(QPagedPaintDevice& dev, const QString& texto, const Opcoes& op) {
    Folha f(dev);
    if (!f.ativa()) return 0;
    const double x = kMargem, w = kLargura;
    QString t = texto;
    t.replace("\r\n", "\n").replace('\r', '\n');
    // The body grows with the text; it continues on further pages.
    QStringList linhas = t.split('\n');
    int i = 0;
    do {
        f.novaPagina();
        f.caixa(x, kMargem, w, 9, cinza);
        f.texto(x, kMargem, w / 2, 9, "Erro NFSe", Qt::AlignLeft | Qt::AlignVCenter, 12, true);
        f.texto(x + w / 2, kMargem, w / 2, 9, op.hoje.toString("dd/MM/yyyy"), Qt::AlignRight | Qt::AlignVCenter, 10);
        double y = kMargem + 12;
        const double fim = kAltura - kMargem;
        while (i < linhas.size()) {
            const QString& l = linhas[i].isEmpty() ? QStringLiteral(" ") : linhas[i];
            double h = std::max(4.2, f.altura(w, l, 9));
            if (y + h > fim && y > kMargem + 12) break;
            f.texto(x, y, w, std::min(h, fim - y), l, Qt::AlignLeft | Qt::AlignTop, 9);
            y += h;
            ++i;
        }
    } while (i < linhas.size());
    return f.paginas();
}

bool gravaPdf(const QString& arquivo, const Pintura& pinta, QString* erro) {
    // Written beside the target and put in its place whole: a document that
    // fails leaves no half-written PDF, and one already there is replaced
    // only by a complete one.
    QSaveFile saida(arquivo);
    if (!saida.open(QIODevice::WriteOnly)) {
        if (erro) *erro = QString::fromUtf8("Não foi possível gravar ") + arquivo + ": " + saida.errorString();
        return false;
    }
    int paginas = 0;
    {
        QPdfWriter pdf(&saida);
        pdf.setResolution(300);
        pdf.setCreator("RivaZAZa");
        preparaA4(pdf);
        paginas = pinta(pdf);
    }
    if (paginas <= 0) {
        saida.cancelWriting();
        if (erro) *erro = QString::fromUtf8("Nada a imprimir: o documento ficou sem páginas.");
        return false;
    }
    if (!saida.commit()) {
        if (erro) *erro = QString::fromUtf8("Não foi possível gravar ") + arquivo + ": " + saida.errorString();
        return false;
    }
    return true;
}

bool imprimeDireto(const Pintura& pinta, QString* erro) {
    QPrinterInfo padrao = QPrinterInfo::defaultPrinter();
    if (padrao.isNull()) {
        if (erro)
            *erro = QString::fromUtf8(
                "Nenhuma impressora padrão encontrada (sistema de impressão CUPS ausente ou sem impressora). "
                "O PDF foi gravado; imprima-o quando houver uma impressora.");
        return false;
    }
    QPrinter printer(padrao, QPrinter::HighResolution);
    printer.setFullPage(true);
    preparaA4(printer);
    if (!printer.isValid()) {
        if (erro) *erro = "Impressora " + padrao.printerName() + QString::fromUtf8(" indisponível.");
        return false;
    }
    if (pinta(printer) <= 0) {
        if (erro) *erro = QString::fromUtf8("Nada a imprimir: o documento ficou sem páginas.");
        return false;
    }
    return true;
}

bool imprimeBruto(const QString& arquivo, QString* erro) {
    const QString lp = QStandardPaths::findExecutable("lp");
    if (lp.isEmpty() || QPrinterInfo::defaultPrinter().isNull()) {
        if (erro)
            *erro = QString::fromUtf8(
                "Nenhuma impressora padrão encontrada (sistema de impressão CUPS ausente ou sem impressora). "
                "O arquivo foi gravado; envie-o à impressora matricial quando houver uma.");
        return false;
    }
    QProcess p;
    p.start(lp, {"-o", "raw", "--", arquivo});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (erro) *erro = QString::fromUtf8("A impressora recusou o arquivo: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

}  // namespace rivazaza::relatorios
