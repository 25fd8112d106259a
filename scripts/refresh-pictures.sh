#!/usr/bin/env bash
# Makes the pictures the README and the integration guide show anew and
# copies them to docs/images: the build writes them (target "pictures",
# build/sim/pictures/*.svg), and the test svg_docs_pictures_current fails
# while the copies differ. Run it after a change that alters a picture,
# then commit docs/images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sim >/dev/null
cmake --build --preset sim --target pictures >/dev/null
mkdir -p docs/images
rm -f docs/images/*.svg
cp build/sim/pictures/*.svg docs/images/
for f in docs/images/*.svg; do
  echo "$f: $(wc -c <"$f") bytes"
done
