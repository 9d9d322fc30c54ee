#!/usr/bin/env bash
# finish_packages.sh DEB...: what CPack leaves short of what a distribution
# accepts, mended on the packages it made.
#  - A library package gets ldconfig calls in postinst/postrm beside its
#    ldconfig trigger; the trigger is the way now, so those calls go.
#  - Its -dbgsym package lists absolute build paths in md5sums and has no
#    documentation folder; it gets relative sums and the usual link of its
#    documentation folder to the package it holds the symbols of.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/poledrv-finish.XXXXXX")
trap 'rm -rf "$work"' EXIT

rebuild() {  # rebuild TREE FILE: packs TREE back into FILE
  (cd "$1" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 -r md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz -b "$1" "$2" >/dev/null
}

only_ldconfig() {  # only_ldconfig SCRIPT: the script CPack writes, nothing else
  [ -f "$1" ] && [ "$(grep -cvE '^(#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|[[:space:]]*ldconfig|fi|)$' "$1")" = 0 ]
}

for deb in "$@"; do
  name=$(dpkg-deb -f "$deb" Package)
  tree=$work/$name
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  changed=0
  if [ -f "$tree/DEBIAN/triggers" ] && grep -q ldconfig "$tree/DEBIAN/triggers"; then
    for script in postinst postrm; do
      if only_ldconfig "$tree/DEBIAN/$script"; then rm "$tree/DEBIAN/$script"; changed=1; fi
    done
  fi
  [ "$changed" = 0 ] || rebuild "$tree" "$deb"

  ddeb=${deb%/*}/$name-dbgsym_${deb#*/"$name"_}
  ddeb=${ddeb%.deb}.ddeb
  [ -f "$ddeb" ] || continue
  tree=$work/$name-dbgsym
  rm -rf "$tree"
  dpkg-deb -R "$ddeb" "$tree"
  mkdir -p "$tree/usr/share/doc"
  ln -sfn "$name" "$tree/usr/share/doc/$name-dbgsym"
  rebuild "$tree" "$ddeb"
done
