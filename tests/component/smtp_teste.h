/*
 * Runs one SMTP session on a loopback port chosen by the kernel, in a thread the constructor
 * starts. It accepts a single client, switches to TLS at once or on STARTTLS, answers each command
 * with a fixed reply, and records the command lines and the DATA text. The public fields are
 * written by that thread, so a test reads them only after espera() has joined it. The destructor
 * shuts and closes the listening socket before joining, so a session still waiting for a client
 * can end.
 */
#pragma once
// A one-session SMTP server on loopback for the e-mail tests: implicit TLS
// or STARTTLS (OpenSSL, with the test's certificate), AUTH accepted or
// refused, and everything the client sent kept for the test to read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace rivazaza::component::teste {

class SmtpTeste {
public:
    enum class Modo { Implicito, StartTls };

    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back for porta().
    SmtpTeste(const std::string& cert, const std::string& chave, Modo modo, bool aceitaLogin = true)
        : modo_(modo), aceita_(aceitaLogin) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, chave.c_str(), SSL_FILETYPE_PEM);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        t_ = std::thread([this] { sessao(); });
    }
    ~SmtpTeste() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (t_.joinable()) t_.join();
        SSL_CTX_free(ctx_);
    }
    int porta() const { return porta_; }
    // Waits for the session to end (the client quits or times out).
    void espera() {
        if (t_.joinable()) t_.join();
    }
    // valid after espera()
    std::string dados;                  // the message after DATA
    std::vector<std::string> comandos;  // the command lines, as received
    bool usouTls = false;

private:
    void sessao() {
        // A client that stays silent for 10 s makes le() fail, which ends the session.
        timeval limite{10, 0};
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        c_ = c;
        if (modo_ == Modo::Implicito && !iniciaTls()) return fim();
        envia("220 teste ESMTP");
        std::string linha;
        bool emDados = false;
        while (le(linha)) {
            if (emDados) {
                if (linha == ".") {
                    emDados = false;
                    envia("250 2.0.0 aceito");
                } else {
                    // Dot-stuffing is undone, e.g. '..x' is stored as '.x', and each stored line
                    // gets its CRLF back.
                    dados += (linha.rfind("..", 0) == 0 ? linha.substr(1) : linha) + "\r\n";
                }
                continue;
            }
            comandos.push_back(linha);
            // The first four characters, upper-cased, choose the reply, so 'starttls' matches as
            // 'STAR' and any unknown command gets 250.
            std::string cmd = linha.substr(0, 4);
            for (char& ch : cmd) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            if (cmd == "EHLO" || cmd == "HELO") {
                // STARTTLS is offered only in StartTls mode and only before TLS is up.
                envia(modo_ == Modo::StartTls && !ssl_ ? "250-teste\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN"
                                                        : "250-teste\r\n250 AUTH PLAIN LOGIN");
            } else if (cmd == "STAR") {
                envia("220 pronto");
                if (!iniciaTls()) return fim();
            } else if (cmd == "AUTH") {
                // without an initial response the credentials follow 334 prompts
                std::string resto;
                bool login = linha.find("LOGIN") != std::string::npos;
                // Fewer than two spaces means the line has no initial response: 'AUTH PLAIN' gets
                // a 334 prompt, while 'AUTH PLAIN abc' does not. LOGIN then asks for one more
                // line. The lines read are dropped, and only aceita_ decides between 235 and 535.
                if (std::count(linha.begin(), linha.end(), ' ') < 2) {
                    envia(login ? "334 VXNlcm5hbWU6" : "334 ");
                    if (!le(resto)) break;
                }
                if (login) {
                    envia("334 UGFzc3dvcmQ6");
                    if (!le(resto)) break;
                }
                envia(aceita_ ? "235 2.7.0 autenticado" : "535 5.7.8 usuario ou senha invalidos");
            } else if (cmd == "MAIL" || cmd == "RCPT") {
                envia("250 ok");
            } else if (cmd == "DATA") {
                emDados = true;
                envia("354 mande");
            } else if (cmd == "QUIT") {
                envia("221 tchau");
                break;
            } else {
                envia("250 ok");
            }
        }
        fim();
    }
    // A failed handshake still leaves ssl_ set, so fim() frees it.
    bool iniciaTls() {
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, c_);
        usouTls = SSL_accept(ssl_) == 1;
        return usouTls;
    }
    void fim() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        ::close(c_);
    }
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
    // process.
    void envia(const std::string& s) {
        std::string l = s + "\r\n";
        if (ssl_) {
            SSL_write(ssl_, l.data(), static_cast<int>(l.size()));
        } else {
            ::send(c_, l.data(), l.size(), MSG_NOSIGNAL);
        }
    }
    // Reads byte by byte, so nothing past the newline is buffered before STARTTLS hands the socket
    // to TLS. Returns false on close, on error or on the receive timeout.
    bool le(std::string& linha) {
        linha.clear();
        char ch;
        while (true) {
            int n = ssl_ ? SSL_read(ssl_, &ch, 1) : static_cast<int>(::recv(c_, &ch, 1, 0));
            if (n <= 0) return false;
            if (ch == '\n') {
                if (!linha.empty() && linha.back() == '\r') linha.pop_back();
                return true;
            }
            linha.push_back(ch);
        }
    }

    Modo modo_;
    bool aceita_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1, c_ = -1, porta_ = 0;
    std::thread t_;
};

}  // namespace rivazaza::component::teste
