#include "app/relogio.h"

#include <cstdlib>
#include <thread>

namespace rivazaza::app {

namespace {

// RIVAZAZA_ESPERA_MS_MAX caps every wait of the real clock (in milliseconds),
// so the demonstration and the end-to-end tests do not sit through the
// operator-facing pauses. Unset, empty or not a number: no cap.
long long limiteEspera() {
    const char* v = std::getenv("RIVAZAZA_ESPERA_MS_MAX");
    if (!v || !*v) return -1;
    char* fim = nullptr;
    long long n = std::strtoll(v, &fim, 10);
    if (*fim != '\0' || n < 0) return -1;
    return n;
}

}  // namespace

Relogio::Instante RelogioSistema::agora() const { return std::chrono::system_clock::now(); }

std::chrono::milliseconds RelogioSistema::limita(std::chrono::milliseconds ms) {
    static const long long limite = limiteEspera();
    if (limite >= 0 && ms.count() > limite) ms = std::chrono::milliseconds(limite);
    return ms;
}

void RelogioSistema::espera(std::chrono::milliseconds ms) { std::this_thread::sleep_for(limita(ms)); }

}  // namespace rivazaza::app
