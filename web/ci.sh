#!/usr/bin/env bash
# CI of the web part: installs what the machine lacks (emscripten with node-acorn, chromium, node
# and npm, then the npm packages), builds the WebAssembly module, runs the Node tests of the API
# and the browser test of the page, and checks that `npm pack` gives a package that installs
# and runs.
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v em++ >/dev/null 2>&1 || missing+=(emscripten)
[ -d /usr/share/nodejs/acorn ] || missing+=(node-acorn)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM_PATH:-}" ] || missing+=(chromium)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages as the lock file pins them, when any is missing (puppeteer-core brings no
# browser of its own; stockfish is the chess engine the page's browser test plays against).
if ! npm ls --depth=0 >/dev/null 2>&1; then
  echo "+ npm ci"
  npm ci --no-audit --no-fund
fi

echo "+ npm run build"
npm run build
echo "+ npm test"
npm test
echo "+ npm run test:types"
npm run test:types
echo "+ npm run test:browser"
npm run test:browser

echo "+ npm pack, installed and run"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
npm pack --pack-destination "$scratch" >/dev/null
(
  cd "$scratch"
  npm init -y >/dev/null
  npm install --no-audit --no-fund ./chess-rules-engine-*.tgz >/dev/null
  node --input-type=module -e '
    import { Game } from "chess-rules-engine";
    const game = new Game();
    for (const san of ["f3", "e5", "g4", "Qh4#"]) game.move(san);
    if (!game.isCheckmate() || game.perft(0) !== 1) throw new Error("the packed module does not play");
    console.log("packed module: " + game.history().join(" ") + ", " + game.status());
  '
)
