#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack -G DEB) and checks it on this
# machine: installs it with apt-get, runs the installed programs from
# /usr/bin, then removes it and checks that nothing of it is left.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
[ -f "$BUILD_DIR/CMakeCache.txt" ] || bash scripts/build.sh
cmake --build "$BUILD_DIR" -j "$(nproc)"
(cd "$BUILD_DIR" && rm -f rivazaza_*.deb && cpack -G DEB)
DEB=$(ls "$BUILD_DIR"/rivazaza_*.deb)
echo "pacote: $DEB"
dpkg-deb --info "$DEB" | sed -n '/Package:/,$p'
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y "./$DEB"
trap '$SUDO apt-get remove -y rivazaza >/dev/null 2>&1 || true' EXIT
[ "$(command -v rivazaza)" = /usr/bin/rivazaza ]
rivazaza --version
for p in rivazaza-dbf rivazaza-sandbox rivazaza-empresa-demo rivazaza-qt; do [ -x "/usr/bin/$p" ]; done
[ -f /usr/share/rivazaza/endpoints.ini ] && [ -d /usr/share/rivazaza/schemas/WebISS ]
# The package's file list read once (grep -q ending a pipe early would kill
# dpkg with SIGPIPE under pipefail).
ARQUIVOS=$(mktemp)
dpkg -L rivazaza > "$ARQUIVOS"
for m in rivazaza rivazaza-dbf rivazaza-sandbox rivazaza-empresa-demo; do
  grep -q "^/usr/share/man/man1/$m\.1" "$ARQUIVOS"
done
# The component module the program opens at run time, with every library it
# needs resolvable.
MODULO=$(grep '/rivazaza/librivazaza-componente\.so$' "$ARQUIVOS")
rm -f "$ARQUIVOS"
[ -f "$MODULO" ]
if ldd "$MODULO" | grep -q 'not found'; then ldd "$MODULO"; exit 1; fi
# An action's start-up on a generated company reaches the component check.
DEMO=$(mktemp -d)
rivazaza-empresa-demo "$DEMO/RIVA/FIRMA001" --notas 3 --modelo WEBISS >/dev/null
(cd "$DEMO" && RIVAZAZA_INTERFACE=terminal RIVAZAZA_DRIVE="$DEMO" /usr/bin/rivazaza '\RIVA\FIRMA001' 0 0 </dev/null >/dev/null)
rm -rf "$DEMO"
LISTA=$(cd "$(mktemp -d)" && RIVAZAZA_INTERFACE=terminal /usr/bin/rivazaza "?" 0 0 </dev/null)
echo "$LISTA" | head -n 5
echo "$LISTA" | grep -q "99"
$SUDO apt-get remove -y rivazaza
trap - EXIT
if [ -e /usr/bin/rivazaza ] || [ -e /usr/share/rivazaza ] || [ -e "$MODULO" ]; then
  echo "a remoção deixou arquivos do pacote" >&2
  exit 1
fi
echo "pacote instalado, executado e removido."
