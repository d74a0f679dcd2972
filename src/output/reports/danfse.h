#pragma once
// The NFS-e document painted from the NFS-e XML itself.
//
// A national NFS-e (NFSe/infNFSe, namespace of the national layout) gives the
// DANFSe as the national environment publishes it: identification with the
// 50-digit access key and its QR code, emitter, taker, intermediary, service,
// municipal and federal taxes, totals, approximate taxes and complementary
// information. A municipal ABRASF NFS-e (CompNfse/Nfse/InfNfse, layouts 1
// and 2) gives the same blocks from the fields it has, under a title of its
// own and with the verification code in place of the key.
//
//   Danfse d;
//   QString erro;
//   if (!leDanfse(bytes, d, &erro)) ...;   // nothing is painted
//   d.cancelada = true;                    // what the invoice tables say
//   pintaDanfse(pdf, d, {});

#include <QByteArray>
#include <QString>
#include <vector>

#include "output/reports/relatorios.h"

namespace rivazaza::relatorios {

struct CampoDanfse {
    QString rotulo, valor;
    double peso = 1;          // share of the row's width
    bool destaque = false;    // value in bold
};
// A row of fields; a row of text grows with its one field (description,
// complementary information) within what the page leaves.
struct LinhaDanfse {
    std::vector<CampoDanfse> campos;
    bool texto = false;
    int linhasValor = 1;      // lines of value a row of fields shows
};
struct BlocoDanfse {
    QString titulo;
    std::vector<LinhaDanfse> linhas;
    QString ausente;          // shown in the title bar when the block has no rows
};

struct Danfse {
    bool nacional = true;
    QString titulo, subtitulo;      // "DANFSe v1.0" / "Documento Auxiliar da NFS-e"
    QString municipio;              // municipality that issued it
    QString numero;                 // NFS-e number
    QString chave;                  // 50-digit access key (national)
    std::vector<LinhaDanfse> identificacao;
    QString situacao;               // beside the first identification row ("CANCELADA" when cancelada)
    QString enderecoQr;             // consultation address in the QR code ("" none)
    QString textoQr;
    QString aviso;                  // e.g. "NFS-e SEM VALIDADE JURÍDICA" (homologation)
    std::vector<BlocoDanfse> blocos;
    bool cancelada = false;         // "NFS-e CANCELADA" banner
};

// Reads the NFS-e of `xml` (the document itself, or any XML holding one).
// False with the operator's reason when it is not well formed or holds no
// NFS-e this document is made from.
bool leDanfse(const QByteArray& xml, Danfse& d, QString* erro);

// One A4 page; returns the pages painted.
int pintaDanfse(QPagedPaintDevice& dev, const Danfse& d, const Opcoes& op);

}  // namespace rivazaza::relatorios
