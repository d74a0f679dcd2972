// The desktop front-end driven through real runs of the start-up, dispatch
// and closing rule (app::executa) on a worker thread, as rivazaza-qt runs
// them: the notices window after each branch of the closing rule, the
// certificate date's colour, Esc, the print button, the caption; message
// boxes, questions and input boxes answered through the dialog seam; a
// wait that keeps the window painting; the window closed mid-action.
// Screenshots of the main states go to the build tree's "telas" folder.

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "apoio_qt.h"
#include "app/acoes.h"
#include "app/contexto.h"
#include "app/inicio.h"
#include "gui/janelas.h"
#include "gui/kit.h"
#include "gui/operador_qt.h"
#include "pasta_temporaria.h"
#include "util/datas.h"

using namespace rivazaza;
using namespace std::chrono_literals;

namespace {

// A component instance that is never called: the start-up only needs one.
std::shared_ptr<nfse::NFSe_Util_Interface> componenteVazio() {
    auto dono = std::make_shared<int>(0);
    return std::shared_ptr<nfse::NFSe_Util_Interface>(dono, reinterpret_cast<nfse::NFSe_Util_Interface*>(dono.get()));
}

void salvaTela(QWidget& w, const std::string& nome) {
    w.grab().save(QString::fromStdString((testes::pastaTelas() / (nome + ".png")).string()));
}

std::vector<bool> abasVisiveis(QTabWidget* t) {
    std::vector<bool> r;
    for (int i = 0; i < t->count(); ++i) r.push_back(t->isTabVisible(i));
    return r;
}

class Desktop : public ::testing::Test {
protected:
    Desktop() {
        pasta.escreve("RIVA/FIRMA001/DADOSSIS.DBF", "dbf");
        pasta.escreve("RIVA/tbcnae.dbf", "dbf");
        pasta.escreve("cfg/rivazaza/instalacao.ini", "");
        ::setenv("XDG_CONFIG_HOME", (pasta.raiz / "cfg").c_str(), 1);
    }
    ~Desktop() override { ::unsetenv("XDG_CONFIG_HOME"); }

    void configura(const std::string& linhas) {
        pasta.escreve("RIVA/FIRMA001/nfseConfig.ini", "[NFSE]\r\n" + linhas);
    }

    // One run of the program with the clock `rel`; the handler of `codigo` is
    // replaced by `acao`. `quandoAguardar` runs when the window waits for
    // the operator at the end (by default: look, then Esc).
    int roda(app::Relogio& rel, const std::string& acao, int codigo, app::Manipulador m,
             std::function<void()> quandoAguardar = {}, std::function<void(app::Contexto&)> prepara = {}) {
        app::TabelaAcoes tabela;
        if (m) tabela.define(codigo, std::move(m));
        QObject::connect(op.get(), &gui::OperadorQt::aguardando, op.get(), [this, quandoAguardar] {
            if (quandoAguardar) quandoAguardar();
            fotografa();
            QTest::keyClick(&janela(), Qt::Key_Escape);
        }, Qt::QueuedConnection);
        return testes::noTrabalhador([&] {
            app::Contexto ctx(*op, rel);
            ctx.drive = pasta.raiz.string();
            ctx.criaComponente = [](app::Contexto&) { return componenteVazio(); };
            if (prepara) prepara(ctx);
            return static_cast<int>(app::executa(ctx, tabela, {"\\RIVA\\FIRMA001", acao, "15"}));
        });
    }

    // Records what the window shows when the operator is meant to read it.
    void fotografa() {
        auto& j = janela();
        visto.abas = abasVisiveis(j.CXPCTAvisos());
        visto.pagina = j.CXPCTAvisos()->currentIndex();
        visto.imprimir = j.btnImprimir()->isEnabled();
        visto.texto = j.cxmmConsulta()->toPlainText().toStdString();
        visto.caption = j.windowTitle().toStdString();
        visto.visivel = j.isVisible();
        visto.data = j.edtDataCertificado()->text().toStdString();
        visto.cor = j.edtDataCertificado()->palette().color(QPalette::Text);
        ++visto.vezes;
    }

    gui::TFrmPrincipalNFSE& janela() { return op->janelaAvisos(); }

    struct Visto {
        std::vector<bool> abas;
        int pagina = -1;
        bool imprimir = false, visivel = false;
        std::string texto, caption, data;
        QColor cor;
        int vezes = 0;
    } visto;

    testes::PastaTemporaria pasta;
    std::unique_ptr<gui::OperadorQt> op = std::make_unique<gui::OperadorQt>();
    app::RelogioManual relogio{std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 12h};
};

// ---- the closing rule's pages and tabs ----

TEST_F(Desktop, PaginasEAbasAposARegraDeFechamento) {
    enum Desfecho { Limpo, Erro, Aviso };
    struct Caso {
        const char* nome;
        const char* modelo;
        const char* tipoVis;
        int ambiente;
        const char* acao;
        Desfecho desfecho;
        std::vector<bool> abas;  // pages 0..3
        int pagina;
        bool imprimir;
        int status;
    };
    const Caso casos[] = {
        {"envio-limpo", "WEBISS", "W", 1, "7", Limpo, {false, true, true, true}, 1, false, 0},
        {"envio-limpo-isse", "ISSE", "W", 1, "7", Limpo, {false, true, true, false}, 1, false, 0},
        {"envio-webiss-homologacao", "WEBISS", "W", 2, "7", Limpo, {true, false, false, false}, 0, false, 0},
        {"envio-erro", "WEBISS", "W", 1, "7", Erro, {true, true, false, false}, 0, true, 1},
        {"envio-aviso", "WEBISS", "W", 1, "1", Aviso, {true, true, false, false}, 0, true, 1},
        {"consulta-erro", "UDIGITAL", "W", 1, "2", Erro, {true, true, false, false}, 0, true, 1},
        {"ie-udigital-producao", "UDIGITAL", "I", 1, "7", Limpo, {true, false, false, false}, 0, true, 0},
        {"ie-erro", "WEBISS", "I", 1, "7", Erro, {true, true, false, false}, 0, true, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        visto = {};
        configura(std::string("MODELO=") + c.modelo + "\r\nTIPO_VIS=" + c.tipoVis + "\r\n");
        const Caso caso = c;
        const int status = roda(relogio, c.acao, std::stoi(c.acao), [caso](app::Contexto& ctx) {
            ctx.ambiente = caso.ambiente;
            if (caso.desfecho == Erro) {
                ctx.msgErroWS = "E4 - RPS não encontrado";
                ctx.erroEnvio = true;
                ctx.mostraJanela();
                ctx.avisos.substituiErro("E4 - RPS não encontrado");
                ctx.falhou();
            } else if (caso.desfecho == Aviso) {
                ctx.mostraJanela();
                ctx.avisos.substituiAviso("Lote 12 em processamento. Consulte mais tarde.");
                ctx.falhou();
            } else {
                ctx.avisos.substitui("                 A U T O R I Z A D A\rNFSe 2001 autorizada.");
                ctx.concluiu();
            }
        }, [&] { salvaTela(janela(), "avisos-" + std::string(caso.nome)); });
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(visto.vezes, 1) << "the window did not wait for the operator";
        EXPECT_TRUE(visto.visivel);
        EXPECT_EQ(visto.abas, c.abas);
        EXPECT_EQ(visto.pagina, c.pagina);
        EXPECT_EQ(visto.imprimir, c.imprimir);
        EXPECT_NE(visto.caption.find("Avisos - Versão :"), std::string::npos) << visto.caption;
        EXPECT_FALSE(janela().isVisible()) << "Esc closes the window";
        QObject::disconnect(op.get(), &gui::OperadorQt::aguardando, nullptr, nullptr);
        // The next case needs a window that is not closed yet.
        op = std::make_unique<gui::OperadorQt>();
    }
}

TEST_F(Desktop, VisualizacaoExternaSemErroEncerraSemMostrar) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=I\r\n");
    const int status = roda(relogio, "7", 7, [](app::Contexto& ctx) {
        ctx.ambiente = 1;
        ctx.concluiu();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(visto.vezes, 0) << "the run ends without waiting for the operator";
}

// ---- certificate date, memo, print button ----

TEST_F(Desktop, CorDaDataDoCertificado) {
    const struct {
        int dias;
        QColor cor;
    } casos[] = {{10, QColor(255, 0, 0)}, {45, QColor(0xE8, 0x74, 0x00)}, {90, QColor(0, 0, 0)}};
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\nNomeCertificado=EMPRESA LTDA\r\n");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.dias);
        visto = {};
        const dados::Data validade = util::somaDias(dados::Data{2026, 12, 13}, c.dias);
        roda(relogio, "2", 2, [](app::Contexto& ctx) { ctx.mostraJanela(); }, {}, [validade](app::Contexto& ctx) {
            ctx.servicos.validadeCertificado = [validade](app::Contexto&) { return validade; };
        });
        EXPECT_EQ(visto.data, util::dataTexto(validade));
        EXPECT_EQ(visto.cor, c.cor);
        op = std::make_unique<gui::OperadorQt>();
    }
}

TEST_F(Desktop, BotaoImprimirMostraAPreviaDosAvisos) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\n");
    std::vector<std::string> mostrados;
    op->aoMostrarDialogo = [&](QDialog* d) {
        mostrados.push_back(std::string(d->metaObject()->className()) + " " + d->windowTitle().toStdString());
        d->reject();
    };
    roda(relogio, "1", 1, [](app::Contexto& ctx) {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("Falha");
        ctx.falhou();
    }, [&] { QTest::mouseClick(janela().btnImprimir(), Qt::LeftButton); });
    ASSERT_EQ(mostrados.size(), 1u);
    EXPECT_EQ(mostrados[0], "QPrintPreviewDialog Visualização de impressão");
}

TEST_F(Desktop, XmlDoLoteNaPaginaUm) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\n");
    pasta.escreve("RIVA/FIRMA001/RPSxml/12.XML",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnviarLoteRpsEnvio><LoteRps><NumeroLote>12</NumeroLote>"
                  "<QuantidadeRps>1</QuantidadeRps></LoteRps></EnviarLoteRpsEnvio>");
    const std::string xml = (pasta.raiz / "RIVA/FIRMA001/RPSxml/12.XML").string();
    bool carregou = false;
    roda(relogio, "15", 15, [xml](app::Contexto& ctx) {
        ctx.ambiente = 1;
        ctx.avisos.documento[app::PaginaXmlEnviado] = xml;
        ctx.concluiu();
    }, [&] {
        ASSERT_TRUE(janela().navegadorCriado(app::PaginaXmlEnviado));
        EXPECT_EQ(janela().CXPCTAvisos()->currentIndex(), app::PaginaXmlEnviado);
        QSignalSpy spy(&janela(), &gui::TFrmPrincipalNFSE::documentoCarregado);
        if (janela().carga(app::PaginaXmlEnviado) == 0) spy.wait(30000);
        carregou = janela().carga(app::PaginaXmlEnviado) == 1;
        salvaTela(janela(), "avisos-xml-enviado");
    });
    EXPECT_TRUE(carregou);
    EXPECT_FALSE(janela().navegadorCriado(app::PaginaPortal)) << "browser pages are created when first needed";
}

// ---- message boxes, questions, input boxes ----

TEST_F(Desktop, CaixasPerguntasEEntradas) {
    struct Passo {
        const char* nome;
        std::function<void(QDialog*)> responde;
    };
    std::vector<std::string> titulos, textos;
    std::vector<QMessageBox::Icon> icones;
    std::deque<std::function<void(QDialog*)>> respostas = {
        // Enter closes a message box.
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); },
        // Enter answers "Sim" (the default button) to a question.
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); },
        // Esc answers "Não".
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
        // The "Cancelar" button of a three-way question.
        [](QDialog* d) {
            for (auto* b : d->findChildren<QPushButton*>())
                if (b->text() == "Cancelar") b->click();
        },
        // Input box: the initial text, replaced, then Enter.
        [](QDialog* d) {
            auto* in = qobject_cast<QInputDialog*>(d);
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(in->textValue(), "1");
            auto* campo = d->findChild<QLineEdit*>();
            campo->selectAll();
            QTest::keyClicks(campo, "Nota emitida em duplicidade");
            QTest::keyClick(campo, Qt::Key_Return);
        },
        // Input box cancelled with Esc.
        [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
    };
    op->aoMostrarDialogo = [&](QDialog* d) {
        titulos.push_back(d->windowTitle().toStdString());
        if (auto* box = qobject_cast<QMessageBox*>(d)) {
            textos.push_back(box->text().toStdString());
            icones.push_back(box->icon());
        }
        ASSERT_FALSE(respostas.empty());
        auto r = respostas.front();
        respostas.pop_front();
        r(d);
    };
    struct Respostas {
        app::Resposta ok, sim, nao, cancelar;
        std::optional<std::string> digitado, cancelado;
    };
    const Respostas r = testes::noTrabalhador([&] {
        Respostas x;
        x.ok = op->caixa(app::tituloInforma, "Linha 1\rLinha 2", app::Icone::Aviso, app::Botoes::Ok);
        x.sim = op->caixa("RIVAZAZA INFORMA !", "Visualizar a NFSe?", app::Icone::Pergunta, app::Botoes::SimNao);
        x.nao = op->caixa("RIVAZAZA INFORMA !", "Visualizar a NFSe?", app::Icone::Pergunta, app::Botoes::SimNao);
        x.cancelar = op->caixa(app::tituloInforma, "Continuar?", app::Icone::Erro, app::Botoes::SimNaoCancelar);
        x.digitado = op->entrada("Cancelamento", "Motivo", "1");
        x.cancelado = op->entrada("Cancelamento", "Motivo", "");
        return x;
    });
    EXPECT_EQ(r.ok, app::Resposta::Ok);
    EXPECT_EQ(r.sim, app::Resposta::Sim);
    EXPECT_EQ(r.nao, app::Resposta::Nao);
    EXPECT_EQ(r.cancelar, app::Resposta::Cancelar);
    EXPECT_EQ(r.digitado, "Nota emitida em duplicidade");
    EXPECT_EQ(r.cancelado, std::nullopt);
    EXPECT_EQ(titulos, (std::vector<std::string>{"RivaZAZa Informa !", "RIVAZAZA INFORMA !", "RIVAZAZA INFORMA !",
                                                 "RivaZAZa Informa !", "Cancelamento", "Cancelamento"}));
    ASSERT_EQ(textos.size(), 4u);
    EXPECT_EQ(textos[0], "Linha 1\nLinha 2");
    EXPECT_EQ(icones, (std::vector<QMessageBox::Icon>{QMessageBox::Warning, QMessageBox::Question,
                                                      QMessageBox::Question, QMessageBox::Critical}));
}

TEST_F(Desktop, ListaDeAcoesNumaCaixa) {
    configura("");
    op->aoMostrarDialogo = [&](QDialog* d) {
        auto* box = qobject_cast<QMessageBox*>(d);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_NE(box->text().indexOf(" 99 - Mostra estas informações."), -1);
        salvaTela(*box, "lista-de-acoes");
        QTest::keyClick(box, Qt::Key_Return);
    };
    const int status = testes::noTrabalhador([&] {
        app::Contexto ctx(*op, relogio);
        app::TabelaAcoes tabela;
        return static_cast<int>(app::executa(ctx, tabela, {"?", "0", "0"}));
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(janela().isVisible());
}

// ---- the window keeps painting; closing it mid-action ----

// A clock whose waits last until the window has painted again: a window
// that does not repaint while the worker waits makes the wait time out.
class RelogioQueVePintar : public app::Relogio {
public:
    explicit RelogioQueVePintar(gui::TFrmPrincipalNFSE& j) : janela_(j) {
        QObject::connect(&janela_, &gui::TFrmPrincipalNFSE::pintada, &janela_, [this] {
            std::lock_guard l(m_);
            ++pinturas_;
            cv_.notify_all();
        });
    }
    Instante agora() const override { return std::chrono::sys_days{std::chrono::year{2026} / 12 / 13}; }
    void espera(std::chrono::milliseconds ms) override {
        esperas.push_back(ms);
        std::unique_lock l(m_);
        const int antes = pinturas_;
        QMetaObject::invokeMethod(&janela_, [this] { janela_.update(); }, Qt::QueuedConnection);
        repintou.push_back(cv_.wait_for(l, 20s, [&] { return pinturas_ > antes; }));
    }
    std::vector<std::chrono::milliseconds> esperas;
    std::vector<bool> repintou;

private:
    gui::TFrmPrincipalNFSE& janela_;
    std::mutex m_;
    std::condition_variable cv_;
    int pinturas_ = 0;
};

TEST_F(Desktop, EsperaDeCincoSegundosNaoCongelaAJanela) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\n");
    RelogioQueVePintar rel(janela());
    roda(rel, "3", 3, [](app::Contexto& ctx) {
        ctx.mostraJanela();
        ctx.avisos.substituiErro("NOTA FISCAL DE SERVIÇO ELETRONICA AINDA NÃO AUTORIZADA ");
        ctx.aguarde("Consultando lote \rProdução");
        ctx.espera(5000ms);
        ctx.aguarde("");
        ctx.falhou();
    });
    ASSERT_EQ(rel.esperas, (std::vector<std::chrono::milliseconds>{5000ms}));
    EXPECT_EQ(rel.repintou, (std::vector<bool>{true}));
}

TEST_F(Desktop, JanelaDeEsperaAparecePassaESome) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\n");
    std::vector<std::string> textos;
    bool sumiu = false;
    roda(relogio, "2", 2, [&](app::Contexto& ctx) {
        ctx.aguarde("Lote 12 em análise.\rProdução");
        ctx.aguarde("Consultando lote 12");
        op->naInterface([&] {
            gui::TfrmAguarde* a = op->janelaAguarde();
            ASSERT_NE(a, nullptr);
            EXPECT_TRUE(a->isVisible());
            textos.push_back(a->lblAguarde()->text().toStdString());
            EXPECT_EQ(a->progres()->format(), "rivazaza AGUARDE...");
            EXPECT_EQ(a->lblVersao()->text().toStdString(), "Versão.:" + ctx.versaoExecutavel);
            EXPECT_FALSE(a->btnCancelar()->isVisible());
            salvaTela(*a, "aguarde");
        });
        ctx.aguarde("");
        op->naInterface([&] { sumiu = op->janelaAguarde() == nullptr; });
        ctx.concluiu();
    });
    EXPECT_EQ(textos, (std::vector<std::string>{"Consultando lote 12"}));
    EXPECT_TRUE(sumiu);
    EXPECT_EQ(gui::TfrmAguarde::tempoDecorrido(3'725'000), "01:02:05");
}

TEST_F(Desktop, JanelaFechadaNoMeioDaAcaoEncerraSemPerguntar) {
    configura("MODELO=WEBISS\r\nTIPO_VIS=W\r\n");
    gui::RelogioQt rel;
    op->defineRelogio(&rel);
    int dialogos = 0;
    op->aoMostrarDialogo = [&](QDialog* d) {
        ++dialogos;
        d->reject();
    };
    // Esc as soon as the window is on screen.
    QObject::connect(&janela(), &gui::TFrmPrincipalNFSE::pintada, op.get(),
                     [this] { QTest::keyClick(&janela(), Qt::Key_Escape); }, Qt::QueuedConnection);
    bool perguntou = true;
    std::optional<std::string> digitado = "x";
    forms::SaidaOutrasInformacoes saida{};
    const int status = roda(rel, "7", 7, [&](app::Contexto& ctx) {
        ctx.mostraJanela();
        ctx.avisos.substitui("Enviando...");
        ctx.espera(10min);  // ends when the window closes
        perguntou = ctx.operador.pergunta("RIVAZAZA INFORMA !", "Visualizar a NFSe?");
        digitado = ctx.operador.entrada("Cancelamento", "Motivo", "");
        saida = ctx.operador.outrasInformacoes(ctx.outrasInformacoes);
        ctx.concluiu();
    });
    EXPECT_TRUE(op->fechadaPeloOperador());
    EXPECT_FALSE(perguntou);
    EXPECT_EQ(digitado, std::nullopt);
    EXPECT_EQ(saida, forms::SaidaOutrasInformacoes::Fechou);
    EXPECT_EQ(dialogos, 0);
    EXPECT_EQ(status, 0);
}

// ---- complementary-information window ----

TEST_F(Desktop, InformacoesComplementares) {
    forms::OutrasInformacoes modelo;
    modelo.ativa();
    int excedeu = 0;
    std::vector<forms::SaidaOutrasInformacoes> saidas;
    for (int modo = 0; modo < 3; ++modo) {
        gui::TFrmOutrasInformacoes d(modelo);
        QObject::connect(&d, &gui::TFrmOutrasInformacoes::limiteExcedido, [&] { ++excedeu; });
        EXPECT_EQ(d.size(), QSize(642, 271));
        EXPECT_EQ(d.windowTitle(), "Informações Complementares  para ");
        QTimer::singleShot(0, &d, [&, modo] {
            auto* memo = d.mmInfCompl();
            if (modo == 0) {
                QTest::keyClicks(memo, "servico prestado");
                EXPECT_EQ(memo->toPlainText(), "SERVICO PRESTADO");
                EXPECT_EQ(d.lbLrestantes()->text(), "Restam 1484 caracteres");
                salvaTela(d, "outras-informacoes");
                d.btn1()->click();
            } else if (modo == 1) {
                memo->setPlainText(QString(1499, QChar('a')));
                QTest::keyClicks(memo, "bc");
                EXPECT_EQ(memo->toPlainText().size(), 1500);
                EXPECT_EQ(d.lbLrestantes()->text(), "Restam 0 caracteres");
                QTest::keyClick(&d, Qt::Key_Escape);
            } else {
                d.btn2()->click();
            }
        });
        d.exec();
        saidas.push_back(d.saida());
    }
    EXPECT_EQ(saidas, (std::vector<forms::SaidaOutrasInformacoes>{forms::SaidaOutrasInformacoes::Confirmou,
                                                                   forms::SaidaOutrasInformacoes::Esc,
                                                                   forms::SaidaOutrasInformacoes::Fechou}));
    EXPECT_GE(excedeu, 1);
    EXPECT_EQ(modelo.memo.size(), 1500u);
}

}  // namespace
