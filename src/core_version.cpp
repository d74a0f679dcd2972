// The program's version, as the build sets it ("major.minor.patch.build").
namespace rivazaza {
const char* versao() { return RIVAZAZA_VERSION; }
}  // namespace rivazaza
