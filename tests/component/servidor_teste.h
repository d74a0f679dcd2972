#pragma once
// A small HTTP(S) server on loopback for the transport tests: each request
// is answered by the test's handler; a handler may hold the reply until the
// test releases it (to see a client time out without sleeping).

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rivazaza::component::teste {

class ServidorTeste {
public:
    using Tratador = std::function<void(const httplib::Request&, httplib::Response&)>;

    ServidorTeste() : srv_(std::make_unique<httplib::Server>()) { inicia(); }
    // HTTPS; with caCliente, a client certificate signed by it is required.
    ServidorTeste(const std::string& cert, const std::string& chave, const std::string& caCliente = "")
        : srv_(std::make_unique<httplib::SSLServer>(cert.c_str(), chave.c_str(),
                                                    caCliente.empty() ? nullptr : caCliente.c_str())) {
        inicia();
    }
    ~ServidorTeste() {
        libera();
        srv_->stop();
        if (t_.joinable()) t_.join();
    }

    void trata(Tratador t) {
        std::lock_guard<std::mutex> g(m_);
        tratador_ = std::move(t);
    }
    // Blocks the calling handler until libera() (bounded by 10 s).
    void segura() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::seconds(10), [&] { return liberado_; });
    }
    void libera() {
        {
            std::lock_guard<std::mutex> g(m_);
            liberado_ = true;
        }
        cv_.notify_all();
    }
    int porta() const { return porta_; }
    int pedidos() const { return pedidos_; }
    std::string ultimoCorpo() {
        std::lock_guard<std::mutex> g(m_);
        return ultimo_;
    }
    std::string ultimoSoapAction() {
        std::lock_guard<std::mutex> g(m_);
        return acao_;
    }

private:
    void inicia() {
        srv_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Tratador t;
            {
                std::lock_guard<std::mutex> g(m_);
                ++pedidos_;
                ultimo_ = req.body;
                acao_ = req.get_header_value("SOAPAction");
                t = tratador_;
            }
            if (t) t(req, res);
        });
        porta_ = srv_->bind_to_any_port("127.0.0.1");
        t_ = std::thread([this] { srv_->listen_after_bind(); });
        // stop() is ignored until the accept loop runs: wait for it
        auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!srv_->is_running() && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
    }

    std::unique_ptr<httplib::Server> srv_;
    std::thread t_;
    std::mutex m_;
    std::condition_variable cv_;
    bool liberado_ = false;
    Tratador tratador_;
    int porta_ = 0;
    std::atomic<int> pedidos_{0};
    std::string ultimo_, acao_;
};

}  // namespace rivazaza::component::teste
