#!/usr/bin/env bash
# Demonstration: builds the program and runs it on a demonstration company
# prepared in a temporary drive folder, through the terminal front-end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
PROGRAMA="$BUILD_DIR/rivazaza"
GERADOR="$BUILD_DIR/src/tools/empresa_demo/rivazaza-empresa-demo"

DRIVE=$(mktemp -d /tmp/rivazaza-demo.XXXXXX)
export RIVAZAZA_DRIVE="$DRIVE" RIVAZAZA_INTERFACE=terminal
# The company lives in $DRIVE/RIVA/FIRMA001; the program is given it as the
# business application does, "\RIVA\FIRMA001" on the drive.
EMPRESA='\RIVA\FIRMA001'
mkdir -p "$DRIVE/RIVA/FIRMA001"

passo() { printf '\n==== %s\n' "$*"; }
roda() {
  local status=0
  "$PROGRAMA" "$@" </dev/null || status=$?
  echo "(status de saída: $status)"
}

passo "Lista de ações: rivazaza \"?\" 0 0"
roda "?" 0 0

passo "Empresa de demonstração em $DRIVE/RIVA/FIRMA001"
if [ -x "$GERADOR" ]; then
  "$GERADOR" "$DRIVE/RIVA/FIRMA001" --notas 12
else
  # Without the generator: the two tables the start-up checks.
  : > "$DRIVE/RIVA/FIRMA001/dadossis.dbf"
  : > "$DRIVE/RIVA/TBCNAE.dbf"
fi

passo "Diretório que não é de uma empresa: rivazaza '\\RIVA\\NADA' 2 1"
roda '\RIVA\NADA' 2 1

passo "Código de ação inválido: rivazaza '$EMPRESA' abc 1"
roda "$EMPRESA" abc 1

passo "Início completo na empresa (configuração, diretórios, lista): rivazaza '$EMPRESA' 99 0"
roda "$EMPRESA" 99 0

passo "nfseConfig.ini escrito no início"
iconv -f CP1252 -t UTF-8 "$DRIVE/RIVA/FIRMA001/nfseConfig.ini" | tr -d '\r'

passo "Diretórios de trabalho"
(cd "$DRIVE/RIVA/FIRMA001" && find RPSxml -type d | sort)

passo "Consulta do lote de uma nota (ação 2, registro 1)"
roda "$EMPRESA" 2 1

echo
echo "Arquivos da demonstração em $DRIVE"
