#pragma once
// SOAP 1.1 envelopes of each standard and the unwrapping of the replies.
//   WebISS: <Op xmlns="http://tempuri.org/"><cabec>…</cabec><msg>…</msg></Op>,
//           SOAPAction http://tempuri.org/INfseServices/Op, reply in <OpResult>
//   ISSe:   RPC/encoded <ns:Op><xml xsi:type="xsd:string">…</xml></ns:Op>,
//           namespace = the service address (or the "namespace" setting),
//           SOAPAction <namespace>#Op, reply in <return> (or outputXML)
//   DSF:    RPC/encoded <ns:op><mensagemXml xsi:type="xsd:string">…</mensagemXml></ns:op>,
//           reply in <opReturn>
// The message XML always travels as escaped text; replies are accepted
// with the message as escaped text or as literal child elements.

#include <string>

#include "component/endpoints.h"
#include "component/mensagens.h"

namespace rivazaza::component {

// Operation name of each request in each standard.
std::string operacaoSoap(Padrao p, Mensagem m);

struct EnvelopeSoap {
    std::string corpo, soapAction;
};
EnvelopeSoap envelopaSoap(const Municipio& m, const std::string& url, Mensagem msg, const std::string& xml);

// Takes the reply message out of the envelope. Returns 0 and the XML, or a
// result code: 5101 not XML, 5104 no SOAP body or result element, 5105
// empty result, 5008 a SOAP fault (mensagem has the fault text).
int desenvelopaSoap(const std::string& corpo, std::string& xml, std::string& mensagem);

}  // namespace rivazaza::component
