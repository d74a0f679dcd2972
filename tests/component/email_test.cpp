// E-mail of the batch XML: delivered over TLS with login to a local SMTP
// server, with the attachment and the blind copy; refusals carry the
// server's answer.

#include <gtest/gtest.h>

#include <algorithm>

#include "apoio.h"
#include "component/componente.h"
#include "smtp_teste.h"

namespace rivazaza::component {
namespace {

using namespace teste;

bool contem(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class Email : public ::testing::Test {
protected:
    void SetUp() override {
        geraCertificado(pasta.caminho(), "smtp", "x", -1, 30, "127.0.0.1", true);
        gravaArquivo(pasta.caminho() / "17.xml", "<EnviarLoteRpsEnvio>lote 17</EnviarLoteRpsEnvio>");
        cfg.dirCertificados = pasta.caminho();
        cfg.transporte.caBundle = (pasta.caminho() / "smtp.pem").string();
        cfg.transporte.timeoutTotalMs = 10000;
    }
    std::string cert() const { return (pasta.caminho() / "smtp.pem").string(); }
    std::string chave() const { return (pasta.caminho() / "smtp.key").string(); }

    int envia(int porta, const std::string& ssl, std::string& mensagem, const std::string& anexo = "17.xml") {
        int codigo = 0;
        criaUtil(cfg)->EnviaEmailNFSe("nfse@empresa.com.br", "Empresa Teste Ltda", "cliente@example.com",
                                      "copia@empresa.com.br", "Envio Nota Fiscal Serviço Eletrônica - 55123",
                                      "Segue o XML - 55", (pasta.caminho() / anexo).string(), "127.0.0.1",
                                      std::to_string(porta), ssl, "nfse@empresa.com.br", "senha-smtp", mensagem,
                                      codigo);
        return codigo;
    }

    PastaTemporaria pasta;
    Configuracao cfg;
};

TEST_F(Email, DeliveredOverTlsWithLoginTheXmlAttachedAndTheBlindCopy) {
    // The same send runs against both server modes; both must end up on TLS, and only the STARTTLS
    // run may show a STARTTLS command.
    for (auto modo : {SmtpTeste::Modo::Implicito, SmtpTeste::Modo::StartTls}) {
        bool implicito = modo == SmtpTeste::Modo::Implicito;
        SmtpTeste smtp(cert(), chave(), modo);
        std::string mensagem;
        EXPECT_EQ(envia(smtp.porta(), implicito ? "1" : "0", mensagem), 7100) << mensagem;
        // The checks below read what the server recorded, so they come after espera.
        smtp.espera();
        EXPECT_TRUE(smtp.usouTls);
        EXPECT_EQ(contem(smtp.comandos, "STARTTLS"), !implicito);
        // Login is shown by any command starting with AUTH, whatever mechanism follows; rfind at 0
        // is a prefix test.
        EXPECT_TRUE(std::any_of(smtp.comandos.begin(), smtp.comandos.end(),
                                [](const std::string& c) { return c.rfind("AUTH", 0) == 0; }));
        EXPECT_TRUE(contem(smtp.comandos, "RCPT TO:<cliente@example.com>"));
        // The blind copy reaches the server only as an envelope recipient.
        EXPECT_TRUE(contem(smtp.comandos, "RCPT TO:<copia@empresa.com.br>"));
        const std::string& d = smtp.dados;
        EXPECT_NE(d.find("To: <cliente@example.com>"), std::string::npos);
        EXPECT_EQ(d.find("copia@empresa.com.br"), std::string::npos);  // blind copy stays out of the headers
        EXPECT_NE(d.find("Subject: =?UTF-8?B?"), std::string::npos);
        EXPECT_NE(d.find("filename=\"17.xml\""), std::string::npos);
        // the attachment, base64 of the file
        EXPECT_NE(d.find("PEVudmlhckxvdGVScHNFbnZpbz5sb3RlIDE3PC9FbnZpYXJMb3RlUnBzRW52aW8+"), std::string::npos);
        // The SMTP password must never be written into the message data.
        EXPECT_EQ(d.find("senha-smtp"), std::string::npos);
    }
}

TEST_F(Email, RefusalsCarryTheReason) {
    {
        SmtpTeste smtp(cert(), chave(), SmtpTeste::Modo::Implicito, false);
        std::string mensagem;
        // The server built with false refuses the login; the refusal code comes with its 535 reply
        // but without the password.
        EXPECT_EQ(envia(smtp.porta(), "1", mensagem), 7101);
        EXPECT_NE(mensagem.find("535"), std::string::npos) << mensagem;
        EXPECT_EQ(mensagem.find("senha-smtp"), std::string::npos);
    }
    {
        // a server whose certificate the installation does not trust
        cfg.transporte.caBundle.clear();
        // With the CA bundle cleared, the generated certificate is not trusted, and the failed
        // handshake gives the same 7101.
        SmtpTeste smtp(cert(), chave(), SmtpTeste::Modo::Implicito);
        std::string mensagem;
        EXPECT_EQ(envia(smtp.porta(), "1", mensagem), 7101) << mensagem;
    }
    std::string mensagem;
    // Port 1 has no server, so the 7102 rather than 7101 shows that the missing attachment is
    // reported by name on its own.
    EXPECT_EQ(envia(1, "1", mensagem, "naoexiste.xml"), 7102);
    EXPECT_NE(mensagem.find("naoexiste.xml"), std::string::npos);
    int codigo = 0;
    // A recipient holding CR LF would put a header line of its own into the message; the call must
    // reject it with 7103.
    criaUtil(cfg)->EnviaEmailNFSe("nfse@empresa.com.br", "E", "cliente\r\nBcc: x@y.z", "", "a", "b", "", "127.0.0.1",
                                  "1", "1", "", "", mensagem, codigo);
    EXPECT_EQ(codigo, 7103);
}

}  // namespace
}  // namespace rivazaza::component
