#pragma once
// The sheet the report layouts draw on: millimetres from the paper's
// top-left corner, wrapped text in boxes, captioned fields, frames and
// lines, on any paged device (PDF, printer, preview).

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace rivazaza::relatorios {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline const QColor cinza(225, 225, 225);
constexpr double kMargem = 10.0;   // mm
constexpr double kLargura = 190.0; // 210 - 2 x 10
constexpr double kAltura = 297.0;

// A sheet in millimetres, from the top-left corner of the paper.
class Folha {
public:
    explicit Folha(QPagedPaintDevice& d) : dev_(d), p_(&d) {
        kx_ = d.logicalDpiX() / 25.4;
        ky_ = d.logicalDpiY() / 25.4;
        p_.setRenderHint(QPainter::Antialiasing, true);
        p_.setRenderHint(QPainter::TextAntialiasing, true);
    }
    bool ativa() const { return p_.isActive(); }
    QPainter& painter() { return p_; }

    QRectF r(double x, double y, double w, double h) const { return {x * kx_, y * ky_, w * kx_, h * ky_}; }

    void fonte(double pt, bool negrito = false, bool italico = false) {
        QFont f("DejaVu Sans");
        f.setPointSizeF(pt);
        f.setBold(negrito);
        f.setItalic(italico);
        // No ligatures: the PDF's text must read back as typed (search, copy).
        f.setStyleStrategy(QFont::PreferNoShaping);
        p_.setFont(f);
    }
    // Text in a box, wrapped at words (or anywhere for a word wider than the
    // box); the lines that do not fit are left out, never drawn over what
    // lies below.
    void texto(double x, double y, double w, double h, const QString& t, int flags = Qt::AlignLeft | Qt::AlignVCenter,
               double pt = 8, bool negrito = false) {
        fonte(pt, negrito);
        const QRectF caixa = r(x, y, w, h).adjusted(0.8 * kx_, 0, -0.8 * kx_, 0);
        auto linhas = quebra(t, caixa.width(), flags);
        double total = 0;
        for (const auto& l : linhas) total += l.altura;
        double topo = caixa.top();
        if (flags & Qt::AlignVCenter) topo += std::max(0.0, (caixa.height() - total) / 2);
        else if (flags & Qt::AlignBottom) topo += std::max(0.0, caixa.height() - total);
        p_.save();
        p_.setClipRect(r(x, y, w, h));
        p_.setPen(Qt::black);
        double yl = topo;
        for (const auto& l : linhas) {
            if (yl + l.altura > caixa.bottom() + 0.2 * ky_) break;
            l.layout->lineAt(l.indice).draw(&p_, QPointF(caixa.left(), yl - l.layout->lineAt(l.indice).y()));
            yl += l.altura;
        }
        p_.restore();
    }
    // Height in mm of a wrapped text in a box w mm wide.
    double altura(double w, const QString& t, double pt, bool negrito = false) {
        fonte(pt, negrito);
        double total = 0;
        for (const auto& l : quebra(t, (w - 1.6) * kx_, Qt::AlignLeft)) total += l.altura;
        return total / ky_ + 1.0;
    }
    // Caption in small letters at the top, value below.
    void campo(double x, double y, double w, double h, const QString& rotulo, const QString& valor,
               double pt = 8.5, bool negrito = false, int alinha = Qt::AlignLeft) {
        caixa(x, y, w, h);
        texto(x, y, w, 3.6, rotulo, Qt::AlignLeft | Qt::AlignTop, 5.5);
        texto(x, y + 3.2, w, h - 3.2, valor, alinha | Qt::AlignVCenter, pt, negrito);
    }
    void caixa(double x, double y, double w, double h, const QColor& fundo = Qt::transparent, double pena = 0.25) {
        p_.save();
        QPen pen(Qt::black);
        pen.setWidthF(pena * kx_);
        p_.setPen(pen);
        p_.setBrush(fundo == Qt::transparent ? QBrush(Qt::NoBrush) : QBrush(fundo));
        p_.drawRect(r(x, y, w, h));
        p_.restore();
    }
    void linha(double x1, double y1, double x2, double y2, bool tracejada = false) {
        p_.save();
        QPen pen(Qt::black);
        pen.setWidthF(0.25 * kx_);
        if (tracejada) pen.setStyle(Qt::DashLine);
        p_.setPen(pen);
        p_.drawLine(QPointF(x1 * kx_, y1 * ky_), QPointF(x2 * kx_, y2 * ky_));
        p_.restore();
    }
    // Text turned 90 degrees (reading upwards), centred in the box.
    void vertical(double x, double y, double w, double h, const QString& t, double pt, bool negrito = true,
                  const QColor& cor = Qt::black) {
        fonte(pt, negrito);
        p_.save();
        p_.setPen(cor);
        QRectF caixa = r(x, y, w, h);
        p_.translate(caixa.center());
        p_.rotate(-90);
        p_.drawText(QRectF(-caixa.height() / 2, -caixa.width() / 2, caixa.height(), caixa.width()),
                    Qt::AlignCenter | Qt::TextWordWrap, t.simplified());
        p_.restore();
    }
    void imagem(double x, double y, double w, double h, const QImage& img) {
        if (img.isNull()) return;
        QSizeF alvo = QSizeF(img.size()).scaled(r(x, y, w, h).size(), Qt::KeepAspectRatio);
        p_.drawImage(QRectF(r(x, y, w, h).topLeft(), alvo), img);
    }
    // "C A N C E L A D O" across the page.
    void cancelado() { vertical(0, 0, 210, kAltura, "C A N C E L A D O", 48, true, QColor(192, 192, 192)); }

    void novaPagina() {
        if (paginas_ > 0) dev_.newPage();
        ++paginas_;
    }
    int paginas() const { return paginas_; }

private:
    struct Linha {
        std::shared_ptr<QTextLayout> layout;
        int indice;
        double altura;
    };
    // The lines of a text (paragraphs at "\n") in the current font.
    std::vector<Linha> quebra(const QString& t, double largura, int flags) {
        std::vector<Linha> v;
        QTextOption opcao;
        opcao.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        opcao.setAlignment(Qt::Alignment(flags & Qt::AlignHorizontal_Mask));
        for (const QString& par : t.split('\n')) {
            auto lay = std::make_shared<QTextLayout>(par, p_.font(), &dev_);
            lay->setTextOption(opcao);
            lay->beginLayout();
            double y = 0;
            for (QTextLine l = lay->createLine(); l.isValid(); l = lay->createLine()) {
                l.setLineWidth(largura);
                l.setPosition(QPointF(0, y));
                y += l.height();
            }
            lay->endLayout();
            for (int i = 0; i < lay->lineCount(); ++i) v.push_back({lay, i, lay->lineAt(i).height()});
        }
        return v;
    }

    QPagedPaintDevice& dev_;
    QPainter p_;
    double kx_ = 1, ky_ = 1;
    int paginas_ = 0;
};

// Section caption band.
inline void secao(Folha& f, double y, const QString& t, double h = 5) {
    f.caixa(kMargem, y, kLargura, h, cinza);
    f.texto(kMargem, y, kLargura, h, t, Qt::AlignLeft | Qt::AlignVCenter, 8, true);
}

}  // namespace rivazaza::relatorios
