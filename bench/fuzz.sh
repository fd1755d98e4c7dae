#!/usr/bin/env bash
# Compila los objetivos de fuzzing con libFuzzer, AddressSanitizer y UndefinedBehaviorSanitizer,
# arma un corpus inicial con los ejemplos trabajados y corre cada objetivo SEGUNDOS segundos.
# Imprime ejecuciones y hallazgos; termina con error si alguno falló.
# Uso: bench/fuzz.sh [SEGUNDOS]
set -euo pipefail
RAIZ="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SEGUNDOS="${1:-30}"
OUT="$RAIZ/build-fuzz"
mkdir -p "$OUT"
BANDERAS="-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$RAIZ/app $(pkg-config --cflags minizip icu-uc expat)"
LIBS="$(pkg-config --libs minizip icu-uc expat) -lz"
ENTRADA="app/entrada/reglas_cuit.cpp app/entrada/zip_subido.cpp app/entrada/texto_subido.cpp"
declare -A FUENTES=(
  [fuzz_texto_subido]="$ENTRADA"
  [fuzz_campos]="$ENTRADA"
  [fuzz_lector]="$ENTRADA app/auditoria/lector_comprobantes.cpp"
  [fuzz_importe]="$ENTRADA app/auditoria/lector_comprobantes.cpp app/web/marco_pagina.cpp"
)
corpus() {  # corpus OBJETIVO: ejemplos de partida sacados de los casos trabajados
  local d="$OUT/corpus_$1"; mkdir -p "$d"
  printf '20-12345678-9;EMPRESA DEMO S.A.;15/03/2023\n' >"$d/a"
  printf '"27111111110","01/02/2024","Alta"\r\n20 12345678 9, 1.500,00\r\n' >"$d/b"
  printf '01/03/2024;1;00003;00001234;20123456789;COMERCIAL MODELO SRL;1.000,00;210,00;1.210,00\n' >"$d/c"
  printf '08/03/2024;20123456789;;150,00\x85x\x0by\x1c' >"$d/d"
  printf '1e400' >"$d/e"; printf '$ 2.000,00' >"$d/f"; printf '1_000' >"$d/g"; printf 'Infinity' >"$d/h"
  printf '2012345678\xb2;Raz\xc3\xb3n 2012345678' >"$d/i"
  # Un ZIP mínimo con una entrada guardada.
  printf 'PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x8c\x3d\x27\x8b\x03\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00aa\nb' >"$d/zip"
  printf 'PK\x01\x02\x14\x00\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x8c\x3d\x27\x8b\x03\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00a' >>"$d/zip"
  printf 'PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x2f\x00\x00\x00\x22\x00\x00\x00\x00\x00' >>"$d/zip"
  echo "$d"
}
fallas=0; pasaron=0
for objetivo in fuzz_texto_subido fuzz_campos fuzz_lector fuzz_importe; do
  fuentes=""; for f in ${FUENTES[$objetivo]}; do fuentes="$fuentes $RAIZ/$f"; done
  clang++ $BANDERAS "$RAIZ/tests/fuzz/$objetivo.cpp" $fuentes $LIBS -o "$OUT/$objetivo"
  dir=$(corpus "$objetivo")
  mkdir -p "$OUT/hallazgos_$objetivo"
  registro="$OUT/$objetivo.log"
  if (cd "$OUT/hallazgos_$objetivo" && "$OUT/$objetivo" -max_total_time="$SEGUNDOS" -rss_limit_mb=2048 \
        -timeout=10 "$dir" >"$registro" 2>&1); then
    pasaron=$((pasaron + 1)); estado="sin hallazgos"
  else
    fallas=$((fallas + 1)); estado="HALLAZGO (ver $registro)"
  fi
  execs=$(grep -oE '#[0-9]+' "$registro" | tail -1 | tr -d '#')
  printf '%-20s %12s ejecuciones  %s\n' "$objetivo" "${execs:-0}" "$estado"
done
echo "fuzz: $pasaron passed, $fallas failed"
[ $fallas -eq 0 ]
