#pragma once
// The clock port. Every wait of the program goes through it: the window
// front-end keeps painting while it waits, the terminal sleeps, and tests use
// RelogioManual, which only moves its time forward and never sleeps.

#include <chrono>
#include <vector>

namespace rivazaza::app {

class Relogio {
public:
    using Instante = std::chrono::system_clock::time_point;
    virtual ~Relogio() = default;
    // The current moment (wall clock).
    virtual Instante agora() const = 0;
    // Waits `ms`; a front-end processes its pending events meanwhile.
    virtual void espera(std::chrono::milliseconds ms) = 0;
};

// The real clock: system time, and a plain sleep of the calling thread.
class RelogioSistema : public Relogio {
public:
    Instante agora() const override;
    void espera(std::chrono::milliseconds ms) override;
    // A wait as long as RIVAZAZA_ESPERA_MS_MAX lets it be.
    static std::chrono::milliseconds limita(std::chrono::milliseconds ms);
};

// A clock for tests: starts at the given moment, each wait moves it forward
// and is recorded.
class RelogioManual : public Relogio {
public:
    explicit RelogioManual(Instante inicio = Instante{}) : agora_(inicio) {}
    Instante agora() const override { return agora_; }
    void espera(std::chrono::milliseconds ms) override {
        esperas.push_back(ms);
        agora_ += ms;
    }
    void avanca(std::chrono::milliseconds ms) { agora_ += ms; }
    void define(Instante t) { agora_ = t; }
    std::vector<std::chrono::milliseconds> esperas;

private:
    Instante agora_;
};

}  // namespace rivazaza::app
