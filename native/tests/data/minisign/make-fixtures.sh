#!/bin/sh
# Made the fixtures of app_updater_test.cpp with Debian's minisign 0.11:
# two key pairs without passwords, a small message signed by key A in the
# prehashed (default) and the legacy form, and by key B; then release
# signatures by key A whose trusted comments name a version and a file as
# the release process writes them (see src/app/updater/release.hpp), one of
# them with minisign's own default comment, which names no version.
set -eu
cd "$(dirname "$0")"
minisign -G -W -f -p a.pub -s /tmp/sonvex-fixture-a.key
minisign -G -W -f -p b.pub -s /tmp/sonvex-fixture-b.key
printf 'Sonvex 0.1.9 for linux-x86_64\n' > message.bin
minisign -S -s /tmp/sonvex-fixture-a.key -m message.bin -x message.prehashed.sig -t "sonvex 0.1.9"
minisign -S -l -s /tmp/sonvex-fixture-a.key -m message.bin -x message.legacy.sig -t "sonvex 0.1.9"
minisign -S -s /tmp/sonvex-fixture-b.key -m message.bin -x message.by-b.sig -t "sonvex 0.1.9"

tab=$(printf '\t')
release() {  # <signature file> <trusted comment>
  minisign -S -s /tmp/sonvex-fixture-a.key -m message.bin -x "$1" -t "$2"
}
release release.sig "timestamp:1735786800${tab}file:sonvex-0.1.9${tab}version:0.1.9"
release release.older.sig "timestamp:1735786800${tab}file:sonvex-0.1.7${tab}version:0.1.7"
release release.other-file.sig "timestamp:1735786800${tab}file:sonvex-0.1.9-aarch64${tab}version:0.1.9"
minisign -S -s /tmp/sonvex-fixture-a.key -m message.bin -x release.default-comment.sig
rm -f /tmp/sonvex-fixture-a.key /tmp/sonvex-fixture-b.key
