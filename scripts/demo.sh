#!/usr/bin/env bash
# Demonstration: builds the program, prepares a demonstration company in a
# temporary drive folder, starts the municipal sandbox on loopback and runs
# action 7 (send, follow and print) on a pending invoice through the terminal
# front-end: the invoice goes from the company's tables to an authorised
# NFS-e and back into SINFES.
#
# MODELO=ISSE or MODELO=UDIGITAL runs the same flow for those models
# (default WEBISS, municipality 3126109). MODELO=NACIONAL runs it against
# the sandbox's national NFS-e service (HTTPS with mutual TLS: a test CA
# issues the sandbox's and the company's certificates; municipality 3106200
# unless MUNICIPIO says otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only the four programs the demo runs: no tests, no benchmarks.
BUILD_TARGETS="rivazaza rivazaza-empresa-demo rivazaza-sandbox rivazaza-dbf" bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
PROGRAMA="$BUILD_DIR/rivazaza"
GERADOR="$BUILD_DIR/src/tools/empresa_demo/rivazaza-empresa-demo"
SANDBOX="$BUILD_DIR/src/sandbox/rivazaza-sandbox"
DBF="$BUILD_DIR/src/tools/dbf/rivazaza-dbf"
for f in "$PROGRAMA" "$GERADOR" "$SANDBOX" "$DBF"; do
  [ -x "$f" ] || { echo "programa não encontrado: $f (a compilação falhou?)" >&2; exit 1; }
done

MODELO=${MODELO:-WEBISS}
case "$MODELO" in
  WEBISS) MUNICIPIO=${MUNICIPIO:-3126109} ;;
  ISSE) MUNICIPIO=4115200 ;;
  UDIGITAL) MUNICIPIO=3170206 ;;
  NACIONAL) MUNICIPIO=${MUNICIPIO:-3106200} ;;
  *) echo "MODELO deve ser WEBISS, ISSE, UDIGITAL ou NACIONAL" >&2; exit 1 ;;
esac

DRIVE=$(mktemp -d /tmp/rivazaza-demo.XXXXXX)
SANDBOX_PID=""
parar() {
  if [ -n "$SANDBOX_PID" ]; then
    kill "$SANDBOX_PID" 2>/dev/null || true
    wait "$SANDBOX_PID" 2>/dev/null || true
  fi
}
trap parar EXIT

# The operator-facing pauses (notices, polling intervals) are kept short.
export RIVAZAZA_DRIVE="$DRIVE" RIVAZAZA_INTERFACE=terminal
export RIVAZAZA_ESPERA_MS_MAX=${RIVAZAZA_ESPERA_MS_MAX:-200}
export RIVAZAZA_CERTIFICADOS="$DRIVE/certificados"
# The company lives in $DRIVE/RIVA/FIRMA001; the program is given it as the
# business application does, "\RIVA\FIRMA001" on the drive.
EMPRESA='\RIVA\FIRMA001'
DIR_EMPRESA="$DRIVE/RIVA/FIRMA001"
mkdir -p "$DIR_EMPRESA"

passo() { printf '\n==== %s\n' "$*"; }
roda() {
  local status=0
  "$PROGRAMA" "$@" </dev/null || status=$?
  echo "(status de saída: $status)"
}
# The table file in the company directory, whatever the case of its name.
tabela() { find "$DIR_EMPRESA" -maxdepth 1 -iname "$1.dbf" | head -n 1; }

passo "Lista de ações: rivazaza \"?\" 0 0"
roda "?" 0 0

passo "Empresa de demonstração ($MODELO, município $MUNICIPIO) em $DIR_EMPRESA"
"$GERADOR" "$DIR_EMPRESA" --notas 12 --modelo "$MODELO" --municipio "$MUNICIPIO" --certificado DEMO

passo "Certificado A1 de teste (DEMO.pfx; a senha fica só em DEMO.senha, modo 0600)"
mkdir -p "$RIVAZAZA_CERTIFICADOS"
chmod 700 "$RIVAZAZA_CERTIFICADOS"
if [ "$MODELO" = NACIONAL ]; then
  # The national service takes only client certificates of its CA: a test
  # CA issues the sandbox's server certificate and the company's A1; the
  # program trusts that CA (RIVAZAZA_CA_BUNDLE).
  TLS="$DRIVE/tls"
  mkdir -p "$TLS"
  (
    umask 077
    cd "$TLS"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=AC DE TESTE RIVAZAZA" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
    openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj "/CN=127.0.0.1" 2>/dev/null
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
      -out srv.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout demo.key -out demo.csr \
      -subj "/C=BR/O=EMPRESA DEMONSTRACAO/CN=EMPRESA DEMONSTRACAO" 2>/dev/null
    openssl x509 -req -in demo.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out demo.pem 2>/dev/null
    cd "$RIVAZAZA_CERTIFICADOS"
    openssl rand -hex 24 > DEMO.senha
    openssl pkcs12 -export -inkey "$TLS/demo.key" -in "$TLS/demo.pem" -name DEMO \
      -out DEMO.pfx -passout file:DEMO.senha
  )
  export RIVAZAZA_CA_BUNDLE="$TLS/ca.pem"
else
(
  umask 077
  cd "$RIVAZAZA_CERTIFICADOS"
  openssl rand -hex 24 > DEMO.senha
  openssl req -x509 -newkey rsa:2048 -nodes -keyout demo-chave.pem -out demo-cert.pem \
    -days 365 -subj "/C=BR/O=EMPRESA DEMONSTRACAO/CN=EMPRESA DEMONSTRACAO" 2>/dev/null
  openssl pkcs12 -export -inkey demo-chave.pem -in demo-cert.pem -name DEMO \
    -out DEMO.pfx -passout file:DEMO.senha
  rm -f demo-chave.pem
)
fi
ls -l "$RIVAZAZA_CERTIFICADOS"

if [ "$MODELO" = NACIONAL ]; then
passo "Sandbox com o serviço nacional em 127.0.0.1 (HTTPS, TLS mútuo)"
"$SANDBOX" --dir "$DRIVE/sandbox" --schemas data/schemas --tls "$TLS/srv.pem" "$TLS/srv.key" \
  --tls-ca "$TLS/ca.pem" >"$DRIVE/sandbox.out" 2>"$DRIVE/sandbox.err" &
else
passo "Sandbox municipal em 127.0.0.1"
"$SANDBOX" --dir "$DRIVE/sandbox" --schemas data/schemas >"$DRIVE/sandbox.out" 2>"$DRIVE/sandbox.err" &
fi
SANDBOX_PID=$!
BASE=""
for _ in $(seq 1 100); do
  BASE=$(head -n 1 "$DRIVE/sandbox.out" 2>/dev/null || true)
  [ -n "$BASE" ] && break
  kill -0 "$SANDBOX_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$BASE" ]; then
  echo "o sandbox não iniciou:" >&2
  cat "$DRIVE/sandbox.err" >&2
  exit 1
fi
echo "endereço: $BASE"
if [ "$MODELO" != NACIONAL ]; then
# A batch is processed at its first status query.
python3 -c '
import sys, urllib.request
r = urllib.request.Request(sys.argv[1] + "/_sandbox", data=b"{\"status_queries\": 0}",
                           headers={"Content-Type": "application/json"}, method="POST")
print(urllib.request.urlopen(r, timeout=10).read().decode())
' "$BASE"

passo "NFS-e já autorizadas da empresa levadas ao sandbox (POST /_sandbox/importar)"
# The generator marks the oldest invoices authorised (MENSAGEM "AUTORIZADA"
# or "AUT. E CANCELADA"); the sandbox takes them so that queries and
# cancellations of those invoices answer as for any NFS-e it issued.
python3 - "$BASE" "$MODELO" "$MUNICIPIO" \
  <("$DBF" dump "$(tabela DADOSSIS)") <("$DBF" dump "$(tabela SINFES)") <("$DBF" dump "$(tabela CLIENTES)") <<'PY'
import csv, json, sys, urllib.request
base, modelo, municipio, dadossis, sinfes, clientes = sys.argv[1:7]
def linhas(arq):
    with open(arq, newline="", encoding="utf-8") as f:
        return [{k.upper(): (v or "").strip() for k, v in r.items()} for r in csv.DictReader(f)]
so_digitos = lambda s: "".join(c for c in s if c.isdigit())
empresa = linhas(dadossis)[0]
tomadores = {c["CODIGO_CLI"]: c for c in linhas(clientes)}
notas = []
for r in linhas(sinfes):
    if r.get("MENSAGEM") not in ("AUTORIZADA", "AUT. E CANCELADA") or not r.get("NO_NFES"):
        continue
    t = tomadores.get(r.get("CODCLI_NF"), {})
    nota = {
        "rps_number": r["NO_RPS"], "nfse_number": int(float(r["NO_NFES"])),
        "verification_code": r["CHAVE_NFES"], "protocol": r["PROTOCOLO"], "batch_number": r["LOTE"],
        "issued": r["DATA_AUT"] + ("T" + r["HORA_AUT"] if len(r.get("HORA_AUT", "")) == 8 else ""),
        "amount": r.get("VR_SERVICO") or "0", "cancelled": r["MENSAGEM"] == "AUT. E CANCELADA",
        "taker_document": so_digitos(t.get("CGC_CLI") or t.get("CPF_CLI") or ""),
        "taker_name": t.get("NOME_CLI", ""),
    }
    if modelo != "UDIGITAL":
        nota["rps_series"] = r["SERIE_RPS"]
    notas.append(nota)
corpo = {"service": modelo, "cnpj": so_digitos(empresa["CGC"]),
         "municipal_registration": empresa["INS_MUN"], "municipality": municipio, "invoices": notas}
pedido = urllib.request.Request(base + "/_sandbox/importar", data=json.dumps(corpo).encode(),
                                headers={"Content-Type": "application/json"}, method="POST")
print(urllib.request.urlopen(pedido, timeout=10).read().decode())
PY
fi

export RIVAZAZA_ENDPOINTS="$DRIVE/endpoints.ini"
cat > "$RIVAZAZA_ENDPOINTS" <<INI
[3126109]
padrao = WEBISS
producao = $BASE/webiss/NfseServices.svc
homologacao = $BASE/webiss/NfseServices.svc
[3104205]
padrao = WEBISS
producao = $BASE/webiss/NfseServices.svc
homologacao = $BASE/webiss/NfseServices.svc
[4115200]
padrao = ISSE
producao = $BASE/isse/v2.01
homologacao = $BASE/isse/v2.01
[3170206]
padrao = DSF
siafi = 5403
producao = $BASE/dsf/WsNFe2/LoteRps.jws
homologacao = $BASE/dsf/WsNFe2/LoteRps.jws
[PORTAL]
webiss_producao = $BASE
isse_producao = $BASE
isse_homologacao = $BASE
udigital_producao = $BASE
udigital_homologacao = $BASE
INI
if [ "$MODELO" = NACIONAL ]; then
  printf '[NACIONAL]\nproducao = %s\nhomologacao = %s\ndanfse_producao = %s\ndanfse_homologacao = %s\n' \
    "$BASE" "$BASE" "$BASE" "$BASE" >> "$RIVAZAZA_ENDPOINTS"
fi
echo "endereços dos serviços em $RIVAZAZA_ENDPOINTS"

SINFES=$(tabela SINFES)
# The first invoice never sent: blank PROTOCOLO, no NFS-e number, not cancelled.
REGISTRO=$("$DBF" dump "$SINFES" | python3 -c '
import csv, sys
linhas = csv.DictReader(sys.stdin)
for r in linhas:
    c = {k.upper(): (v or "").strip() for k, v in r.items()}
    if not c.get("PROTOCOLO") and float(c.get("NO_NFES") or 0) == 0 and c.get("NF_CAN") != "S":
        print(c["NO_REG"]); break
')
if [ -z "$REGISTRO" ]; then
  echo "nenhuma nota pendente em $SINFES" >&2
  exit 1
fi

passo "Enviar, acompanhar e imprimir: rivazaza '$EMPRESA' 7 $REGISTRO"
roda "$EMPRESA" 7 "$REGISTRO"

passo "SINFES, registro $REGISTRO"
"$DBF" dump "$SINFES" | python3 -c '
import csv, sys
reg = sys.argv[1]
linhas = csv.reader(sys.stdin)
cab = next(linhas)
i = [c.upper() for c in cab].index("NO_REG")
w = csv.writer(sys.stdout, lineterminator="\n")
w.writerow(cab)
for r in linhas:
    if r[i].strip() == reg:
        w.writerow(r)
' "$REGISTRO"

passo "Registro de eventos (RPSxml/LogCan)"
cat "$DIR_EMPRESA"/RPSxml/LogCan/NFSeArq*.log 2>/dev/null | tr -d '\r' | iconv -f CP1252 -t UTF-8 || echo "(sem registro)"

passo "Arquivos em RPSxml"
(cd "$DIR_EMPRESA" && find RPSxml -type f | sort)

passo "Verificação da tabela: rivazaza-dbf check SINFES"
"$DBF" check "$SINFES" && echo "SINFES e seus índices conferem."

echo
echo "Arquivos da demonstração em $DRIVE"
