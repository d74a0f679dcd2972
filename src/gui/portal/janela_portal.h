#pragma once
// The two ways a window front-end shows the portal: in the notices window's
// pages "Portal" and "Nota Serviço Eletrônica", or in a maximised browser
// window of its own that stays until the operator closes it.

#include <functional>

#include "output/portal.h"

class QWebEngineView;

namespace rivazaza::gui::portal {

// The notices window's pages: `portal` (wb_webMain) and `nfse` (wb_NFSe).
// `trazNFSe` brings the tab of the NFS-e page forward when a pop-up or the
// print view opens there.
output::ResultadoPortal exibeEmbutido(QWebEngineView* portal, QWebEngineView* nfse,
                                      const output::PedidoPortal& pedido, const std::function<void()>& trazNFSe);

// A top-level window, maximised, with the same two pages as tabs; the print
// view gets the print dialog when the request asks for it; returns when the
// operator closes the window (aguardaFechar) or when the automation ends.
output::ResultadoPortal exibeEmJanela(const output::PedidoPortal& pedido);

}  // namespace rivazaza::gui::portal
