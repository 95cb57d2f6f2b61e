#!/usr/bin/env bash
# Joins the first page of COUNT copies of ONE.pdf into OUT.pdf with qpdf.
# Each copy is a file of its own, so that it keeps its own fonts and streams
# (qpdf shares all that the pages of one file share).
#   bash bench/join_copies.sh ONE.pdf COUNT OUT.pdf
set -euo pipefail
one=$1 count=$2 out=$3
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
args=()
for i in $(seq 1 "$count"); do
  cp "$one" "$copies/c$i.pdf"
  args+=("$copies/c$i.pdf" 1)
done
qpdf --empty --pages "${args[@]}" -- "$out"
