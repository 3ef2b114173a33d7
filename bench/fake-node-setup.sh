#!/bin/bash
# Stands in for node-setup.sh in benchmarks: quick answers, and on request a flood of records.
#   BENCH_FLOOD_RECORDS   records that `status` prints before its answer (default none)
#   BENCH_UPDATE_CHANGED  when set, `update` reports that it installed a new engine version
set -u

flood() {
  local count=$1 i
  for ((i = 0; i < count; i++)); do
    printf '{"step":"download","status":"progress","label":"Downloading model %d","msg":"%d of %d","pct":%d}\n' \
      $((i % 4)) "$i" "$count" $((i * 100 / count))
  done
}

case "${1:-}" in
  status)
    flood "${BENCH_FLOOD_RECORDS:-0}"
    echo '{"step":"status","status":"ok","installed":false,"running":false}'
    ;;
  check)
    echo '{"step":"os","status":"ok","label":"Operating system","msg":"Debian 12"}'
    echo '{"step":"ram","status":"ok","label":"Memory","msg":"16 GB"}'
    echo '{"step":"disk","status":"ok","label":"Free disk space","msg":"200 GB"}'
    echo '{"step":"summary","status":"ok","blocking":false,"recommended":"text","ram_gb":16,"free_gb":200}'
    ;;
  update)
    if [ -n "${BENCH_UPDATE_CHANGED:-}" ]; then
      echo '{"step":"update","status":"ok","changed":true,"version":"9.9.9"}'
    fi
    ;;
esac
exit 0
