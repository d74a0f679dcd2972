// libFuzzer entry of one target; RZ_ALVO names its function in alvos.h.
#include "alvos.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    rivazaza::fuzz::RZ_ALVO(dados, tamanho);
    return 0;
}
