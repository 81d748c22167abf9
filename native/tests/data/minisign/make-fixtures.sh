#!/bin/sh
# Made the fixtures of updater_minisign_test.cpp with Debian's minisign 0.11:
# two key pairs without passwords, a small message signed by key A in the
# prehashed (default) and the legacy form, and by key B.
set -eu
cd "$(dirname "$0")"
minisign -G -W -f -p a.pub -s /tmp/sonvex-fixture-a.key
minisign -G -W -f -p b.pub -s /tmp/sonvex-fixture-b.key
printf 'Sonvex 0.1.9 for linux-x86_64\n' > message.bin
minisign -S -s /tmp/sonvex-fixture-a.key -m message.bin -x message.prehashed.sig -t "sonvex 0.1.9"
minisign -S -l -s /tmp/sonvex-fixture-a.key -m message.bin -x message.legacy.sig -t "sonvex 0.1.9"
minisign -S -s /tmp/sonvex-fixture-b.key -m message.bin -x message.by-b.sig -t "sonvex 0.1.9"
rm -f /tmp/sonvex-fixture-a.key /tmp/sonvex-fixture-b.key
