#pragma once
// Batch text lines of the three layouts, as the program writes them, for a
// provider with CNPJ 11222333000181.

#include <string>

#include "apoio.h"

namespace rivazaza::component::teste {

inline std::string linhaWebIss(long long numero, const std::string& serie = "   24") {
    // 3053 characters is the full WebISS width; layout_test cuts this line to 2000 characters to
    // get a line that is too short.
    Linha l(3053);
    l.num(1, 15, numero).poe(16, serie).poe(21, "1").poe(22, "2024-05-10T14:30:00").poe(41, "1");
    l.poe(43, "2").poe(44, "2").poe(45, "1");
    l.num(67, 15, 150000).num(82, 15, 0).num(97, 15, 975).num(112, 15, 4500);
    l.num(127, 15, 0).num(142, 15, 0).num(157, 15, 0);
    l.poe(172, "2").num(173, 15, 7500).num(188, 15, 0).num(203, 15, 0).num(218, 15, 150000);
    // The rate goes in as the digits 00500 and reads back as 0.05, while in linhaIsse the digits
    // 50000 read back as 5.00.
    l.poe(233, "00500").num(238, 15, 150000).num(253, 15, 0).num(268, 15, 0);
    l.poe(283, " 1401").poe(288, "4520001").poe(315, "SERVICO DE MANUTENCAO||PECA A");
    l.poe(2315, "3126109").poe(2322, "11222333000181").poe(2336, "12345");
    l.poe(2362, "44555666000172").poe(2391, "CLIENTE TESTE SA").poe(2506, "RUA DAS FLORES");
    l.poe(2631, "100").poe(2641, "SALA 2").poe(2701, "CENTRO").poe(2761, "3126109").poe(2768, "MG");
    l.poe(2770, "35570000").poe(2778, "3732221111").poe(2789, "cliente@example.com");
    return l.str();
}

inline std::string linhaIsse(long long numero, const std::string& serie = "   24") {
    Linha l(3143);
    l.num(1, 15, numero).poe(16, serie).poe(21, "1").poe(22, "2024-05-10T14:30:00").poe(41, "1");
    l.poe(63, "2024-05-10").num(73, 15, 150000).num(88, 15, 0);
    for (int i = 0; i < 6; ++i) l.num(103 + 15 * static_cast<std::size_t>(i), 15, 0);
    l.num(193, 15, 7500).poe(208, "50000").num(213, 15, 0).num(228, 15, 0);
    l.poe(243, "2").poe(244, "1").poe(245, "14.01").poe(250, "4520001");
    l.poe(277, "SERVICO DE MANUTENCAO").poe(2277, "4115200").poe(2284, "1058").poe(2288, "1");
    l.poe(2289, "4115200").poe(2326, "11222333000181").poe(2340, "12345");
    l.poe(2366, "44555666000172").poe(2395, "CLIENTE TESTE SA").poe(2545, "RUA DAS FLORES");
    l.poe(2670, "100").poe(2740, "CENTRO").poe(2800, "4115200").poe(2807, "PR").poe(2809, "1058");
    l.poe(2813, "87000000").poe(2821, "4432221111").poe(2841, "cliente@example.com");
    l.poe(3142, "2").poe(3143, "2");
    return l.str();
}

inline std::string registroDsfR(long long numero) {
    Linha l(2459);
    l.poe(1, "R").poe(2, "1234567").poe(13, "EMPRESA TESTE LTDA").poe(133, "RPS").poe(153, "NF");
    l.num(155, 12, numero).poe(167, "2024-05-10T14:30:00").poe(186, "N").num(197, 10, 0).num(207, 10, 0);
    l.poe(217, "1900-01-01").poe(227, "99").poe(240, "44555666000172").poe(254, "CLIENTE TESTE SA");
    l.poe(394, "RUA").poe(404, "DAS FLORES").poe(454, "100").poe(493, "BAIRRO").poe(503, "CENTRO");
    l.poe(553, "5403").poe(563, "UBERLANDIA").poe(613, "38400000").poe(621, "cliente@example.com");
    l.poe(681, "4520001").poe(688, "00").poe(690, "050000").poe(696, "A").num(697, 10, 5403);
    l.poe(707, "UBERLANDIA").poe(737, "A").poe(738, "T");
    for (int i = 0; i < 5; ++i) l.num(739 + 15 * static_cast<std::size_t>(i), 15, 0);
    for (int i = 0; i < 5; ++i) l.poe(814 + 6 * static_cast<std::size_t>(i), "000000");
    // Eleven digits of telephone at 2344: 3432101234 reads back as area code 34 and number
    // 32101234.
    l.poe(844, "SERVICO DE RECAPAGEM DE PNEUS").num(2344, 11, 3432101234LL);
    return l.str();
}

inline std::string registroDsfI(const std::string& descricao, int quantidade, long long unitario, long long total) {
    Linha l(122);
    // Item amounts are in cents, so a unit of 25000 reads as 250.00; the S sits at position 122,
    // the record's last column.
    l.poe(1, "I").poe(2, descricao).num(82, 10, quantidade).num(92, 15, unitario).num(107, 15, total).poe(122, "S");
    return l.str();
}

}  // namespace rivazaza::component::teste
