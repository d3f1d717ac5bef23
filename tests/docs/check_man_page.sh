#!/bin/sh
# Formats one manual page the way man(1) does and fails on any warning of
# groff or of its man and mdoc macros: the default set (`man --warnings`) and
# every warning groff knows (`--warnings=w`).
set -eu
page=$1
for warnings in --warnings --warnings=w; do
  # The text goes nowhere; what is said on standard error is the finding.
  said=$(MANWIDTH=80 LC_ALL=C.UTF-8 man "$warnings" -l "$page" 2>&1 >/dev/null) || {
    echo "man $warnings -l $page failed: $said"
    exit 1
  }
  if [ -n "$said" ]; then
    echo "man $warnings -l $page:"
    echo "$said"
    exit 1
  fi
done
# The page must have formatted to something: a file man cannot read as a
# page gives no warning and no text either.
lines=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | wc -l)
if [ "$lines" -lt 10 ]; then
  echo "man -l $page gave $lines lines"
  exit 1
fi
echo "$page: no warnings"
