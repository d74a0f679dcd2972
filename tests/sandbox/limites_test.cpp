// The sandbox's HTTP limits: a chunked body past the limit is refused with
// 413 as it streams in, a small chunked body is served, and a dozen clients
// that send one header byte and stall do not keep others (the control API
// included) from being answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "apoio.h"

using namespace rivazaza::sandbox;
using namespace rivazaza::sandbox::teste;

namespace {

int conecta(int porta) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
    timeval t{10, 0};  // no answer in 10 s fails the test instead of hanging it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    return fd;
}

// Sends a chunked POST of `total` bytes (stopping quietly when the server
// closes) and returns what the server answered.
std::string postChunked(int porta, const std::string& caminho, const std::string& corpo, std::size_t total) {
    int fd = conecta(porta);
    std::string h = "POST " + caminho + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    send(fd, h.data(), h.size(), MSG_NOSIGNAL);
    std::string pedaco = corpo.empty() ? std::string(16384, 'x') : corpo;
    for (std::size_t enviado = 0; enviado < total; enviado += pedaco.size()) {
        char tam[32];
        std::snprintf(tam, sizeof tam, "%zx\r\n", pedaco.size());
        std::string c = tam + pedaco + "\r\n";
        if (send(fd, c.data(), c.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(c.size())) break;
    }
    send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    std::string resposta;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) resposta.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return resposta;
}

}  // namespace

TEST(SandboxLimites, CorpoChunkedGrandeRecusadoAoChegar) {
    DirTemp d;
    Options o;
    o.dir = d.p / "estado";
    o.schemas = kEsquemas;
    o.maxBody = 64 * 1024;
    Server s(o);
    s.start();
    for (const char* caminho : {"/webiss/NfseServices.svc", "/_sandbox", "/qualquer"}) {
        SCOPED_TRACE(caminho);
        std::string r = postChunked(s.port(), caminho, "", 4u << 20);
        EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 413") << r.substr(0, 200);
    }
    // Within the limit a chunked body is read and served.
    std::string r = postChunked(s.port(), "/_sandbox", "{\"status_queries\": 1}", 1);
    EXPECT_EQ(r.substr(0, 12), "HTTP/1.1 200") << r.substr(0, 300);
    EXPECT_NE(r.find("status_queries"), std::string::npos) << r;
}

TEST(SandboxLimites, ClientesLentosNaoBloqueiamOsOutros) {
    DirTemp d;
    Options o;
    o.dir = d.p / "estado";
    o.schemas = kEsquemas;
    Server s(o);
    s.start();
    std::vector<int> lentos;
    for (int i = 0; i < 12; ++i) {
        lentos.push_back(conecta(s.port()));
        send(lentos.back(), "P", 1, MSG_NOSIGNAL);
    }
    httplib::Client c("127.0.0.1", s.port());
    c.set_connection_timeout(3, 0);
    c.set_read_timeout(3, 0);
    for (int i = 0; i < 3; ++i) {
        auto r = c.Get("/_sandbox");
        ASSERT_TRUE(r) << "no answer while slow clients hold connections";
        EXPECT_EQ(r->status, 200);
    }
    for (int fd : lentos) close(fd);
}
