#pragma once
// The national NFS-e declaration (DPS) as it leaves: infDPS signed where it
// stands (enveloped XMLDSig, RSA-SHA256, the Signature a sibling of infDPS
// inside DPS), then the whole document checked against DPS_v1.01.xsd and its
// signature checked with the same key.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/assinatura.h"

namespace rivazaza::component {

// The DPS could not be signed or does not hold: the reasons, one a line.
class ErroDpsInvalida : public std::runtime_error {
public:
    explicit ErroDpsInvalida(std::vector<std::string> erros);
    const std::vector<std::string>& erros() const { return erros_; }

private:
    std::vector<std::string> erros_;
};

// The schema of the DPS below the schema folder.
inline const std::filesystem::path kSchemaDps = std::filesystem::path("Nacional") / "1.01" / "DPS_v1.01.xsd";

// The signed DPS, with the XML declaration; throws ErroDpsInvalida.
std::string assinaDps(const std::string& dps, const ChaveAssinatura& chave, const std::filesystem::path& dirSchemas);

}  // namespace rivazaza::component
