#pragma once
// The national NFS-e (model NACIONAL): every invoice is a DPS that the
// national service issues at once, through the component; there is no batch
// and no protocol to follow.
//
// What SINFES keeps: NO_NFES the NFS-e number, the 50-digit access key over
// PROTOCOLO (first 30 digits) and CHAVE_NFES (last 20, see
// chave_nacional.h), DATA_AUT / HORA_AUT its processing time, MENSAGEM
// "AUTORIZADA" or "AUT. E CANCELADA", NF_CAN "S" once cancelled, LOTE the
// number of the run that sent it. A refused or failed send leaves the row as
// it was (PROTOCOLO stays blank: the invoice is still pending).
//
// Files under RPSxml: the signed DPS as "<DPS Id>.XML" (root element DPS);
// the authorised NFS-e as "NFSe-<NO_NFES>.XML" (the e-mail attachment and
// the local DANFSe read it); the service's replies under LogCan
// ("<DPS Id>-ret.XML" the NFS-e a send got, "<DPS Id>-ret.json" a refusal)
// and WS ("<key>.XML", the NFS-e a query got); the DANFSe in PDF as
// "PDF/<NO_NFES>.PDF".

#include "nfse/modelos.h"

namespace rivazaza::nfse {

const OperacoesDiretas& operacoesNacionais();

// The DPS Id (infDPS/@Id) of a DPS text; "" when there is none.
std::string idDaDps(const std::string& dps);

// The access key a refusal for a DPS already used names ("E0008 |...
// |chaveAcesso <50 digits>"); "" when the refusals are not that one.
std::string chaveDaDpsRepetida(const std::string& erros);

}  // namespace rivazaza::nfse
