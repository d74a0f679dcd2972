#pragma once
// Base64 and gzip, as the national NFS-e service carries its documents inside
// JSON (the program sending, the sandbox answering). Header only: the user
// links OpenSSL's crypto library and zlib.

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace rivazaza::util {

inline std::string base64(const std::string& bytes) {
    std::string r(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    r.resize(static_cast<std::size_t>(n));
    return r;
}

// std::invalid_argument when the text is not base64 (blanks and line breaks
// are skipped).
inline std::string deBase64(const std::string& texto) {
    std::string t;
    for (char c : texto)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') t += c;
    if (t.size() % 4 != 0) throw std::invalid_argument("base64 inválido");
    std::string r(t.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
    if (n < 0) throw std::invalid_argument("base64 inválido");
    std::size_t tam = static_cast<std::size_t>(n);
    if (!t.empty() && t.back() == '=') --tam;
    if (t.size() > 1 && t[t.size() - 2] == '=') --tam;
    r.resize(tam);
    return r;
}

inline std::string gzip(const std::string& bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("falha ao iniciar a compressão gzip");
    std::string r(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(r.data());
    z.avail_out = static_cast<uInt>(r.size());
    const int rc = deflate(&z, Z_FINISH);
    r.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("falha na compressão gzip");
    return r;
}

// std::invalid_argument when the bytes are not gzip or unpack past `limite`.
inline std::string gunzip(const std::string& bytes, std::size_t limite = 16u * 1024u * 1024u) {
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK) throw std::invalid_argument("conteúdo gzip inválido");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::string r;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        r.append(buf, sizeof buf - z.avail_out);
        if (r.size() > limite) rc = Z_MEM_ERROR;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::invalid_argument("conteúdo gzip inválido");
    return r;
}

}  // namespace rivazaza::util
