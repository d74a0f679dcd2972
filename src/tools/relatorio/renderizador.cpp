#include "tools/relatorio/renderizador.h"

#include <QFile>
#include <QString>

#include <fstream>
#include <map>
#include <stdexcept>

#include "app/abort.h"
#include "app/contexto.h"
#include "app/operador_silencioso.h"
#include "app/relogio.h"
#include "data/rps_query.h"
#include "data/tdm.h"
#include "output/documentos.h"
#include "output/reports/danfse.h"
#include "output/reports/relatorios.h"
#include "util/texto.h"

namespace rivazaza::relatorio {

namespace {

int falha(std::ostream& out, const std::string& msg) {
    out << "ERRO: " << msg << "\n";
    return 1;
}

// Prints the document when asked; the file is already written.
int conclui(std::ostream& out, const std::string& arquivo, const output::PedidoImpressao& p,
            const std::function<bool(QString*)>& imprime) {
    out << arquivo << "\n";
    if (!p.imprimir) return 0;
    QString erro;
    if (imprime(&erro)) return 0;
    out << erro.toStdString() << "\n";
    return 3;
}

std::vector<output::Rps> rpsDaBase(const output::PedidoImpressao& p) {
    dados::TDM dm;
    dm.abreDadosEmpresa(p.dados, p.compartilhado);
    app::OperadorSilencioso op;
    app::RelogioSistema relogio;
    app::Contexto ctx(op, relogio);
    ctx.dm = &dm;
    ctx.config.modeloNFSe = util::maiusculas(p.modelo);
    ctx.config.transSequencial = "N";
    ctx.acao = p.acao.empty() ? "6" : p.acao;
    ctx.numRegistro = p.registro;
    try {
        dados::exeSQL(ctx, false, p.rpsUdigital ? "S" : "");
    } catch (const app::AbortoSilencioso&) {
        throw std::runtime_error(util::trim(ctx.avisos.texto));
    }
    auto docs = output::documentosRps(ctx.ibqNFS_e, p.modelo, p.vnfse, p.vrps);
    dm.desconecta();
    return docs;
}

}  // namespace

bool leArgumentos(const std::vector<std::string>& args, output::PedidoImpressao& p, std::string& erro) {
    if (args.empty()) {
        erro = "informe o documento: rps, demonstrativo, avisos ou danfse";
        return false;
    }
    using D = output::PedidoImpressao::Documento;
    if (args[0] == "rps") p.documento = D::Rps;
    else if (args[0] == "demonstrativo") p.documento = D::Demonstrativo;
    else if (args[0] == "avisos") p.documento = D::Avisos;
    else if (args[0] == "danfse") p.documento = D::Danfse;
    else {
        erro = "documento desconhecido: " + args[0];
        return false;
    }
    const std::map<std::string, std::string*> valores = {
        {"--dados", &p.dados},       {"--compartilhado", &p.compartilhado}, {"--modelo", &p.modelo},
        {"--acao", &p.acao},         {"--registro", &p.registro},           {"--nfse", &p.vnfse}, {"--rps", &p.vrps},
        {"--de", &p.detIni},         {"--ate", &p.detFim},                  {"--data-ini", &p.dataIni},
        {"--data-fim", &p.dataFim},  {"--preimpresso", &p.preImpresso},     {"--logos", &p.logos},
        {"--texto", &p.texto},       {"--pdf", &p.pdf},                     {"--matricial", &p.matricial},
        {"--xml", &p.xml}};
    const std::map<std::string, bool*> chaves = {{"--udigital", &p.rpsUdigital},
                                                 {"--nao-canceladas", &p.naoCanceladas},
                                                 {"--detalhamento", &p.detalhamento},
                                                 {"--imprimir", &p.imprimir},
                                                 {"--cancelada", &p.cancelada}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (auto c = chaves.find(args[i]); c != chaves.end()) {
            *c->second = true;
        } else if (auto v = valores.find(args[i]); v != valores.end()) {
            if (i + 1 >= args.size()) {
                erro = "falta o valor de " + args[i];
                return false;
            }
            *v->second = args[++i];
        } else {
            erro = "argumento desconhecido: " + args[i];
            return false;
        }
    }
    if (p.pdf.empty() && p.matricial.empty()) {
        erro = "informe o arquivo de saída (--pdf ou --matricial)";
        return false;
    }
    if (p.documento == D::Danfse) {
        if (p.xml.empty()) {
            erro = "informe o XML da NFS-e (--xml)";
            return false;
        }
        if (p.pdf.empty()) {
            erro = "informe o PDF a gravar (--pdf)";
            return false;
        }
    } else if (p.documento != D::Avisos && p.dados.empty()) {
        erro = "informe o diretório da empresa (--dados)";
        return false;
    }
    return true;
}

Preparado prepara(const output::PedidoImpressao& p) {
    using D = output::PedidoImpressao::Documento;
    relatorios::Opcoes op;
    op.versao = QString::fromUtf8("Versão :") + QString::fromStdString(RIVAZAZA_VERSION);
    op.dirLogos = QString::fromStdString(p.logos);
    Preparado r;
    if (p.documento == D::Avisos) {
        QString texto = QString::fromStdString(p.texto);
        r.pinta = [texto, op](QPagedPaintDevice& d) { return relatorios::pintaAvisos(d, texto, op); };
        return r;
    }
    if (p.documento == D::Danfse) {
        QFile arquivo(QString::fromStdString(p.xml));
        if (!arquivo.open(QIODevice::ReadOnly))
            throw std::runtime_error("Não foi possível ler o XML da NFS-e " + p.xml + ": " +
                                     arquivo.errorString().toStdString());
        relatorios::Danfse d;
        QString erro;
        if (!relatorios::leDanfse(arquivo.readAll(), d, &erro))
            throw std::runtime_error(erro.toStdString() + " Arquivo: " + p.xml + ".");
        d.cancelada = d.cancelada || p.cancelada;
        r.pinta = [d, op](QPagedPaintDevice& dev) { return relatorios::pintaDanfse(dev, d, op); };
        return r;
    }
    if (p.documento == D::Rps) {
        auto layout = output::layoutDoModelo(p.modelo);
        if (layout == output::LayoutRps::Nenhum)
            throw std::runtime_error("O modelo \"" + p.modelo +
                                     "\" não tem layout de RPS (apenas WEBISS e UDIGITAL): nada foi impresso.");
        auto docs = rpsDaBase(p);
        if (docs.empty())
            throw std::runtime_error("Nenhum registro encontrado na base de dados para o RPS " + p.registro + ".");
        r.pinta = [docs, layout, op](QPagedPaintDevice& d) { return relatorios::pintaRps(d, docs, layout, op); };
        return r;
    }
    dados::TDM dm;
    dm.abreDadosEmpresa(p.dados, p.compartilhado);
    output::FiltroDemonstrativo f{p.detIni, p.detFim, p.dataIni, p.dataFim, p.naoCanceladas, p.detalhamento};
    auto docs = output::consultaDemonstrativos(dm, f);
    auto empresa = output::empresaDemonstrativo(dm);
    dm.desconecta();
    if (docs.empty()) throw std::runtime_error("Nenhum registro encontrado.");
    const int pagina = output::paginaDemonstrativo(p.modelo, p.preImpresso, p.detalhamento);
    if (pagina == 0) {
        r.ehMatricial = true;
        r.matricial = output::textoMatricial(empresa, docs);
        return r;
    }
    op.orcamento = p.detalhamento && pagina == 3;
    r.pinta = [docs, empresa, pagina, op](QPagedPaintDevice& d) {
        return relatorios::pintaDemonstrativos(d, empresa, docs, pagina, op);
    };
    return r;
}

int renderiza(const output::PedidoImpressao& p, std::ostream& out) {
    try {
        Preparado doc = prepara(p);
        if (doc.ehMatricial) {
            const std::string arq = p.matricial.empty() ? p.pdf + ".TXT" : p.matricial;
            std::ofstream o(arq, std::ios::binary | std::ios::trunc);
            o << doc.matricial;
            if (!o.flush()) return falha(out, "Não foi possível gravar " + arq + ".");
            return conclui(out, arq, p,
                           [&arq](QString* e) { return relatorios::imprimeBruto(QString::fromStdString(arq), e); });
        }
        const std::string arq = p.pdf.empty() ? p.matricial + ".PDF" : p.pdf;
        QString erro;
        if (!relatorios::gravaPdf(QString::fromStdString(arq), doc.pinta, &erro)) return falha(out, erro.toStdString());
        return conclui(out, arq, p, [&doc](QString* e) { return relatorios::imprimeDireto(doc.pinta, e); });
    } catch (const std::exception& e) {
        return falha(out, e.what());
    }
}

}  // namespace rivazaza::relatorio
