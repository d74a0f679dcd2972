#include "app/relogio.h"

#include <thread>

namespace rivazaza::app {

Relogio::Instante RelogioSistema::agora() const { return std::chrono::system_clock::now(); }

void RelogioSistema::espera(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

}  // namespace rivazaza::app
