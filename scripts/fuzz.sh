#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time (FUZZ_SECONDS, default 180)
# from its saved inputs in tests/fuzz/corpus/<target>. The targets are built
# by scripts/sanitizers.sh (ASan + UBSan). A crash fails the run and leaves
# its input in $FUZZ_OUT/<target>/: copy it into tests/fuzz/corpus/<target>/
# and the replay test (fuzz_casos_test) keeps it as a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SANITIZER_BUILD_DIR:-build-sanitizers}
SECONDS_EACH=${FUZZ_SECONDS:-180}
OUT=${FUZZ_OUT:-$BUILD_DIR/fuzz-out}
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for alvo in tabela retorno ini; do
  prog="$BUILD_DIR/tests/fuzz/fuzz_$alvo"
  if [ ! -x "$prog" ]; then
    echo "fuzz_$alvo não foi compilado (rode scripts/sanitizers.sh antes)" >&2
    status=1
    continue
  fi
  mkdir -p "$OUT/$alvo/corpus"
  echo "==== fuzz_$alvo: ${SECONDS_EACH}s"
  # New inputs go to a scratch corpus; the saved one is only read.
  if ! "$prog" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$OUT/$alvo/" \
      "$OUT/$alvo/corpus" "tests/fuzz/corpus/$alvo"; then
    echo "fuzz_$alvo encontrou uma falha; a entrada está em $OUT/$alvo/ (copie-a para tests/fuzz/corpus/$alvo/)" >&2
    status=1
  fi
done
exit $status
