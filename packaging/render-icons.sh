#!/usr/bin/env bash
# Renders the menu icon's smaller sizes from resources/Icon-512.png into
# packaging/icons/<size>/com.parlenza.app.png. Run it when the icon changes and commit the
# result (needs ImageMagick: bash scripts/install-deps.sh --screenshots). The 512 px icon is
# installed from resources/ as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "packaging/icons/${size}"
  # No time stamps in the files, so that rendering again changes nothing that did not change.
  convert resources/Icon-512.png -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time PNG32:"packaging/icons/${size}/com.parlenza.app.png"
done
