#include "gui/portal/navegador_portal.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace rivazaza::gui::portal {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The arguments of a script call as JavaScript literals.
QString literais(const QStringList& valores) {
    QString a = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(valores)).toJson(QJsonDocument::Compact));
    return a.mid(1, a.size() - 2);
}

// A name for a file in the cache folder: one component, not hidden.
bool nomeSeguro(const std::string& n) {
    if (n.empty() || n.front() == '.') return false;
    return std::none_of(n.begin(), n.end(),
                        [](unsigned char c) { return c == '/' || c == '\\' || c == ':' || c < 0x20; });
}

// Runs `acao` and waits until `pagina` finishes a load, at most `limiteMs`.
// 1 loaded, 0 failed to load, -1 time-out.
int acaoEEspera(QWebEnginePage* pagina, const std::function<void()>& acao, int limiteMs) {
    QEventLoop loop;
    int estado = -1;
    auto c = QObject::connect(pagina, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        estado = ok ? 1 : 0;
        loop.quit();
    });
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &loop, &QEventLoop::quit);
    limite.start(limiteMs);
    acao();
    if (estado < 0) loop.exec();
    QObject::disconnect(c);
    if (estado < 0) pagina->triggerAction(QWebEnginePage::Stop);
    return estado;
}

QString segundos(int ms) { return QString::number((ms + 999) / 1000); }

}  // namespace

Limites limitesPadrao() {
    Limites l;
    if (const char* v = std::getenv("RIVAZAZA_ESPERA_MS_MAX"); v && *v) {
        char* fim = nullptr;
        long n = std::strtol(v, &fim, 10);
        if (fim && *fim == '\0' && n >= 0) {
            l.intervaloMs = static_cast<int>(std::min<long>(l.intervaloMs, n));
            l.pausaMaxMs = static_cast<int>(std::min<long>(l.pausaMaxMs, n));
        }
    }
    return l;
}

PaginaPortal::PaginaPortal(QWebEngineProfile* perfil, QObject* pai) : QWebEnginePage(perfil, pai) {}

QWebEnginePage* PaginaPortal::createWindow(WebWindowType) {
    if (!destino_) return nullptr;
    emit popupAberto();
    return destino_;
}

NavegadorPortal::NavegadorPortal(PaginaPortal* portal, QWebEnginePage* nfse, Limites limites, QObject* pai)
    : QObject(pai), portal_(portal), nfse_(nfse), limites_(limites) {
    connect(portal_->profile(), &QWebEngineProfile::downloadRequested, this, &NavegadorPortal::aoDownload);
    if (nfse_->profile() != portal_->profile())
        connect(nfse_->profile(), &QWebEngineProfile::downloadRequested, this, &NavegadorPortal::aoDownload);
}

void NavegadorPortal::aoDownload(QWebEngineDownloadRequest* d) {
    // Only the NFS-e PDF of the running request is kept, under a name of
    // ours: the portal's suggested name never reaches a path.
    if (!pedido_ || pedido_->pastaPdf.empty() || !nomeSeguro(pedido_->prefixoPdf) || download_ ||
        !d->mimeType().contains(QLatin1String("pdf"), Qt::CaseInsensitive)) {
        d->cancel();
        return;
    }
    QDir().mkpath(q(pedido_->pastaPdf));
    arquivoDownload_ = q(pedido_->prefixoPdf) + QStringLiteral("1.pdf");
    QFile::remove(QDir(q(pedido_->pastaPdf)).filePath(arquivoDownload_));
    d->setDownloadDirectory(q(pedido_->pastaPdf));
    d->setDownloadFileName(arquivoDownload_);
    download_ = d;
    d->accept();
}

QVariant NavegadorPortal::script(QWebEnginePage* pagina, const QString& js, bool& respondeu) {
    QEventLoop loop;
    QVariant resultado;
    respondeu = false;
    QPointer<QEventLoop> guarda(&loop);
    auto vivo = std::make_shared<bool>(true);
    pagina->runJavaScript(js, [&, vivo](const QVariant& v) {
        if (!*vivo) return;
        resultado = v;
        respondeu = true;
        loop.quit();
    });
    QTimer limite;
    limite.setSingleShot(true);
    connect(&limite, &QTimer::timeout, &loop, &QEventLoop::quit);
    limite.start(limites_.scriptMs);
    if (!respondeu) loop.exec();
    *vivo = false;
    return resultado;
}

bool NavegadorPortal::FillForm(QWebEnginePage* pagina, const QString& campo, const QString& valor) {
    const QString js = QStringLiteral(
                           "(function(nome, valor) {"
                           "  var n = 0;"
                           "  try {"
                           "    for (var f = 0; f < document.forms.length; f++) {"
                           "      var els = document.forms[f].elements;"
                           "      for (var i = 0; i < els.length; i++) {"
                           "        try {"
                           "          if (els[i].name === nome) {"
                           "            els[i].value = valor;"
                           "            els[i].dispatchEvent(new Event('input', {bubbles: true}));"
                           "            els[i].dispatchEvent(new Event('change', {bubbles: true}));"
                           "            n++;"
                           "          }"
                           "        } catch (e) {}"
                           "      }"
                           "    }"
                           "  } catch (e) { return false; }"
                           "  return n > 0;"
                           "})(%1)")
                           .arg(literais({campo, valor}));
    bool respondeu = false;
    QVariant v = script(pagina, js, respondeu);
    return respondeu && v.toBool();
}

bool NavegadorPortal::navega(QWebEnginePage* pagina, const QString& endereco, QString& erro) {
    const int e = acaoEEspera(pagina, [&] { pagina->load(QUrl(endereco)); }, limites_.paginaMs);
    if (e == 1) return true;
    erro = e == 0 ? QStringLiteral("A página %1 não pôde ser aberta.").arg(endereco)
                  : QStringLiteral("A página %1 não terminou de carregar em %2 s.").arg(endereco, segundos(limites_.paginaMs));
    return false;
}

int NavegadorPortal::scriptEEspera(QWebEnginePage* pagina, const QString& js, QWebEnginePage* esperada, bool& achou) {
    achou = false;
    return acaoEEspera(
        esperada,
        [&] {
            bool respondeu = false;
            achou = script(pagina, js, respondeu).toBool();
        },
        limites_.paginaMs);
}

bool NavegadorPortal::clica(QWebEnginePage* pagina, const QString& botao, QWebEnginePage* esperada, QString& erro) {
    const QString js = QStringLiteral(
                           "(function(id) {"
                           "  var e = document.getElementById(id) || document.getElementsByName(id)[0];"
                           "  if (!e) return false;"
                           "  e.click();"
                           "  return true;"
                           "})(%1)")
                           .arg(literais({botao}));
    bool achou = false;
    const int e = scriptEEspera(pagina, js, esperada, achou);
    if (!achou) {
        erro = QStringLiteral("O botão \"%1\" não está na página do portal.").arg(botao);
        return false;
    }
    if (e == 1) return true;
    erro = e == 0 ? QStringLiteral("A página aberta pelo botão \"%1\" não pôde ser carregada.").arg(botao)
                  : QStringLiteral("A página aberta pelo botão \"%1\" não terminou de carregar em %2 s.")
                        .arg(botao, segundos(limites_.paginaMs));
    return false;
}

bool NavegadorPortal::enviaFormulario(QWebEnginePage* pagina, const QString& campo, QString& erro) {
    const QString js = QStringLiteral(
                           "(function(nome) {"
                           "  var e = document.getElementsByName(nome)[0];"
                           "  if (!e || !e.form) return false;"
                           "  e.form.submit();"
                           "  return true;"
                           "})(%1)")
                           .arg(literais({campo}));
    bool achou = false;
    if (scriptEEspera(pagina, js, pagina, achou) == 1 && achou) return true;
    erro = achou ? QStringLiteral("A verificação da NFSe não terminou de carregar em %1 s.").arg(segundos(limites_.paginaMs))
                 : QStringLiteral("O formulário do campo \"%1\" não está na página do portal.").arg(campo);
    return false;
}

void NavegadorPortal::pausa(int ms) {
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool NavegadorPortal::salvaPdf(QWebEnginePage* vista, const output::PedidoPortal& p, output::ResultadoPortal& r) {
    if (p.pastaPdf.empty() || p.prefixoPdf.empty()) return true;
    if (!nomeSeguro(p.prefixoPdf)) {
        r.mensagem = "Nome inválido para o PDF da NFSe: \"" + p.prefixoPdf + "\".";
        return false;
    }
    const QDir pasta(q(p.pastaPdf));
    if (!QDir().mkpath(pasta.absolutePath())) {
        r.mensagem = "Não foi possível criar a pasta " + p.pastaPdf + ".";
        return false;
    }
    // The portal's own PDF: WebISS downloads it from the print view.
    if (!download_ && p.modelo == "WEBISS") {
        QEventLoop loop;
        QTimer t;
        connect(&t, &QTimer::timeout, &loop, [&] {
            if (download_ || !loop.isRunning()) loop.quit();
        });
        t.start(50);
        QTimer::singleShot(limites_.downloadMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (download_) {
        QPointer<QWebEngineDownloadRequest> d = download_;
        if (!d->isFinished()) {
            QEventLoop loop;
            connect(d, &QWebEngineDownloadRequest::isFinishedChanged, &loop, &QEventLoop::quit);
            QTimer::singleShot(limites_.downloadMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (d && d->isFinished() && d->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            r.pdf = pasta.filePath(arquivoDownload_).toStdString();
            return true;
        }
        if (d && !d->isFinished()) d->cancel();
        // A download that failed: the print view is printed instead.
    }
    const QString arquivo = pasta.filePath(q(p.prefixoPdf) + QStringLiteral("1.pdf"));
    QEventLoop loop;
    bool terminou = false, ok = false;
    auto c = connect(vista, &QWebEnginePage::pdfPrintingFinished, &loop, [&](const QString&, bool sucesso) {
        terminou = true;
        ok = sucesso;
        loop.quit();
    });
    QTimer::singleShot(limites_.paginaMs, &loop, &QEventLoop::quit);
    vista->printToPdf(arquivo);
    if (!terminou) loop.exec();
    disconnect(c);
    if (!ok) {
        r.mensagem = terminou ? "Não foi possível gravar o PDF da NFSe em " + arquivo.toStdString() + "."
                              : "O PDF da NFSe não ficou pronto em " + segundos(limites_.paginaMs).toStdString() + " s.";
        return false;
    }
    r.pdf = arquivo.toStdString();
    return true;
}

output::ResultadoPortal NavegadorPortal::executa(const output::PedidoPortal& p) {
    output::ResultadoPortal r;
    pedido_ = &p;
    download_.clear();
    struct Fim {
        NavegadorPortal* n;
        ~Fim() { n->pedido_ = nullptr; }
    } fim{this};

    portal_->setDestinoPopup(p.popupNaPaginaNFSe ? nfse_ : nullptr);
    auto c = connect(portal_, &PaginaPortal::popupAberto, this, &NavegadorPortal::paginaNFSeAtiva);
    struct Desliga {
        QMetaObject::Connection c;
        ~Desliga() { QObject::disconnect(c); }
    } desliga{c};

    QWebEnginePage* alvo = p.naPaginaNFSe ? static_cast<QWebEnginePage*>(nfse_) : portal_;
    if (p.naPaginaNFSe) emit paginaNFSeAtiva();
    QString erro;
    for (const auto& e : p.enderecos) {
        if (!navega(alvo, q(e), erro)) {
            r.mensagem = erro.toStdString();
            return r;
        }
        pausa(std::min(p.pausaMs, limites_.pausaMaxMs));
    }
    QWebEnginePage* vista = alvo;

    // Fills every field, each only after the one before it took its value.
    auto preenche = [&](QString& falta) {
        for (const auto& [campo, valor] : p.campos)
            if (!FillForm(alvo, q(campo), q(valor))) {
                falta = q(campo);
                return false;
            }
        return true;
    };
    // Then the buttons in order; the last one may open the print view in
    // the NFS-e page.
    auto clicaBotoes = [&](QString& falha) {
        for (std::size_t i = 0; i < p.botoes.size(); ++i) {
            const bool ultimo = i + 1 == p.botoes.size();
            QWebEnginePage* esperada = ultimo && p.popupNaPaginaNFSe ? nfse_ : alvo;
            if (!clica(alvo, q(p.botoes[i]), esperada, falha)) return false;
            if (esperada == nfse_) vista = nfse_;
        }
        if (p.botoes.empty() && p.enviaFormulario && !p.campos.empty())
            return enviaFormulario(alvo, q(p.campos.front().first), falha);
        return true;
    };

    if (!p.campos.empty()) {
        if (p.porTimer) {
            // The page may not take the values at once: the timer tries
            // again every interval, a bounded number of times.
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            int tentativas = 0;
            bool preencheu = false;
            QString falta;
            connect(&timer, &QTimer::timeout, &loop, [&] {
                ++tentativas;
                if (preenche(falta)) {
                    preencheu = true;
                    loop.quit();
                } else if (tentativas >= limites_.tentativas) {
                    loop.quit();
                } else {
                    timer.start(limites_.intervaloMs);
                }
            });
            timer.start(limites_.intervaloMs);
            loop.exec();
            if (!preencheu) {
                r.mensagem = QStringLiteral("O portal não mostrou o campo \"%1\" da verificação da NFSe após %2 tentativas.")
                                 .arg(falta)
                                 .arg(tentativas)
                                 .toStdString();
                return r;
            }
        } else {
            QString falta;
            if (!preenche(falta)) {
                r.mensagem = QStringLiteral("O campo \"%1\" não está na página do portal.").arg(falta).toStdString();
                return r;
            }
        }
        if (!clicaBotoes(erro)) {
            r.mensagem = erro.toStdString();
            return r;
        }
    }
    r.paginaNFSeCarregada = vista == nfse_;
    if (r.paginaNFSeCarregada) emit paginaNFSeAtiva();

    // A portal's "not found" page is no print view.
    if (!p.nota.empty() && (!p.botoes.empty() || p.enviaFormulario || p.campos.empty())) {
        bool respondeu = false;
        const QString texto = script(vista, QStringLiteral("document.body ? document.body.innerText : ''"), respondeu).toString();
        if (!texto.contains(q(p.nota))) {
            r.mensagem = "O portal não mostrou a NFSe " + p.nota + " (página \"" + vista->title().toStdString() +
                         "\"). Confira o número, o código de verificação e o CNPJ do prestador.";
            return r;
        }
        if (!salvaPdf(vista, p, r)) return r;
    }
    r.ok = true;
    return r;
}

}  // namespace rivazaza::gui::portal
