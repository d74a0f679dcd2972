#pragma once
// Parts of the program shipped as modules opened at run time, so that a run
// loads the libraries an action needs only when it needs them (the NFS-e
// component brings HTTPS, XML signatures and certificates with it).
//
// A module is looked for beside the program's executable (a build tree run
// in place), then in the installed modules folder, lib/rivazaza beside the
// executable's bin folder.

#include <filesystem>
#include <string>
#include <vector>

namespace rivazaza::app {

// The places `arquivo` is looked for, in order.
std::vector<std::filesystem::path> locaisDoModulo(const std::string& arquivo);

// The first place where `arquivo` exists, or empty.
std::filesystem::path localizaModulo(const std::string& arquivo);

// Throws, as simboloDoModulo does, when `arquivo` is nowhere to be found;
// opens nothing.
void exigeModulo(const std::string& arquivo);

// Opens the module (once per process; it stays loaded) and returns the
// address of `simbolo`. Throws std::runtime_error with a message naming the
// module, where it was looked for and what to do.
void* simboloDoModulo(const std::string& arquivo, const char* simbolo);

}  // namespace rivazaza::app
