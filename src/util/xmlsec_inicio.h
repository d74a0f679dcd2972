#pragma once
// xmlsec and its crypto engine are initialised once per process, whichever
// part of the program comes first (the component, the sandbox, both in one
// test program): a second xmlSecInit would drop what the first registered.
// Header-only, so every part linked into one program shares the one flag.

#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <mutex>

namespace rivazaza::util {

inline bool iniciaXmlsecUmaVez() {
    static std::once_flag uma;
    static bool ok = false;
    std::call_once(uma, [] {
        ok = xmlSecInit() >= 0 && xmlSecCheckVersion() == 1 && xmlSecCryptoAppInit(nullptr) >= 0 &&
             xmlSecCryptoInit() >= 0;
    });
    return ok;
}

}  // namespace rivazaza::util
