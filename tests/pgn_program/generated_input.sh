#!/bin/sh
# Runs `pgn --jobs 1 check -` (the program is the first argument) on a generated input of tens
# of megabytes, within 40 MB of address space: a run that held its input whole would fail.
#   KIND  games: games without tags, one a line; cr: the same with CR line ends; blank: blank
#         lines; zeros: NUL bytes; zst: the games, written zstd-compressed by the program itself
#         and read from that file
program=$1
game='1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 1/2-1/2'
if [ "$2" = zst ]; then
  dir=$(mktemp -d) || exit 1
  trap 'rm -rf "$dir"' EXIT
  yes "$game" | head -c 30400000 | "$program" --jobs 1 export - -o "$dir/games.pgn.zst" || exit 1
  (ulimit -v 40000 && exec "$program" --jobs 1 check "$dir/games.pgn.zst")
  exit
fi
case $2 in
  games) yes "$game" | head -c 30400000 ;;
  cr) yes "$game" | head -c 30400000 | tr '\n' '\r' ;;
  blank) yes '' | head -c 30000000 ;;
  zeros) head -c 100000000 /dev/zero ;;
esac | (ulimit -v 40000 && exec "$program" --jobs 1 check -)
